// Error pairs, odd responses and closing from callbacks and other threads, against the
// scripted peer.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/http/StreamHarness.h"
#include "support/Loopback.h"
#include "support/Peers.h"

using namespace qk;
using namespace qk::test;

namespace {

class ScriptedStream : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, startScriptedPeer);
        base_ = "http://127.0.0.1:" + peer_->value("PORT");
    }

    HTTPStreamRef stream(const std::string& path, const std::string& method = "GET") {
        auto m = HTTPMessage::createRequest(method, base_ + path);
        return HTTPStream::createForRequest(*m);
    }

    std::unique_ptr<PeerProcess> peer_;
    std::string base_;
};

}  // namespace

TEST_F(ScriptedStream, ErrorPairs) {
    struct Case {
        std::string url;
        StreamError error;
        const char* domainName;
    };
    // A 70-letter label cannot be put in a DNS query: the resolver fails without sending one.
    const std::string unresolvable = "http://" + std::string(70, 'a') + ".test/";
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(qk::test::closedLoopbackPort()) + "/", {kStreamErrorDomainPOSIX, ECONNREFUSED},
         "KTPOSIXErrorDomain"},
        {unresolvable, {kStreamErrorDomainNetDB, EAI_NONAME}, "AYNetDBErrorDomain"},
        {base_ + "/truncated", {kStreamErrorDomainHTTP, -1}, "Error domain 4"},
        {base_ + "/truncated-chunk", {kStreamErrorDomainHTTP, -1}, "Error domain 4"},
        {base_ + "/bad", {kStreamErrorDomainHTTP, -1}, "Error domain 4"},
        {base_ + "/drop", {kStreamErrorDomainPOSIX, ECONNRESET}, "KTPOSIXErrorDomain"},
    };
    for (const auto& c : cases) {
        auto m = HTTPMessage::createRequest("GET", c.url);
        auto outcome = runStream(HTTPStream::createForRequest(*m));
        ASSERT_TRUE(outcome.failed) << c.url;
        EXPECT_EQ(outcome.error, c.error) << c.url << " gave " << outcome.error.domain << "/" << outcome.error.code;
        EXPECT_EQ(streamErrorDomainName(outcome.error.domain), c.domainName);
    }
}

TEST_F(ScriptedStream, TruncatedBodyBytesComeBeforeTheError) {
    auto outcome = runStream(stream("/truncated"));
    ASSERT_TRUE(outcome.failed);
    ASSERT_EQ(outcome.body.size(), 100u);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint8_t>(outcome.body[i]), i % 256);
    EXPECT_EQ(outcome.response->statusCode(), 200);
}

TEST_F(ScriptedStream, InformationalResponsesAreSkipped) {
    auto outcome = runStream(stream("/continue"));
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.response->statusCode(), 200);
    EXPECT_EQ(outcome.response->statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(outcome.body, "after informational");
}

TEST_F(ScriptedStream, SendsOnlyWhatTheMessageSays) {
    setenv("http_proxy", "http://127.0.0.1:1", 1);  // never used: proxies are chosen, not inherited
    auto m = HTTPMessage::createRequest("POST", base_ + "/echo");
    m->setHeaderField("User-Agent", std::string("qk-test"));
    m->setHeaderField("X-Empty", std::string(""));
    m->setHeaderField("Proxy-Authorization", std::string("Basic c2VjcmV0"));
    m->setBody(std::make_shared<Data>(Data::fromString(std::string(2 << 20, 'x'))));
    auto outcome = runStream(HTTPStream::createForRequest(*m));
    unsetenv("http_proxy");
    ASSERT_TRUE(outcome.ended);
    std::string head = outcome.body.substr(0, outcome.body.find("\r\n\r\n"));
    EXPECT_TRUE(head.starts_with("POST /echo HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("User-Agent: qk-test"), std::string::npos);
    EXPECT_NE(head.find("X-Empty:"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: 2097152"), std::string::npos);
    for (const char* absent : {"Accept:", "Expect:", "Accept-Encoding", "Proxy-Authorization", "c2VjcmV0"})
        EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in\n" << head;
    EXPECT_EQ(outcome.body.size(), head.size() + 4 + (2u << 20));
}

TEST_F(ScriptedStream, RedirectsFollowedOnlyWhenAsked) {
    for (bool follow : {false, true}) {
        auto s = stream("/redirect");
        s->setFollowRedirects(follow);
        auto outcome = runStream(s);
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.response->statusCode(), follow ? 200 : 302);
        EXPECT_EQ(outcome.body, follow ? std::string("\0\1\2\3\4", 5) : "");
        if (follow) {
            EXPECT_EQ(outcome.response->url(), base_ + "/bytes?n=5");
        }
    }
}

TEST_F(ScriptedStream, BlockingReadWithoutRunLoop) {
    auto s = stream("/bytes?n=300000");
    ASSERT_TRUE(s->open());
    std::string body;
    uint8_t buffer[1024];
    for (int64_t n; (n = s->read(buffer, sizeof buffer)) != 0;) {
        ASSERT_GT(n, 0);
        body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(body.size(), 300000u);
    EXPECT_EQ(s->status(), HTTPStream::Status::AtEnd);
    EXPECT_EQ(s->responseHeader()->statusCode(), 200);
    s->close();
}

// The client closes (and drops) the stream from inside its own callbacks, at every event
// kind, and may start a new stream right there.
TEST_F(ScriptedStream, ClosedFromInsideItsOwnCallback) {
    Watchdog watchdog(120, "ClosedFromInsideItsOwnCallback");
    auto runLoop = RunLoop::current();
    for (HTTPStreamEvent closeAt : {kHTTPStreamEventOpenCompleted, kHTTPStreamEventHasBytesAvailable,
                                    kHTTPStreamEventEndEncountered, kHTTPStreamEventErrorOccurred}) {
        std::string path = closeAt == kHTTPStreamEventErrorOccurred ? "/truncated"
                           : closeAt == kHTTPStreamEventEndEncountered ? "/bytes?n=10"
                                                                       : "/bytes?n=5000000";
        auto s = stream(path);
        HTTPStreamRef held = s;
        HTTPStreamRef next;
        bool closed = false;
        int after = 0;
        s->schedule(runLoop, kStreamTestMode);
        s->setClient(~0u, [&](const HTTPStreamRef& st, HTTPStreamEvent e) {
            if (closed) {
                ++after;
                return;
            }
            if (e == kHTTPStreamEventHasBytesAvailable && closeAt != e) {
                uint8_t b[65536];
                st->read(b, sizeof b);
            }
            if (e != closeAt) return;
            st->close();
            held.reset();
            closed = true;
            EXPECT_EQ(st->read(reinterpret_cast<uint8_t*>(&after), 1), -1);
            next = stream("/bytes?n=7");  // reissue from inside the callback
        });
        ASSERT_TRUE(s->open());
        s.reset();
        while (!closed) runLoop->runMode(kStreamTestMode, 0.5, false);
        EXPECT_EQ(after, 0);
        auto outcome = runStream(next);
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.body.size(), 7u);
        runLoop->runMode(kStreamTestMode, 0.05, false);
        EXPECT_EQ(after, 0);
    }
}

// Another thread closes streams while the run loop drives them, and while a blocking read
// waits on a server that never answers.
TEST_F(ScriptedStream, ClosedFromAnotherThread) {
    Watchdog watchdog(180, "ClosedFromAnotherThread");
    auto runLoop = RunLoop::current();
    for (int i = 0; i < 40; ++i) {
        auto s = stream(i % 2 ? "/bytes?n=2000000" : "/stall");
        s->schedule(runLoop, kStreamTestMode);
        std::atomic<int> events{0};
        s->setClient(~0u, [&](const HTTPStreamRef& st, HTTPStreamEvent e) {
            ++events;
            if (e == kHTTPStreamEventHasBytesAvailable) {
                uint8_t b[4096];
                st->read(b, sizeof b);
            }
        });
        ASSERT_TRUE(s->open());
        std::thread closer([s, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 10)));
            s->close();
        });
        for (int k = 0; k < 20 && s->status() != HTTPStream::Status::Closed; ++k)
            runLoop->runMode(kStreamTestMode, 0.01, false);
        closer.join();
        runLoop->runMode(kStreamTestMode, 0.0, false);
        int seen = events.load();
        runLoop->runMode(kStreamTestMode, 0.02, false);
        EXPECT_EQ(events.load(), seen) << "event after close";
        EXPECT_EQ(s->status(), HTTPStream::Status::Closed);
    }
    for (int i = 0; i < 5; ++i) {
        auto s = stream("/stall");
        ASSERT_TRUE(s->open());
        std::thread closer([s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s->close();
        });
        uint8_t b[16];
        EXPECT_EQ(s->read(b, sizeof b), -1);
        closer.join();
    }
}
