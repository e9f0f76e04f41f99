// Lock and unlock: the lock body reader, the bodies and headers sent, the status tables
// (scripted peer), and a lock's life on Apache.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "DAVRequestTestSupport.h"
#include "dav/DAVLock.h"
#include "platform/ByteBuffer.h"
#include "dav/DAVStandardRequests.h"
#include "platform/Log.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// Checks locking at three levels: the body reader fed by hand, single requests against a Python
// peer, and one lock carried through its life on Apache. The query string steers the peer:
// "status" picks the answer, and "key" files the request so that its text can be fetched
// afterwards and compared. Results are read straight after dispatch(), which returns when the
// exchange is over. On Apache the steps depend on each other, because the token from the first
// lock is used by the relock, the granted write and the unlock.
std::unique_ptr<PeerProcess> startStatusPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return startPythonPeer("status_peer.py", {}, outcome, why);
}

// Asks the peer for the text of the request it got under this key, head and body. The request must
// have been dispatched with the same key before.
std::string seenByPeer(int port, const std::string& key) { return peerAnswer(port, "/_seen", "key=" + key); }

// Binds the prefix D to "DAV:", so the fragments passed in can use D: names without declaring
// them.
std::string lockAnswer(const std::string& activelock) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" + activelock +
           "</D:lockdiscovery></D:prop>";
}

// Captures the log lines of a scope.
struct LogCapture {
    // The sink holds a pointer to this object, so the object must stay in place until the
    // destructor has put the previous sink back. The members are all built before this body runs,
    // so the sink can be called as soon as it is set.
    LogCapture() {
        previous = qk::setLogSink([this](qk::LogPriority, const std::string& line) {
            // A line may be logged from another thread than the one that reads them.
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~LogCapture() { qk::setLogSink(previous); }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }
    qk::LogSink previous;
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace

TEST(DAVLockBodyReader, TokenAndTimeOut) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> token;
        int32_t timeout;
    };
    const std::string token = "<D:locktoken><D:href>opaquelocktoken:1</D:href></D:locktoken>";
    // The time-out has three special results: 0 for an infinite or absent one, -1 for a form that
    // is not understood, such as "Minutes-3", and INT32_MAX for seconds that do not fit, as
    // 99999999999 is above 2147483647. Token and time-out are reported independently, so one may
    // be there without the other. The token is judged after XML decoding: "&amp;" becomes "&",
    // while "&#13;&#10;" becomes a real line break and the token is dropped, since it would later
    // be put in a request header.
    const Case cases[] = {
        {"seconds", lockAnswer("<D:activelock>" + token + "<D:timeout>Second-3600</D:timeout></D:activelock>"),
         "opaquelocktoken:1", 3600},
        {"infinite", lockAnswer("<D:activelock>" + token + "<D:timeout>Infinite</D:timeout></D:activelock>"),
         "opaquelocktoken:1", 0},
        {"another form", lockAnswer("<D:activelock>" + token + "<D:timeout>Minutes-3</D:timeout></D:activelock>"),
         "opaquelocktoken:1", -1},
        {"no time-out", lockAnswer("<D:activelock>" + token + "</D:activelock>"), "opaquelocktoken:1", 0},
        {"white space around", lockAnswer("<D:activelock>\n <D:locktoken>\n  <D:href>\n  t:2 \n</D:href>\n"
                                          " </D:locktoken>\n <D:timeout> Second-60\n</D:timeout>\n</D:activelock>"),
         "t:2", 60},
        {"seconds beyond 32 bits", lockAnswer("<D:activelock><D:timeout>Second-99999999999</D:timeout></D:activelock>"),
         std::nullopt, INT32_MAX},
        {"escaped token decoded", lockAnswer("<D:activelock><D:locktoken><D:href>urn:a&amp;b</D:href></D:locktoken>"
                                             "</D:activelock>"),
         "urn:a&b", 0},
        {"a token with a line break is not reported",
         lockAnswer("<D:activelock><D:locktoken><D:href>t&#13;&#10;X-Injected: 1</D:href></D:locktoken>"
                    "</D:activelock>"),
         std::nullopt, 0},
        {"a token with NUL is not reported",
         lockAnswer("<D:activelock><D:locktoken><D:href>t&#0;</D:href></D:locktoken></D:activelock>"), std::nullopt, 0},
        {"not XML", "<D:prop", std::nullopt, 0},
    };
    auto request = ZV_DAVRequest::requestWithSession(localSession(80), "LOCK", "/x");
    // A new reader for each round, so nothing carries over from one body or one way of cutting it
    // to the next.
    for (const auto& c : cases) for (const bool oneChunk : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (oneChunk ? ", one chunk" : ", two chunks"));
        ZV__DAVLockBodyReader reader;
        ASSERT_TRUE(reader.acceptResponseWithHTTPStatusCode(*request, 200));
        // A 207 answers a lock with the members that blocked it, not with a lock, so this reader
        // must not take its body.
        EXPECT_FALSE(reader.acceptResponseWithHTTPStatusCode(*request, 207));
        if (oneChunk) {
            // As the stream hands a small body over: one chunk, data that keeps its bytes in a
            // buffer of its own rather than in the base object.
            qk::ByteBuffer bytes;
            ASSERT_TRUE(bytes.append(c.body.data(), c.body.size()));
            reader.readResponseBody(*request, std::make_shared<const qk::ByteBufferData>(std::move(bytes)));
        } else {
            // The cut ignores the markup: "<D:prop" has 7 bytes and is split into "<D:" and
            // "prop". The reader therefore has to join the chunks before it can make sense of
            // them.
            const size_t half = c.body.size() / 2;
            reader.readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(c.body.substr(0, half))));
            reader.readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(c.body.substr(half))));
        }
        // The null chunk ends the body. Token and time-out are asked for after it.
        reader.readResponseBody(*request, nullptr);
        EXPECT_EQ(reader.lockToken(), c.token);
        EXPECT_EQ(reader.lockTimeout(), c.timeout);
        // After a reset the reader must look unused; otherwise a retry could report the lock of
        // the attempt before.
        reader.reset();
        EXPECT_EQ(reader.lockToken(), std::nullopt);
        EXPECT_EQ(reader.lockTimeout(), 0);
        EXPECT_EQ(reader.data(), nullptr);
    }
}

TEST(DAVLock, TokensThatCouldBreakAHeaderAreRefused) {
    auto session = localSession(80);
    auto url = qk::URL::URLWithString("http://127.0.0.1/x");
    // The third token needs its explicit length: 1 for "c", 1 for the NUL and 12 for
    // "secret-token" make 14. Built from the bare literal it would end at the NUL and become "c",
    // which has nothing to refuse.
    for (const std::string& token : {std::string("a\r\nX-Injected: secret-token"), std::string("b\nsecret-token"),
                                     std::string("c\0secret-token", 14)}) {
        LogCapture log;
        // All four ways to make a request from a token have to check it. Null means that no
        // request exists, so there is nothing a caller could dispatch.
        EXPECT_EQ(ZV_DAVLock::relockRequestWithSession(session, "/x", token), nullptr);
        EXPECT_EQ(ZV_DAVLock::relockRequestWithURL(*url, token), nullptr);
        EXPECT_EQ(ZV_DAVUnlock::unlockRequestWithSession(session, "/x", token), nullptr);
        EXPECT_EQ(ZV_DAVUnlock::unlockRequestWithURL(*url, token), nullptr);
        const std::string lines = log.all();
        // The refusal must be logged, but without the token's text: whoever holds a lock token can
        // present it, so it does not belong in a log.
        EXPECT_NE(lines, "");
        EXPECT_EQ(lines.find("secret-token"), std::string::npos) << lines;
    }
    // The counterpart: a well-formed token does give a request, so the nulls above come from the
    // characters and not from the session or the path.
    EXPECT_NE(ZV_DAVUnlock::unlockRequestWithSession(session, "/x", "opaquelocktoken:ok"), nullptr);
}

namespace {

class LockPeerTest : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startStatusPeer); }
    int port() const { return peer_->port(); }
    ZV_DAVSessionRef session() const { return localSession(port()); }
    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

TEST_F(LockPeerTest, StatusTables) {
    Watchdog watchdog(60, "lock status tables");
    struct Case {
        bool unlock;
        uint32_t status;
        int32_t code;  // 0: success
    };
    // The same status can mean different things to the two methods. A 204 is a success for unlock
    // but code 30 for lock, whose token would have to come in a body that a 204 does not have. A
    // 207 or 424 gives a lock code 13, and a 423 gives it 12, while unlock turns both 207 and 423
    // into the general 30.
    const Case cases[] = {
        {false, 200, 0}, {false, 207, 13}, {false, 404, 10}, {false, 423, 12}, {false, 424, 13},
        {false, 204, 30}, {false, 500, 30}, {true, 200, 0}, {true, 204, 0}, {true, 207, 30},
        {true, 404, 10}, {true, 423, 30}, {true, 500, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unlock ? "unlock " : "lock ") + std::to_string(c.status));
        // The base type holds either request, since the query string, the dispatch and the error
        // are common to both.
        ZV_DAVRequestRef request;
        if (c.unlock)
            request = ZV_DAVUnlock::unlockRequestWithSession(session(), "/r", "t");
        else
            request = ZV_DAVLock::lockRequestWithSession(session(), "/r", std::nullopt);
        request->setQueryString("status=" + std::to_string(c.status));
        request->dispatch();
        if (c.code == 0) {
            EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
        } else {
            ASSERT_NE(request->error(), nullptr);
            EXPECT_EQ(request->error()->domain(), ZV_DAVErrorDomain);
            EXPECT_EQ(request->error()->code(), c.code);
        }
    }
    // Members that blocked the lock.
    std::ofstream(peer_->folder() + "/blocked.xml")
        << "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
           "<D:response><D:href>/r/a%20b</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>"
           "<D:response><D:href>/r/</D:href><D:status>HTTP/1.1 424 Failed Dependency</D:status></D:response>"
           "</D:multistatus>";
    // The temporary stream above is destroyed at the end of its statement, which closes the file,
    // so the peer finds it complete when it is asked for it here.
    auto lock = ZV_DAVLock::lockRequestWithSession(session(), "/r", std::nullopt);
    // No list before the answer, which is different from an empty list.
    EXPECT_EQ(lock->dependenciesList(), std::nullopt);
    lock->setQueryString("status=207&body=blocked.xml");
    lock->dispatch();
    // Of the two responses, the one with 423 is listed, with its path decoded from "/r/a%20b" to
    // "/r/a b". The 424 for "/r/" is left out.
    EXPECT_EQ(lock->dependenciesList(), (std::optional<std::vector<std::string>>{{"/r/a b"}}));
}

TEST_F(LockPeerTest, WhatLockRelockAndUnlockSend) {
    Watchdog watchdog(60, "lock bodies");
    struct Case {
        const char* name;
        std::optional<std::string> owner;
        std::optional<std::string> sessionOwner;
        std::string href;
    };
    // The owner is taken from the request first, then from the session, and is "anonymous" when
    // neither has one. The third case sets both, to show that the request's wins, and uses
    // characters that would break the XML if they were not escaped.
    const Case cases[] = {
        {"anonymous", std::nullopt, std::nullopt, "<D:href>anonymous</D:href>"},
        {"the session's owner", std::nullopt, std::string("session owner"), "<D:href>session owner</D:href>"},
        {"escaped", std::string("Tom & <Jerry>"), std::string("ignored"), "<D:href>Tom &amp; &lt;Jerry&gt;</D:href>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        s->setLockOwner(c.sessionOwner);
        auto lock = ZV_DAVLock::lockRequestWithSession(s, "/r", c.owner);
        const std::string key = std::string("lock-") + c.name;
        lock->setQueryString("key=" + key);
        lock->dispatch();
        const std::string seen = seenByPeer(port(), key);
        // rfind with position 0 can match at the very start only, so this tests a prefix.
        EXPECT_EQ(seen.rfind("LOCK /r?", 0), 0u) << seen;
        for (const char* part : {"Timeout: Second-3600\r\n", "Depth: infinity\r\n", "Content-Type: text/xml\r\n",
                                 "<D:lockinfo xmlns:D='DAV:'><D:lockscope><D:exclusive/></D:lockscope>"})
            EXPECT_NE(seen.find(part), std::string::npos) << part << " in " << seen;
        EXPECT_NE(seen.find(c.href), std::string::npos) << seen;
    }
    // A relock refreshes a lock that exists: it names the token in the If header and sends no
    // lockinfo, which would ask for a new lock.
    auto relock = ZV_DAVLock::relockRequestWithSession(session(), "/r", "opaquelocktoken:7");
    relock->setQueryString(std::string("key=relock"));
    relock->dispatch();
    std::string seen = seenByPeer(port(), "relock");
    EXPECT_NE(seen.find("If: (<opaquelocktoken:7>)\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Timeout: Second-3600\r\n"), std::string::npos) << seen;
    // A request head ends with an empty line. When that is also the end of the whole text, no body
    // followed.
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\n\r\n") << "no body: " << seen;

    auto unlock = ZV_DAVUnlock::unlockRequestWithSession(session(), "/r", "opaquelocktoken:7");
    unlock->setQueryString(std::string("key=unlock&status=204"));
    unlock->dispatch();
    EXPECT_EQ(unlock->error(), nullptr);
    seen = seenByPeer(port(), "unlock");
    EXPECT_EQ(seen.rfind("UNLOCK /r?", 0), 0u) << seen;
    // Unlock carries the token in its own header, in angle brackets but without the parentheses
    // that the If header needs.
    EXPECT_NE(seen.find("Lock-Token: <opaquelocktoken:7>\r\n"), std::string::npos) << seen;
}

TEST(DAVLockApache, ALockOnApache) {
    Watchdog watchdog(120, "apache lock");
    std::unique_ptr<PeerProcess> apache;
    QK_START_PEER(apache, startApache);
    auto s = localSession(apache->port("HTTP_PORT"));
    auto data = [](const std::string& text) { return std::make_shared<const qk::Data>(qk::Data::fromString(text)); };
    auto create = ZV_DAVPut::putRequestWithSession(s, "/dav/locked.txt", data("v1"));
    create->dispatch();
    ASSERT_EQ(create->error(), nullptr) << errorText(create->error());

    auto lock = ZV_DAVLock::lockRequestWithSession(s, "/dav/locked.txt", std::string("tester"));
    lock->dispatch();
    ASSERT_EQ(lock->error(), nullptr) << errorText(lock->error());
    ASSERT_TRUE(lock->lockToken().has_value());
    // Copied out because the steps below all need it.
    const std::string token = *lock->lockToken();
    EXPECT_EQ(token.rfind("opaquelocktoken:", 0), 0u) << token;
    EXPECT_EQ(lock->lockTimeout(), 3600);

    auto relock = ZV_DAVLock::relockRequestWithSession(s, "/dav/locked.txt", token);
    relock->dispatch();
    ASSERT_EQ(relock->error(), nullptr) << errorText(relock->error());
    // A refresh keeps the token; a new one would make the granted write and the unlock below use
    // the wrong lock.
    EXPECT_EQ(relock->lockToken(), token);
    // The server decides how long a refreshed lock lasts, so no exact value is expected.
    EXPECT_GT(relock->lockTimeout(), 0);

    // The resource information shows the lock.
    auto infos = ZV_DAVGetInfos::getInfosRequestWithSession(s, "/dav/locked.txt");
    infos->dispatch();
    ASSERT_EQ(infos->error(), nullptr) << errorText(infos->error());
    EXPECT_EQ(infos->infos()->get(ZV_DAVIsLockedInfo), qk::Value(true));
    EXPECT_EQ(infos->infos()->get(ZV_DAVLockTokenInfo), qk::Value(token));

    // No token is granted to this write, so the server must refuse it, although it comes from the
    // same session that took the lock.
    auto blocked = ZV_DAVPut::putRequestWithSession(s, "/dav/locked.txt", data("v2"));
    blocked->dispatch();
    ASSERT_NE(blocked->error(), nullptr);
    EXPECT_EQ(blocked->error()->code(), ZV_kDAVErrorLocked);

    auto granted = ZV_DAVPut::putRequestWithSession(s, "/dav/locked.txt", data("v3"));
    // The token is granted to this one request. If it were not accepted, the write would fail as
    // the one before did.
    ASSERT_TRUE(granted->grantRequestWithLockToken(token));
    granted->dispatch();
    EXPECT_EQ(granted->error(), nullptr) << errorText(granted->error());

    // A well-formed token that belongs to no lock here. The refusal must leave the real lock in
    // place, because the next unlock expects to release it with a 204.
    auto wrong = ZV_DAVUnlock::unlockRequestWithSession(s, "/dav/locked.txt", "opaquelocktoken:00000000-0000-0000-0000-000000000000");
    wrong->dispatch();
    ASSERT_NE(wrong->error(), nullptr);
    EXPECT_EQ(wrong->error()->domain(), ZV_DAVErrorDomain);

    auto unlock = ZV_DAVUnlock::unlockRequestWithSession(s, "/dav/locked.txt", token);
    unlock->dispatch();
    EXPECT_EQ(unlock->error(), nullptr) << errorText(unlock->error());
    EXPECT_EQ(unlock->httpStatusCode(), 204u);

    auto get = ZV_DAVGet::getRequestWithSession(s, "/dav/locked.txt");
    get->dispatch();
    ASSERT_NE(get->data(), nullptr);
    // "v3" shows both that the refused "v2" left no trace and that the granted write was stored.
    EXPECT_EQ(get->data()->toString(), "v3");
}
