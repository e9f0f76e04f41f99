// Locks of the storage session against Apache's member areas (bob's disk under /members/bob/),
// and, for the lock answers Apache never gives, a scripted peer.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVLock.h"
#include "dav/DAVSession.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDResourceProperties.h"
#include "QuindleKit/ZVTransaction.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "support/ApacheAccessLog.h"
#include "support/RequestOutcome.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"

namespace {

using qk::test::PeerProcess;
using qk::test::resultToken;
using qk::test::StandInCredentials;

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". An empty `what` matches at every position and gives the text's length plus one.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A null transaction, a result that is no dictionary, a missing key and a value that is no double
// all give nullopt, so a comparison with an expected time-out fails cleanly instead of crashing.
std::optional<double> resultTimeout(const ZV_ZVTransactionRef& t) {
    const qk::Value result = t ? t->result() : qk::Value();
    const qk::Dictionary* d = result.dictionaryIf();
    if (!d || !d->find(ZV_kZVLockTimeout)) return std::nullopt;
    return d->find(ZV_kZVLockTimeout)->doubleIf();
}

// Reads the header from the request object, not from the wire. The name is compared exactly, case
// included, and nullopt means that no If header with a string value is set.
std::optional<std::string> ifHeaderOf(const ZV_DAVRequest& request) {
    for (const auto& [name, value] : request.requestHeaders())
        if (name == "If" && value.stringIf()) return *value.stringIf();
    return std::nullopt;
}

// Fixture for tests against a real Apache. They compare two views of a lock: what the server
// answers or logs, and what the session has cached, read through _lockTokenForURI and
// _recentLockTokens. A change to the lock code has to keep both in step.
class KovraSessionLockApache : public qk::test::OnSharedApache<::testing::Test> {
protected:
    void SetUp() override {
        // The server outlives a single test, so it is started only when none is there yet. What
        // one test leaves on it stays visible to the next, hence the separate folders.
        if (!apache()) QK_START_PEER(apache(), qk::test::startApache);
        session_ = sessionFor("bob", "bobpass");
        ASSERT_NE(session_, nullptr);
        // Each test works in a folder of its own below bob's documents.
        folder_ = "Documents/" + qk::test::testFolderName() + "/";
        // The folder has to exist before any test runs: WebDAV refuses a PUT whose parent
        // collection is missing, and the tests would then fail for reasons that have nothing to do
        // with locks.
        ASSERT_EQ(qk::test::mkcolThroughServer(*session_, folder_), 0);
    }

    // `name` only chooses who logs in. The disk addressed is bob's in either case, so
    // sessionFor("carol", ...) reaches the same paths as bob's session under another member's
    // credentials.
    ZV_ZVKovraSessionRef sessionFor(const std::string& name, const std::string& password) {
        auto credentials = StandInCredentials::member(name, password);
        credentials->prefix = "members";
        auto session = ZV_ZVKovraSession::_initWithCredentials(credentials, std::string("bob"), "127.0.0.1",
                                                               apache()->port("HTTP_PORT"), "http");
        // The tests read status and result right after each call, which relies on the transaction
        // being finished when the call returns.
        if (session) session->setIsSynchronous(true);
        return session;
    }

    // Another client of bob's disk: a plain WebDAV session of its own.
    std::shared_ptr<ZV_DAVSession> otherClient() {
        // A lock taken here is not entered in the cache of session_, which makes it a lock the
        // session can learn about only from the server.
        auto session = ZV_DAVSession::sessionWithScheme("http", "127.0.0.1", apache()->port("HTTP_PORT"));
        session->setUsername("bob", "bobpass");
        return session;
    }

    // The mapped path is dereferenced unchecked, so pass only paths the session can map.
    // servicePath("") is the test folder itself, with its trailing slash.
    std::string servicePath(const std::string& path) { return *session_->_kovraPathForURI(folder_ + path); }

    // PUT through the session, with the token its cache holds for the path.
    ZV_ZVTransactionRef putThroughSession(const ZV_ZVKovraSessionRef& session, const std::string& path,
                                          std::optional<std::string>* ifSent) {
        // The token is looked up under the same mapped path the request goes to, and before the
        // request is built. A lock on a parent folder is therefore picked up, and without a cached
        // token the put goes out with no If header.
        const std::string target = *session->_kovraPathForURI(folder_ + path);
        auto put = ZV_QDDAVPut::putRequestWithSession(session->_sessionData(), qk::test::dataOf("body"), target, false,
                                                      0, 0, session->_services()->_lockTokenForURI(target));
        if (!put) return nullptr;
        *ifSent = ifHeaderOf(*put);
        // `ifSent` is already filled here, so it tells what was sent even when the server refuses
        // the put. When no request could be built, it keeps its former value.
        return session->_dispatchRequest(put, false);
    }

    std::string accessLog() { return qk::test::ApacheAccessLog(*apache()).text(); }
    // The log once it holds `count` lines naming `what` (or after a while, when it never does).
    std::string accessLogOnce(const std::string& what, size_t count) {
        // Apache logs a request after answering it, so the client can hold the response before the
        // line exists. Waiting closes that gap. After ten seconds the text is returned as it is,
        // and the caller's own count then fails with the log at hand.
        const qk::test::ApacheAccessLog log(*apache());
        log.awaitCount(what, static_cast<int>(count), std::chrono::seconds(10));
        return log.text();
    }

    ZV_ZVKovraSessionRef session_;
    std::string folder_;
};

TEST_F(KovraSessionLockApache, PutBelowLockedCollectionCarriesItsToken) {
    qk::test::Watchdog watchdog(60, "put below a locked collection");
    // Apache takes an untagged token only for a resource the lock already covers: the files
    // exist before the lock.
    std::optional<std::string> ifSent;
    for (const char* name : {"plain.txt", "carried.txt"})
        ASSERT_TRUE(putThroughSession(session_, name, &ifSent)->isSuccessful());
    auto lock = session_->lockResourceAtPath(folder_);
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(lock->isSuccessful()) << lock->description();
    const auto token = resultToken(lock);
    ASSERT_TRUE(token);
    // No time-out was passed to the lock call, so this pins the default of 300 seconds.
    EXPECT_EQ(resultTimeout(lock), 300.0);
    // Neither a/ nor a/b/ exists. The lookup goes by path alone and finds the token of a locked
    // ancestor at any depth.
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("a/b/c.txt")), token);

    // Without the token the server refuses the write: the token is what makes it pass.
    auto bare = ZV_QDDAVPut::putRequestWithSession(session_->_sessionData(), qk::test::dataOf("x"),
                                                   servicePath("plain.txt"), false, 0, 0, std::nullopt);
    // Same login, same session data and a file under the lock: only the token is missing. Error
    // code 12 goes with HTTP status 423, as it does for a refused lock.
    EXPECT_EQ(qk::test::codeOf(qk::test::run(bare)), 12);
    EXPECT_EQ(bare->httpStatusCode(), 423u);

    auto put = putThroughSession(session_, "carried.txt", &ifSent);
    ASSERT_NE(put, nullptr);
    // This is the untagged form: a token in a list with no resource URL before it, so it applies
    // to the request's own target.
    EXPECT_EQ(ifSent, "(<" + *token + ">)");
    EXPECT_TRUE(put->isSuccessful()) << put->description();
    // 204 means an existing file was overwritten. A 201 would mean that carried.txt had not been
    // there before the lock.
    EXPECT_EQ(put->httpStatusCode(), 204);

    // A second session of the same member and owner shares the token; one of another member does not.
    auto again = sessionFor("bob", "bobpass");
    // This session never locked anything itself, so the token must come from a cache that outlives
    // the single session object. For carol the path is the same and only the member differs, so
    // the cache must tell members apart.
    EXPECT_EQ(again->_lockTokenForURI(servicePath("carried.txt")), token);
    auto carol = sessionFor("carol", "carolpass");
    EXPECT_EQ(carol->_lockTokenForURI(servicePath("carried.txt")), std::nullopt);

    auto unlock = session_->unlockResourceAtPath(folder_);
    ASSERT_NE(unlock, nullptr);
    EXPECT_TRUE(unlock->isSuccessful()) << unlock->description();
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("carried.txt")), std::nullopt);
    // Looks at the stored entry itself: the unlock has to remove it, not merely keep the lookup
    // from returning it.
    EXPECT_EQ(session_->_recentLockTokens().objectForKey(session_->_lockIdentifierForURI(servicePath(""))),
              std::nullopt);

    auto after = putThroughSession(session_, "after.txt", &ifSent);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(ifSent, std::nullopt);
    EXPECT_TRUE(after->isSuccessful()) << after->description();
}

TEST_F(KovraSessionLockApache, ShortTimeOutExpires) {
    qk::test::Watchdog watchdog(60, "short lock");
    auto lock = session_->lockResourceAtPath(folder_, 2.0);
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(lock->isSuccessful()) << lock->description();
    const auto granted = resultTimeout(lock);
    ASSERT_TRUE(granted);
    ASSERT_GT(*granted, 0);
    ASSERT_LE(*granted, 2.0);  // Apache grants what is asked (or what is left of it)
    // The entry is stored under the locked folder, not under the files below it, so the key is
    // built from the folder's path while the lookup is tried with f.txt.
    const std::string key = session_->_lockIdentifierForURI(servicePath(""));
    EXPECT_NE(session_->_recentLockTokens().objectForKey(key), std::nullopt);
    EXPECT_TRUE(session_->_lockTokenForURI(servicePath("f.txt")));

    // Counts from the time-out actually granted. With 2 seconds granted the sleep is 3.2 seconds,
    // which leaves more than a full second past the expiry.
    std::this_thread::sleep_for(std::chrono::duration<double>(*granted + 1.2));
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("f.txt")), std::nullopt);
    EXPECT_EQ(session_->_recentLockTokens().objectForKey(key), std::nullopt);
}

TEST_F(KovraSessionLockApache, RelockAndUnlockWithoutAnyTokenSendNothing) {
    qk::test::Watchdog watchdog(60, "no token");
    std::optional<std::string> ifSent;
    auto made = putThroughSession(session_, "free.txt", &ifSent);
    // 201 proves the file is new, so no earlier lock can be on it.
    ASSERT_TRUE(made && made->httpStatusCode() == 201);
    const std::string requestPath = servicePath("free.txt");
    struct Case {
        const char* what;
        std::function<ZV_ZVTransactionRef()> call;
    };
    const Case cases[] = {
        {"relock", [&] { return session_->relockResourceAtPath(folder_ + "free.txt"); }},
        {"relock for", [&] { return session_->relockResourceAtPath(folder_ + "free.txt", 60); }},
        {"unlock", [&] { return session_->unlockResourceAtPath(folder_ + "free.txt"); }},
    };
    for (const auto& c : cases) {
        auto t = c.call();
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_TRUE(t->isFinished()) << c.what;
        EXPECT_FALSE(t->isSuccessful()) << c.what;
        // Type 100 in the general error domain marks a failure raised on the client's side, in
        // place of an HTTP status from a refused LOCK or UNLOCK.
        EXPECT_EQ(t->errorType(), 100) << c.what;
        EXPECT_EQ(t->_errorDomain(), "QDGeneralErrorDomain") << c.what;
    }
    // The server was asked each time, and that was all.
    const std::string log = accessLogOnce("\"PROPFIND " + requestPath + " ", 3);
    // The opening quote keeps "LOCK" from matching inside "UNLOCK", and the space after the path
    // keeps longer paths out.
    EXPECT_EQ(occurrences(log, "\"LOCK " + requestPath + " "), 0u) << log;
    EXPECT_EQ(occurrences(log, "\"UNLOCK " + requestPath + " "), 0u) << log;
    EXPECT_EQ(occurrences(log, "\"PROPFIND " + requestPath + " "), 3u) << log;
}

TEST_F(KovraSessionLockApache, UnlockTakesAnotherClientsTokenFromTheServer) {
    qk::test::Watchdog watchdog(60, "unlock another's lock");
    auto other = qk::test::run(ZV_QDDAVLock::lockRequestWithSession(otherClient(), servicePath(""), 600, std::nullopt));
    ASSERT_EQ(qk::test::codeOf(other), 0);
    ASSERT_TRUE(other->lockToken());
    // The cache is empty beforehand, so the unlock below cannot succeed with a token the session
    // already had.
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("")), std::nullopt);

    auto unlock = session_->unlockResourceAtPath(folder_);
    ASSERT_NE(unlock, nullptr);
    EXPECT_TRUE(unlock->isSuccessful()) << unlock->description();
    // The status is part of the pattern, so an UNLOCK that the server refused would not be
    // counted.
    const std::string unlocked = "\"UNLOCK " + servicePath("") + " HTTP/1.1\" 204";
    EXPECT_EQ(occurrences(accessLogOnce(unlocked, 1), unlocked), 1u);
    std::optional<std::string> ifSent;
    auto put = putThroughSession(session_, "now-free.txt", &ifSent);
    EXPECT_TRUE(put && put->isSuccessful());
}

TEST_F(KovraSessionLockApache, LockRefusedByAnotherLock) {
    qk::test::Watchdog watchdog(60, "refused lock");
    std::optional<std::string> ifSent;
    ASSERT_TRUE(putThroughSession(session_, "held.txt", &ifSent)->isSuccessful());
    auto held =
        qk::test::run(ZV_QDDAVLock::lockRequestWithSession(otherClient(), servicePath("held.txt"), 600, std::nullopt));
    ASSERT_EQ(qk::test::codeOf(held), 0);

    // The collection: its member's lock blocks it, and the answer names the member.
    auto collection = session_->lockResourceAtPath(folder_);
    ASSERT_NE(collection, nullptr);
    EXPECT_FALSE(collection->isSuccessful());
    // 207 is in the 2xx range and still counts as a failure here: the refusal is inside the
    // multi-status body. The result is then an array of blocking paths instead of the dictionary
    // with token and time-out.
    EXPECT_EQ(collection->httpStatusCode(), 207);
    EXPECT_EQ(collection->_errorCode(), 13);
    const qk::Value blocking = collection->result();
    ASSERT_TRUE(blocking.arrayIf()) << blocking.description();
    ASSERT_EQ(blocking.arrayIf()->size(), 1u);
    EXPECT_EQ((*blocking.arrayIf())[0], qk::Value(servicePath("held.txt")));
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("")), std::nullopt);
    // The resource itself: 423.
    auto itself = session_->lockResourceAtPath(folder_ + "held.txt");
    ASSERT_NE(itself, nullptr);
    EXPECT_EQ(itself->httpStatusCode(), 423);
    EXPECT_EQ(itself->_errorCode(), 12);
    EXPECT_EQ(resultToken(itself), std::nullopt);
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("held.txt")), std::nullopt);
}

TEST_F(KovraSessionLockApache, OwnerFormsSetTheSessionsLockOwner) {
    qk::test::Watchdog watchdog(60, "lock owner");
    // The apostrophe and angle brackets are special in XML, the format of a LOCK body. The session
    // data must still return the owner exactly as given.
    auto lock = session_->_lockResourceAtPath(folder_, 60, std::string("bob's <app>"));
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isSuccessful()) << lock->description();
    EXPECT_EQ(session_->_sessionData()->lockOwner(), "bob's <app>");
    auto relock = session_->_relockResourceAtPath(folder_, 120, std::string("relocker"));
    ASSERT_NE(relock, nullptr);
    EXPECT_TRUE(relock->isSuccessful()) << relock->description();
    // A relock refreshes the existing lock, so the token stays the same while the time-out and the
    // session's owner change.
    EXPECT_EQ(resultToken(relock), resultToken(lock));
    EXPECT_EQ(session_->_sessionData()->lockOwner(), "relocker");
    EXPECT_TRUE(session_->unlockResourceAtPath(folder_)->isSuccessful());
}

TEST_F(KovraSessionLockApache, EntityTagDecidesTheLock) {
    qk::test::Watchdog watchdog(60, "lock with entity tag");
    std::optional<std::string> ifSent;
    ASSERT_TRUE(putThroughSession(session_, "tagged.txt", &ifSent)->isSuccessful());
    // A file changed in the same second has only a weak tag, which If-Match never matches.
    const std::string onDisk = apache()->value("ROOT") + servicePath("tagged.txt");
    // Sets access and modification time one hour back, so that Apache hands out a strong tag. This
    // must come before the HEAD that reads the tag.
    const struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(onDisk.c_str(), old), 0) << onDisk;
    auto head =
        qk::test::run(ZV_QDDAVHead::headRequestWithSession(session_->_sessionData(), servicePath("tagged.txt")));
    const auto tag = qk::test::responseHeader(head, "ETag");
    ASSERT_TRUE(tag);

    // The quotes belong to the entity tag. The stale tag is tried first because the refused lock
    // leaves the file unlocked for the attempts that follow.
    auto stale = session_->lockResourceAtPath(folder_ + "tagged.txt", std::string("\"not-the-tag\""));
    ASSERT_NE(stale, nullptr);
    EXPECT_FALSE(stale->isSuccessful());
    EXPECT_EQ(stale->httpStatusCode(), 412);
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("tagged.txt")), std::nullopt);

    // A tag that would end its header is never sent.
    EXPECT_EQ(session_->lockResourceAtPath(folder_ + "tagged.txt", 60, *tag + "\r\nX-Injected: 1"), nullptr);

    auto current = session_->lockResourceAtPath(folder_ + "tagged.txt", 60, *tag);
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isSuccessful()) << current->description();
    EXPECT_TRUE(resultToken(current));
    EXPECT_EQ(session_->_lockTokenForURI(servicePath("tagged.txt")), resultToken(current));
    EXPECT_TRUE(session_->unlockResourceAtPath(folder_ + "tagged.txt")->isSuccessful());
}

TEST_F(KovraSessionLockApache, RefusedPathsSendNothing) {
    qk::test::Watchdog watchdog(60, "refused paths");
    // folder_ has two levels, so the third ".." leaves bob's disk:
    // /members/bob/Documents/<folder>/../../../carol becomes /members/carol.
    const std::string escape = folder_ + "../../../carol/Documents/x";
    const ZV_ZVTransactionRef calls[] = {session_->lockResourceAtPath(escape), session_->relockResourceAtPath(escape),
                                         session_->unlockResourceAtPath(escape)};
    for (const auto& t : calls) {
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isFinished());
        EXPECT_EQ(t->errorType(), 100) << t->description();
    }
    // Whatever form went out would name the path.
    EXPECT_EQ(occurrences(accessLog(), "carol/Documents/x"), 0u);
}

// --- Lock answers without a time-out in seconds, from a scripted peer -----------------------

class KovraSessionLockScripted : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, qk::test::startReplyPeer);
        session_ = qk::test::bobSession("127.0.0.1", peer_->port(), "p");
        ASSERT_NE(session_, nullptr);
        session_->setIsSynchronous(true);
        session_->_setDoCheckPreAuth(false);
    }

    void reply(const std::string& text) { qk::test::setReply(*peer_, "p", text); }
    std::string seen() { return qk::test::seenBy(*peer_, "p"); }

    std::unique_ptr<PeerProcess> peer_;
    ZV_ZVKovraSessionRef session_;
};

TEST_F(KovraSessionLockScripted, LockWithoutTimeOutInSecondsIsCachedWithoutExpiry) {
    qk::test::Watchdog watchdog(60, "infinite locks");
    struct Case {
        const char* timeoutElement;
        // The time-out expected in the lock's result: 0 for an infinite or absent one, -1 for a
        // form that is not understood. The cached expiry is infinity in all three cases.
        double reported;
    };
    const Case cases[] = {
        {"<D:timeout>Infinite</D:timeout>", 0},
        {"", 0},
        {"<D:timeout>Extension-5</D:timeout>", -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = "d" + std::to_string(n);
        // The counter advances only here, after `dir` has used it: d0 goes with scripted-0, d1
        // with scripted-1. Separate folders keep a token cached by one case from satisfying the
        // next.
        const std::string token = "opaquelocktoken:scripted-" + std::to_string(n++);
        reply(
            "200 OK\nContent-Type: text/xml\n\n<?xml version=\"1.0\"?>\n"
            "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype>"
            "<D:lockscope><D:exclusive/></D:lockscope><D:depth>infinity</D:depth>" +
            std::string(c.timeoutElement) + "<D:locktoken><D:href>" + token +
            "</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>\n");
        auto lock = session_->lockResourceAtPath(dir + "/");
        ASSERT_NE(lock, nullptr);
        ASSERT_TRUE(lock->isSuccessful()) << lock->description();
        EXPECT_EQ(resultToken(lock), token) << c.timeoutElement;
        EXPECT_EQ(resultTimeout(lock), c.reported) << c.timeoutElement;

        // The lock was taken on the path with a trailing slash and the key is built without it.
        // Both must lead to the same entry.
        const std::string key = session_->_lockIdentifierForURI(*session_->_kovraPathForURI(dir));
        const auto entry = session_->_recentLockTokens().objectForKey(key);
        ASSERT_TRUE(entry && entry->arrayIf() && entry->arrayIf()->size() == 3) << c.timeoutElement;
        // The third element is the expiry. Infinity lies after any clock time, so the entry never
        // lapses by itself.
        EXPECT_EQ((*entry->arrayIf())[2].doubleIf(), std::numeric_limits<double>::infinity());

        // The host's own write below the lock carries its token.
        reply("201 Created\n\n");
        const std::string target = *session_->_kovraPathForURI(dir + "/file.txt");
        auto put = ZV_QDDAVPut::putRequestWithSession(session_->_sessionData(), qk::test::dataOf("x"), target, false, 0,
                                                      0, session_->_services()->_lockTokenForURI(target));
        ASSERT_NE(put, nullptr);
        EXPECT_TRUE(session_->_dispatchRequest(put, false)->isSuccessful());
        EXPECT_NE(seen().find("If: (<" + token + ">)"), std::string::npos) << seen();
    }
}

}  // namespace
