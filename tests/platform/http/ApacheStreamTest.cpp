// Streams against a real Apache httpd (WebDAV, Basic, Digest, TLS) started for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/http/StreamHarness.h"
#include "platform/http/HTTPAuthentication.h"
#include "support/Peers.h"
#include "support/TempFiles.h"

using namespace qk;
using namespace qk::test;

namespace {

class PatternSource : public HTTPBodySource {
public:
    explicit PatternSource(size_t length) : length_(length) {}
    int64_t read(uint8_t* buffer, size_t capacity, StreamError*, bool* atEOF) override {
        size_t n = std::min(capacity, length_ - sent_);
        for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>((sent_ + i) % 251);
        sent_ += n;
        *atEOF = sent_ == length_;
        return static_cast<int64_t>(n);
    }

private:
    size_t length_, sent_ = 0;
};

class ApacheStream : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(apache_, startApache);
        base_ = "http://127.0.0.1:" + apache_->value("HTTP_PORT");
        tlsBase_ = "https://127.0.0.1:" + apache_->value("HTTPS_PORT");
    }
    void TearDown() override { HTTPStream::setTrustedCAFile(std::nullopt); }

    StreamOutcome get(const std::string& url, const std::function<void(HTTPMessage&)>& prepare = {}) {
        auto m = HTTPMessage::createRequest("GET", url);
        if (prepare) prepare(*m);
        return runStream(HTTPStream::createForRequest(*m));
    }

    std::unique_ptr<PeerProcess> apache_;
    std::string base_, tlsBase_;
};

}  // namespace

TEST_F(ApacheStream, PutAndGetOf64MiBAreByteExact) {
    Watchdog watchdog(300, "PutAndGetOf64MiBAreByteExact");
    const size_t size = 64u << 20;
    auto put = HTTPMessage::createRequest("PUT", base_ + "/dav/big.bin");
    put->setHeaderField("Content-Length", std::to_string(size));
    put->setHeaderField("Content-Type", std::string("application/octet-stream"));
    auto putOutcome = runStream(HTTPStream::createForStreamedRequest(*put, std::make_shared<PatternSource>(size)));
    ASSERT_TRUE(putOutcome.ended);
    ASSERT_TRUE(putOutcome.response);
    EXPECT_EQ(putOutcome.response->statusCode(), 201);
    const std::string expected = pattern(size);
    EXPECT_TRUE(readFile(apache_->value("ROOT") + "/dav/big.bin") == expected);

    auto got = get(base_ + "/dav/big.bin");
    ASSERT_TRUE(got.ended);
    EXPECT_EQ(got.response->statusCode(), 200);
    EXPECT_EQ(got.response->headerField("content-length"), std::to_string(size));
    EXPECT_EQ(got.body.size(), size);
    EXPECT_TRUE(got.body == expected);
    EXPECT_EQ(got.events.front(), kHTTPStreamEventOpenCompleted);
    EXPECT_EQ(got.events.back(), kHTTPStreamEventEndEncountered);

    // The same body taken as the stream's own chunks, whole and in pieces of every size.
    auto request = HTTPMessage::createRequest("GET", base_ + "/dav/big.bin");
    auto asData = runStream(HTTPStream::createForRequest(*request), 0, ReadAs::VaryingData);
    ASSERT_TRUE(asData.ended);
    EXPECT_EQ(asData.body.size(), size);
    EXPECT_TRUE(asData.body == expected);
}

TEST_F(ApacheStream, BasicAndDigestAreAnsweredFromTheChallenge) {
    struct Case {
        const char* path;
        HTTPAuthentication::Scheme scheme;
        const char* body;
    };
    const Case cases[] = {{"/basic/index.txt", HTTPAuthentication::Scheme::Basic, "hello basic\n"},
                          {"/digest/index.txt", HTTPAuthentication::Scheme::Digest, "hello digest\n"}};
    for (const auto& c : cases) {
        auto first = get(base_ + c.path);
        ASSERT_TRUE(first.response) << c.path;
        ASSERT_EQ(first.response->statusCode(), 401);
        auto auth = HTTPAuthentication::createFromResponse(*first.response);
        ASSERT_TRUE(auth) << c.path;
        EXPECT_EQ(auth->scheme(), c.scheme);

        // A wrong password is refused, and the object then knows it.
        auto wrong = get(base_ + c.path, [&](HTTPMessage& m) {
            ASSERT_TRUE(auth->applyCredentials(m, std::string("alice"), std::string("wrong")));
        });
        ASSERT_EQ(wrong.response->statusCode(), 401) << c.path;
        EXPECT_FALSE(auth->updateFromResponse(*wrong.response));

        // The right one, answered from the challenge the server sent.
        auto fresh = HTTPAuthentication::createFromResponse(*wrong.response);
        ASSERT_TRUE(fresh);
        auto good = get(base_ + c.path, [&](HTTPMessage& m) {
            ASSERT_TRUE(fresh->applyCredentials(m, std::string("alice"), std::string("wonderland")));
        });
        ASSERT_EQ(good.response->statusCode(), 200) << c.path;
        EXPECT_EQ(good.body, c.body);
        // The plain helper does the same from the 401 response.
        auto helped = get(base_ + c.path, [&](HTTPMessage& m) {
            ASSERT_TRUE(HTTPMessageAddAuthentication(m, *wrong.response, "alice", "wonderland"));
        });
        EXPECT_EQ(helped.response->statusCode(), 200) << c.path;
    }
}

TEST_F(ApacheStream, StaleDigestNonceIsAnsweredOnce) {
    const std::string url = base_ + "/digest-stale/index.txt";
    auto first = get(url);
    ASSERT_EQ(first.response->statusCode(), 401);
    auto auth = HTTPAuthentication::createFromResponse(*first.response);
    ASSERT_TRUE(auth);
    auto answer = [&](HTTPMessage& m) {
        ASSERT_TRUE(auth->applyCredentials(m, std::string("alice"), std::string("wonderland")));
    };
    ASSERT_EQ(get(url, answer).response->statusCode(), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the server's nonces live one second
    auto stale = get(url, answer);
    ASSERT_EQ(stale.response->statusCode(), 401);
    auto refreshed = HTTPAuthentication::createFromResponse(*stale.response);
    ASSERT_TRUE(refreshed);
    EXPECT_TRUE(refreshed->isStale());
    EXPECT_TRUE(auth->updateFromResponse(*stale.response));
    auto again = get(url, answer);
    EXPECT_EQ(again.response->statusCode(), 200);
    EXPECT_EQ(again.body, "hello stale\n");
}

TEST_F(ApacheStream, TLSPeersAreVerifiedAgainstTheTrustedAuthorities) {
    HTTPStream::setTrustedCAFile(apache_->value("CA_FILE"));
    auto ok = get(tlsBase_ + "/hello.txt");
    ASSERT_TRUE(ok.ended);
    EXPECT_EQ(ok.response->statusCode(), 200);
    EXPECT_EQ(ok.body, "hello\n");

    HTTPStream::setTrustedCAFile(apache_->value("OTHER_CA_FILE"));
    auto refused = get(tlsBase_ + "/hello.txt");
    ASSERT_TRUE(refused.failed);
    EXPECT_EQ(refused.error, (StreamError{kStreamErrorDomainPlatformStatus, kTLSStatusUntrustedCertificate}));
    EXPECT_EQ(streamErrorDomainName(refused.error.domain), "KTOSStatusErrorDomain");
    EXPECT_FALSE(refused.response);
}

// The access log names the client port of each request: one port means one connection.
TEST_F(ApacheStream, ParkedStreamHandsItsConnectionToTheNext) {
    struct Case {
        bool persistent;
        bool sameConnection;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        const std::string tag = c.persistent ? "p" : "n";
        auto m1 = HTTPMessage::createRequest("GET", base_ + "/hello.txt?first-" + tag);
        auto first = HTTPStream::createForRequest(*m1);
        first->setAttemptPersistentConnection(c.persistent);
        auto o1 = runStream(first);
        ASSERT_TRUE(o1.ended);
        // `first` stays open (parked) while the second opens, and is closed after.
        auto m2 = HTTPMessage::createRequest("GET", base_ + "/hello.txt?second-" + tag);
        auto second = HTTPStream::createForRequest(*m2);
        second->setAttemptPersistentConnection(c.persistent);
        auto runLoop = RunLoop::current();
        second->schedule(runLoop, kStreamTestMode);
        ASSERT_TRUE(second->open());
        first->close();
        second->unschedule(runLoop, kStreamTestMode);
        auto o2 = runStream(second);
        ASSERT_TRUE(o2.ended);
        EXPECT_EQ(o2.body, "hello\n");
        second->close();

        // Apache logs a request after it has sent the answer: give the last line time to land.
        std::string port1, port2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((port1.empty() || port2.empty()) && std::chrono::steady_clock::now() < deadline) {
            std::istringstream log(readFile(apache_->folder() + "/access.log"));
            for (std::string line; std::getline(log, line);) {
                std::istringstream fields(line);
                std::string host, port;
                fields >> host >> port;
                if (line.find("first-" + tag) != std::string::npos) port1 = port;
                if (line.find("second-" + tag) != std::string::npos) port2 = port;
            }
            if (port1.empty() || port2.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(port1.empty());
        ASSERT_FALSE(port2.empty());
        EXPECT_EQ(port1 == port2, c.sameConnection) << "persistent=" << c.persistent;
    }
}
