// Locks of several storage sessions at once against the service emulator: members, a
// secondary user and two sessions of one member, each thread locking, writing below its lock
// and unlocking while others look tokens up.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDResourceProperties.h"
#include "QuindleKit/ZVTransaction.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "support/CredentialsStandIn.h"
#include "support/RequestOutcome.h"
#include "support/ServiceEmulator.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"

namespace {

using qk::test::resultToken;
using qk::test::StandInCredentials;

TEST(KovraSessionLockEmulator, SessionsLockAndUnlockConcurrently) {
    qk::test::Watchdog watchdog(240, "concurrent sessions locking");
    std::unique_ptr<qk::test::ServiceEmulator> emu;
    qk::test::ServiceEmulatorOptions options;
    // A secondary user is listed as name@owner: "ann@bob" is the user the third session below
    // signs in as.
    options.users = {{"bob", "bobpass"}, {"ann@bob", "annpass"}, {"carol", "carolpass"}};
    options.appPrefix = "members";
    QK_START_PEER(emu, qk::test::serviceEmulatorStarter(options));
    // Makes the sessions synchronous, so that each call in the threads returns a transaction that
    // has ended. A null session is passed on and reported by the check after the list.
    auto make = [&](std::shared_ptr<StandInCredentials> credentials) {
        credentials->prefix = "members";
        auto session = ZV_ZVKovraSession::_initWithCredentials(credentials, std::nullopt, emu->host, emu->port, "http");
        if (session) session->setIsSynchronous(true);
        return session;
    };
    // The two sessions of bob share the front part of their keys in the process-wide cache. What
    // keeps their locks apart is the folder each thread takes from its number, t0/ and t1/.
    std::vector<ZV_ZVKovraSessionRef> sessions{make(StandInCredentials::member("bob", "bobpass")),
                                               make(StandInCredentials::member("bob", "bobpass")),
                                               make(StandInCredentials::secondaryUser("ann", "bob", "annpass")),
                                               make(StandInCredentials::member("carol", "carolpass"))};
    for (const auto& s : sessions) ASSERT_NE(s, nullptr);

    constexpr int kRounds = 8;
    // The threads only count what went wrong; the test looks at the sum once they have all ended.
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (size_t n = 0; n < sessions.size(); ++n) {
        threads.emplace_back([&, n] {
            const auto& session = sessions[n];
            const std::string dir = "t" + std::to_string(n) + "/";
            // The folder has to exist on the server before the rounds lock it and write files into
            // it.
            auto mkcol = qk::test::run(ZV_QDDAVMkcol::mkcolRequestWithSession(
                session->_sessionData(), *session->_kovraPathForURI(dir), std::nullopt));
            if (qk::test::codeOf(mkcol) != 0) ++failures;
            for (int round = 0; round < kRounds; ++round) {
                // The lock lasts 600 seconds, longer than the watchdog lets the whole test run, so
                // it cannot run out between the steps of a round.
                auto lock = session->lockResourceAtPath(dir, 600.0);
                const auto token = resultToken(lock);
                if (!lock || !lock->isSuccessful() || !token) {
                    ++failures;
                    // Without a lock there is no token to write with and nothing to unlock, so the
                    // rest of the round is left out.
                    continue;
                }
                const std::string target = *session->_kovraPathForURI(dir + "f" + std::to_string(round));
                // The lock was taken on the folder, not on the file, so this has to find the token
                // by walking up from, say, t0/f3 to t0.
                const auto carried = session->_services()->_lockTokenForURI(target);
                if (carried != token) ++failures;
                // The write carries the token found in the cache, not the one from the lock's
                // answer, so a wrong lookup also shows as a refused write.
                auto put = ZV_QDDAVPut::putRequestWithSession(session->_sessionData(), qk::test::dataOf("x"), target,
                                                              false, 0, 0, carried);
                auto written = session->_dispatchRequest(put, false);
                if (!written || !written->isSuccessful()) ++failures;
                auto unlock = session->unlockResourceAtPath(dir);
                if (!unlock || !unlock->isSuccessful()) ++failures;
                // Unlocking has to take the entry out of the cache as well, or the walk from the
                // file would still find the folder's old token.
                if (session->_lockTokenForURI(target)) ++failures;
            }
        });
    }
    // Lookups with the walk while the sessions work.
    std::thread reader([&] {
        // What these lookups find is not checked, since the lock on t1 comes and goes meanwhile.
        // They are here to read the cache while the other threads change it.
        while (!done.load())
            for (const auto& s : sessions) (void)s->_lockTokenForURI(*s->_kovraPathForURI("t1/deep/er/file"));
    });
    for (auto& thread : threads) thread.join();
    // Set only after the workers have ended, so the reader runs beside all of their rounds; set
    // after the reader's join, it would never let that join return.
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(KovraSessionLockEmulator, RelockRefreshesTheCachedLock) {
    qk::test::Watchdog watchdog(60, "relock");
    std::unique_ptr<qk::test::ServiceEmulator> emu;
    QK_START_PEER(emu, qk::test::serviceEmulatorStarter(qk::test::bobEmulatorOptions()));
    auto session = qk::test::bobSession(emu->host, emu->port);
    ASSERT_NE(session, nullptr);
    session->setIsSynchronous(true);
    // Taken by the lock below, which names no duration of its own; the entry must then show 30.
    session->setDefaultLockDuration(30);

    auto lock = session->lockResourceAtPath("r.txt");
    ASSERT_TRUE(lock && lock->isSuccessful());
    const auto token = resultToken(lock);
    ASSERT_TRUE(token);
    const std::string key = session->_lockIdentifierForURI(*session->_kovraPathForURI("r.txt"));
    // Reads the stored entry itself, because a token lookup would not show the duration, which is
    // its third element.
    const auto first = session->_recentLockTokens().objectForKey(key);
    ASSERT_TRUE(first && first->arrayIf());
    EXPECT_EQ((*first->arrayIf())[2].doubleIf(), 30.0);

    auto relock = session->relockResourceAtPath("r.txt", 90);
    ASSERT_TRUE(relock && relock->isSuccessful()) << (relock ? relock->description() : "none");
    // A relock extends the lock that is there, so the token stays the same and only the duration
    // in the entry goes from 30 to 90.
    EXPECT_EQ(resultToken(relock), token);
    const auto second = session->_recentLockTokens().objectForKey(key);
    ASSERT_TRUE(second && second->arrayIf());
    EXPECT_EQ((*second->arrayIf())[2].doubleIf(), 90.0);
    EXPECT_TRUE(session->unlockResourceAtPath("r.txt")->isSuccessful());
    // Looked up under the exact key, so this shows that the entry itself is gone.
    EXPECT_EQ(session->_recentLockTokens().objectForKey(key), std::nullopt);
}

}  // namespace
