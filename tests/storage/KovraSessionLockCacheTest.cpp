// The lock-token cache on its own: keys, the walk to ancestors, expiry, the sweep and
// concurrent use. The clock is the test's, so nothing here waits.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/Value.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "storage/ZVLockTokenCache.h"
#include "support/CredentialsStandIn.h"
#include "support/Watchdog.h"

namespace {

// A clock the test moves by hand.
struct TestClock {
    // Held through a shared pointer, so a copied clock and the functions made from it all read one
    // value. It is atomic because the concurrent test moves the time while other threads read it.
    std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(800000000.0);
    ZV_LockTokenCache::Clock clock() const {
        // The function keeps its own reference to the seconds instead of a pointer to this struct,
        // so it still works if the struct goes first.
        auto s = seconds;
        return [s] { return qk::Date(s->load()); };
    }
    // A load followed by a store is not one step: two threads advancing at once could lose one of
    // the moves. Only one thread may call this at a time; reading meanwhile is fine.
    void advance(double by) const { seconds->store(seconds->load() + by); }
};

std::string key(const char* name, const char* owner, const char* path) {
    return ZV_LockTokenCache::keyForPath(std::string(name), std::string(owner), path);
}

TEST(KovraSessionLockCache, KeysNameMemberOwnerAndPath) {
    struct Case {
        const char* name;
        const char* owner;
        const char* path;
        const char* expected;
    };
    // Runs of slashes shrink to one and a trailing slash goes, except for the root, which stays
    // "/". An empty path stays empty and so differs from the root. A space and a question mark are
    // percent-encoded, while the slashes between components are kept.
    const Case cases[] = {
        {"bob", "bob", "/members/bob/a/b", "bob:bob:/members/bob/a/b"},
        {"bob", "bob", "/members/bob/a//b/", "bob:bob:/members/bob/a/b"},
        {"bob", "bob", "//members///bob/a/b//", "bob:bob:/members/bob/a/b"},
        {"bob", "bob", "/", "bob:bob:/"},
        {"bob", "bob", "//", "bob:bob:/"},
        {"bob", "bob", "", "bob:bob:"},
        {"bob", "bob", "/members/bob/a b?c", "bob:bob:/members/bob/a%20b%3Fc"},
        {"ann", "bob", "/members/bob/a", "ann:bob:/members/bob/a"},
        {"carol", "carol", "/members/bob/a", "carol:carol:/members/bob/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(key(c.name, c.owner, c.path), c.expected) << c.path;
}

TEST(KovraSessionLockCache, MembersAndOwnersNeverShareEntriesSlashFormsDo) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock());
    // Stored with a trailing slash and looked up without one below: both give the key
    // bob:bob:/members/bob/a.
    cache.storeToken(key("bob", "bob", "/members/bob/a/"), "t-bob", 300);
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a"), false), "t-bob");
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob//a//"), false), "t-bob");
    // Asked with the walk, to show that going up the path never leaves the member and owner at the
    // front of the key.
    EXPECT_EQ(cache.tokenForKey(key("ann", "bob", "/members/bob/a"), true), std::nullopt);
    EXPECT_EQ(cache.tokenForKey(key("bob", "carol", "/members/bob/a"), true), std::nullopt);
    EXPECT_EQ(cache.tokenForKey(key("carol", "carol", "/members/bob/a/x"), true), std::nullopt);
    // The misses above must not leave entries behind, and the three slash forms count as one.
    EXPECT_EQ(cache.count(), 1u);
}

TEST(KovraSessionLockCache, WalkFindsNearestLockedAncestor) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock());
    cache.storeToken(key("bob", "bob", "/members/bob/a/"), "t-a", 300);
    cache.storeToken(key("bob", "bob", "/members/bob/a/b"), "t-b", 300);
    // The walk tries d.txt, then c, then b and stops there, so the nearer t-b hides the t-a one
    // level further up.
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/b/c/d.txt"), true), "t-b");
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/x.txt"), true), "t-a");
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/x.txt"), false), std::nullopt);
    // "ab" begins with the text of the locked "a", but the walk drops whole components, so its
    // next stop is /members/bob, which has no entry.
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/ab"), true), std::nullopt);
    // The walk goes up only; locks below the path asked for do not count.
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob"), true), std::nullopt);
    cache.removeToken(key("bob", "bob", "/members/bob/a/b/"));
    // With the entry for b gone, the same walk passes b and reaches a.
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/b/c"), true), "t-a");
}

TEST(KovraSessionLockCache, ExpiredEntryIsAbsentAndRemoved) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock());
    cache.storeToken(key("bob", "bob", "/members/bob/a"), "t-a", 120);
    clock.advance(120.9);  // 120 whole seconds: not older than the duration
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/c"), true), "t-a");
    // The age is now 121.1 seconds, or 121 whole ones, which is more than the duration of 120.
    clock.advance(0.2);
    // Time alone removes nothing. The entry is still counted until the lookup below finds it
    // expired and drops it.
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a"), true), std::nullopt);
    EXPECT_EQ(cache.count(), 0u);
}

TEST(KovraSessionLockCache, ExpiredAncestorEndsTheWalk) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock());
    cache.storeToken(key("bob", "bob", "/members/bob"), "t-root", 3600);
    cache.storeToken(key("bob", "bob", "/members/bob/a"), "t-a", 10);
    clock.advance(11);
    // The walk meets a first, which at 11 seconds is past its 10, and gives up there, although the
    // parent's lock still has most of its 3600 seconds. That lookup also removes the expired
    // entry, so asking again gets as far as the parent.
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/b"), true), std::nullopt);
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/b"), true), "t-root");  // the expired one went
}

TEST(KovraSessionLockCache, EntryWithoutExpiryStays) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock());
    cache.storeToken(key("bob", "bob", "/members/bob/a"), "t-a", ZV_LockTokenCache::kNoExpiry);
    // Ten years, or 315,360,000 seconds, far more than the durations the other tests use.
    clock.advance(10.0 * 365 * 24 * 3600);
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/a/b"), true), "t-a");
    EXPECT_EQ(cache.sweep(), 0u);
    // The stored form: [token, date, duration].
    const auto entry = cache.dictionary().objectForKey(key("bob", "bob", "/members/bob/a"));
    ASSERT_TRUE(entry && entry->arrayIf());
    ASSERT_EQ(entry->arrayIf()->size(), 3u);
    EXPECT_EQ((*entry->arrayIf())[0], qk::Value("t-a"));
    EXPECT_TRUE((*entry->arrayIf())[1].isDate());
    // The marker itself is stored as the duration, so a reader of the raw entry has to know it and
    // must not add it to the date.
    EXPECT_EQ((*entry->arrayIf())[2].doubleIf(), ZV_LockTokenCache::kNoExpiry);
}

TEST(KovraSessionLockCache, MalformedEntryGivesNothing) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock());
    const std::string k = key("bob", "bob", "/members/bob/a");
    // In turn: a bare string, an array without the duration, and an array of the right length
    // whose token is a number.
    const qk::Value malformed[] = {qk::Value("t"), qk::Value(qk::Array{qk::Value("t"), qk::Value(qk::Date(0))}),
                                   qk::Value(qk::Array{qk::Value(1), qk::Value(qk::Date(0)), qk::Value(1.0)})};
    for (const auto& value : malformed) {
        // Written straight into the dictionary, since storeToken takes a token and a duration and
        // so could not produce these shapes.
        cache.dictionary().setObject(value, k);
        EXPECT_EQ(cache.tokenForKey(k, true), std::nullopt) << value.description();
    }
}

TEST(KovraSessionLockCache, LaterStoresSweepExpiredEntries) {
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock(), 64);
    // Locks that are never looked up again: each round's expire before the next.
    size_t most = 0;
    for (int round = 0; round < 50; ++round) {
        // The 100 entries of a round last one second and the clock then moves five, so they are
        // all expired when the next round stores. Without a sweep the 50 rounds would pile up 5000
        // entries.
        for (int i = 0; i < 100; ++i)
            cache.storeToken(key("bob", "bob", ("/members/bob/r" + std::to_string(round) + "/" + std::to_string(i)).c_str()),
                        "t", 1);
        // Measured after the round's stores and before the clock moves, when the count is at its
        // highest for the round.
        most = std::max(most, cache.count());
        clock.advance(5);
    }
    // The bound is looser than the 100 live entries of a round, because expired ones may wait a
    // while for the next sweep.
    EXPECT_LE(most, 400u);
    // Live entries are never swept.
    cache.storeToken(key("bob", "bob", "/members/bob/keep"), "t-keep", 3600);
    for (int i = 0; i < 1000; ++i)
        cache.storeToken(key("bob", "bob", ("/members/bob/late/" + std::to_string(i)).c_str()), "t", 3600);
    EXPECT_EQ(cache.tokenForKey(key("bob", "bob", "/members/bob/keep"), false), "t-keep");
    // The exact number checks both directions: the last round's expired entries have to be gone,
    // and the kept entry and the 1000 late ones all have to be there.
    EXPECT_EQ(cache.count(), 1001u);
}

TEST(KovraSessionLockCache, ConcurrentStoresLookupsAndRemovalsNeverTear) {
    qk::test::Watchdog watchdog(120, "KovraSessionLockCache concurrency");
    TestClock clock;
    ZV_LockTokenCache cache(10, clock.clock(), 32);
    const char* members[] = {"bob", "ann", "carol"};
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // thread runs; the rest is shared by reference and outlives the threads through the joins
        // below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Members, folders and operations turn at different steps (3, 7 and 4), so the
                // threads keep meeting on the same few keys with different operations.
                const char* member = members[(t + i) % 3];
                const std::string dir = "/members/" + std::string(member) + "/d" + std::to_string(i % 7);
                const std::string k = key(member, member, dir.c_str());
                switch ((t + i) % 4) {
                    case 0:
                        // One store in five has a duration of zero, which runs out once the clock
                        // has moved by a whole second, so lookups and sweeps also remove entries
                        // during the run.
                        cache.storeToken(k, k, (i % 5 == 0) ? 0.0 : 3600.0);  // a token names its own key
                        break;
                    case 1:
                        cache.removeToken(k);
                        break;
                    default: {
                        // Tokens are stored only for the folder itself, so the walk goes from g
                        // over f to the folder. It may find nothing, as another thread may just
                        // have removed the entry, but a token it does find must be that folder's
                        // key.
                        const auto found = cache.tokenForKey(key(member, member, (dir + "/f/g").c_str()), true);
                        if (found && *found != k) torn = true;
                    }
                }
                // Only thread 0 moves the clock, since advance() must not run in two threads at
                // once. It does so 20 times in 2000 turns.
                if (t == 0 && i % 100 == 0) clock.advance(1);
            }
        });
    }
    // The joins come before the flag is read and before the cache, the clock and the flag go out
    // of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn.load());
}

}  // namespace

// --- Through the storage sessions, on the process-wide cache ---------------------------------

namespace {

// Gives a session whose keys begin with the name and the owner. The result can be null, so callers
// check it before use.
ZV_ZVKovraSessionRef offlineSession(const std::string& name, const std::string& owner) {
    auto credentials = qk::test::StandInCredentials::member(name, "pw");
    credentials->prefix = "members";
    credentials->ownerValue = owner;
    // Nothing here talks to the host.
    return ZV_ZVKovraSession::_initWithCredentials(credentials, owner, "127.0.0.1", 9, "http");
}

TEST(KovraSessionLockCache, SessionsShareTheProcessCacheConcurrently) {
    qk::test::Watchdog watchdog(120, "sessions on the shared cache");
    // The first two sessions have the same member and owner, so their keys differ by path alone.
    // The third works as another member in the same owner's area, the fourth is on its own.
    const ZV_ZVKovraSessionRef sessions[] = {offlineSession("dora", "dora"), offlineSession("dora", "dora"),
                                             offlineSession("eve", "dora"), offlineSession("finn", "finn")};
    for (const auto& s : sessions) ASSERT_NE(s, nullptr);
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const auto& session = sessions[t % 4];
            // Each session has a folder of its own, c0 to c3, and two threads: t and t + 4 share a
            // session and so work on the same keys.
            const std::string mine = *session->_kovraPathForURI("c" + std::to_string(t % 4));
            for (int i = 0; i < 1500; ++i) {
                const std::string dir = mine + "/d" + std::to_string(i % 5);
                // The two threads of a session are one step apart: at i = 0 thread 0 stores while
                // thread 4 removes.
                switch ((t / 4 + i) % 3) {
                    case 0:
                        session->_setLockToken(session->_lockIdentifierForURI(dir), dir, 3600);
                        break;
                    case 1:
                        // The extra slashes must lead to the key the store used, or the removal
                        // would miss the entry.
                        session->_removeLockTokenForURI(dir + "//");
                        break;
                    default: {
                        // Only this session's member and owner ever stored under these keys,
                        // and each token names the key it was stored under.
                        const auto found = session->_lockTokenForURI(dir + "/x/y.txt");
                        if (found && *found != session->_lockIdentifierForURI(dir)) wrong = true;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(wrong.load());
}

TEST(KovraSessionLockCache, ProcessCacheSweepsExpiredEntriesOnLaterStores) {
    // No other test here uses this name. The cache belongs to the whole process and can hold
    // entries of other tests, so the count below goes by this name's prefix.
    auto session = offlineSession("gail", "gail");
    ASSERT_NE(session, nullptr);
    // A negative duration has passed as soon as it is stored.
    for (int i = 0; i < 2000; ++i)
        session->_setLockToken(std::string("t"), *session->_kovraPathForURI("gone/" + std::to_string(i)), -1);
    size_t left = 0;
    // The loop variable hides the key() helper above. Looking for the prefix from position 0 only
    // makes this a test of how the key starts.
    for (const auto& key : session->_recentLockTokens().keyEnumerator())
        if (key.rfind("gail:gail:", 0) == 0) ++left;
    // No lookup touched these keys, so if fewer than half of the 2000 are left, the stores
    // themselves swept them.
    EXPECT_LT(left, 1000u);
}

}  // namespace
