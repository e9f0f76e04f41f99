// Connection reuse under a request body, response heads that never end or do not fit, and
// heads with very many fields, against the scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/http/StreamHarness.h"
#include "support/Peers.h"

using namespace qk;
using namespace qk::test;

namespace {

class StreamReuseAndHead : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, startScriptedPeer);
        base_ = "http://127.0.0.1:" + peer_->value("PORT");
    }

    HTTPStreamRef stream(const std::string& path, bool persistent = false) {
        auto m = HTTPMessage::createRequest("GET", base_ + path);
        auto s = HTTPStream::createForRequest(*m);
        s->setAttemptPersistentConnection(persistent);
        return s;
    }

    // Opens `next` while `parked` (finished, persistent) is still open, so that `next`
    // adopts its connection, then closes `parked` and runs `next`.
    static StreamOutcome runAdopting(const HTTPStreamRef& parked, const HTTPStreamRef& next) {
        auto runLoop = RunLoop::current();
        next->schedule(runLoop, kStreamTestMode);
        EXPECT_TRUE(next->open());
        parked->close();
        next->unschedule(runLoop, kStreamTestMode);
        return runStream(next);
    }

    std::unique_ptr<PeerProcess> peer_;
    std::string base_;
};

// A body from memory that counts how often it was asked to start again.
class CountingSource : public HTTPBodySource {
public:
    CountingSource(std::string body, bool canRewind) : body_(std::move(body)), canRewind_(canRewind) {}
    int64_t read(uint8_t* buffer, size_t length, StreamError*, bool* atEOF) override {
        size_t n = std::min({length, body_.size() - offset_, size_t{7000}});
        std::memcpy(buffer, body_.data() + offset_, n);
        offset_ += n;
        *atEOF = offset_ == body_.size();
        return static_cast<int64_t>(n);
    }
    bool rewind() override {
        ++rewinds;
        if (!canRewind_) return false;
        offset_ = 0;
        return true;
    }
    int rewinds = 0;  // the stream's thread only: this test's

private:
    std::string body_;
    size_t offset_ = 0;
    bool canRewind_;
};

std::string connectionOf(const StreamOutcome& outcome) {
    auto value = outcome.response ? outcome.response->headerField("X-Connection") : std::nullopt;
    return value.value_or("");
}

std::string base36(size_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out(1, kDigits[n % 36]);
    while (n >= 36) {
        n /= 36;
        out.insert(out.begin(), kDigits[n % 36]);
    }
    return out;
}

}  // namespace

// The first stream opens the connection; the next ones on the parked connection reuse it;
// a stream that does not ask for persistence, or that never sent its request, does not.
TEST_F(StreamReuseAndHead, ConnectionWasReusedFollowsTheTransport) {
    auto first = stream("/bytes?n=10", true);
    EXPECT_FALSE(first->connectionWasReused());
    auto o1 = runStream(first);
    ASSERT_TRUE(o1.ended);
    EXPECT_FALSE(first->connectionWasReused());

    auto second = stream("/bytes?n=20", true);
    auto o2 = runAdopting(first, second);
    ASSERT_TRUE(o2.ended);
    EXPECT_EQ(connectionOf(o2), connectionOf(o1));
    EXPECT_TRUE(second->connectionWasReused());

    auto third = stream("/bytes?n=30", false);
    auto o3 = runAdopting(second, third);
    ASSERT_TRUE(o3.ended);
    EXPECT_NE(connectionOf(o3), connectionOf(o1));
    EXPECT_FALSE(third->connectionWasReused());

    auto refused = HTTPStream::createForRequest(*HTTPMessage::createRequest("GET", "http://127.0.0.1:1/"));
    ASSERT_TRUE(runStream(refused).failed);
    EXPECT_FALSE(refused->connectionWasReused());
}

// The peer closes the reused connection after reading a PUT whole. A body that starts again
// is sent once more on a new connection, whole, in the same stream; one that cannot fails
// the stream with a transport error the request layer retries.
TEST_F(StreamReuseAndHead, PutOnAReusedConnectionThatTheServerClosed) {
    const std::string body = pattern(100000);
    for (bool canRewind : {true, false}) {
        SCOPED_TRACE(canRewind ? "source rewinds" : "source cannot rewind");
        auto first = stream("/close-after-first", true);
        auto o1 = runStream(first);
        ASSERT_TRUE(o1.ended);

        auto m = HTTPMessage::createRequest("PUT", base_ + "/close-after-first");
        m->setHeaderField("Content-Length", std::to_string(body.size()));
        auto source = std::make_shared<CountingSource>(body, canRewind);
        auto put = HTTPStream::createForStreamedRequest(*m, source);
        put->setAttemptPersistentConnection(true);
        auto o2 = runAdopting(first, put);
        EXPECT_EQ(source->rewinds, 1);
        if (canRewind) {
            ASSERT_TRUE(o2.ended) << o2.error.domain << "/" << o2.error.code;
            EXPECT_EQ(o2.response->statusCode(), 200);
            EXPECT_TRUE(o2.body == body) << "the peer received " << o2.body.size() << " bytes";
            EXPECT_NE(connectionOf(o2), connectionOf(o1));
            EXPECT_FALSE(put->connectionWasReused());  // it went out on the new connection
        } else {
            ASSERT_TRUE(o2.failed);
            EXPECT_EQ(o2.error, (StreamError{kStreamErrorDomainPOSIX, ECONNRESET}))
                << o2.error.domain << "/" << o2.error.code;
        }
        put->close();
    }
}

// The head timer runs from a head's first byte: a head that trickles in fails the stream,
// whether a run loop drives it or a blocking read; a server that thinks before it answers
// does not, after a request with or without a body.
TEST_F(StreamReuseAndHead, HeadTimeoutBoundsAHeadThatNeverEnds) {
    Watchdog watchdog(240, "HeadTimeoutBoundsAHeadThatNeverEnds");
    struct Case {
        std::string method, path;
        bool blocking;
        bool fails;
    };
    const Case cases[] = {{"GET", "/drip?every=0.25", false, true},
                          {"GET", "/drip?every=0.25", true, true},
                          {"PUT", "/drip?every=0.25", false, true},
                          {"PUT", "/drip?every=0.25", true, true},
                          {"GET", "/slow-head?wait=1.5", false, false},
                          {"PUT", "/slow-head?wait=1.5", false, false},
                          {"PUT", "/slow-head?wait=1.5", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + (c.blocking ? " blocking" : " run loop"));
        auto m = HTTPMessage::createRequest(c.method, base_ + c.path);
        if (c.method == "PUT") m->setBody(std::make_shared<Data>(Data::fromString(pattern(300000))));
        auto s = HTTPStream::createForRequest(*m);
        s->setHeadTimeout(std::chrono::seconds(1));
        StreamError error;
        if (c.blocking) {
            ASSERT_TRUE(s->open());
            std::string body;
            uint8_t buffer[64];
            for (int64_t n; (n = s->read(buffer, sizeof buffer)) > 0;) body.append(reinterpret_cast<char*>(buffer), n);
            EXPECT_EQ(s->status(), c.fails ? HTTPStream::Status::Error : HTTPStream::Status::AtEnd);
            if (!c.fails) {
                EXPECT_EQ(body, "after a wait");
            }
            error = s->error();
        } else {
            auto outcome = runStream(s);
            EXPECT_EQ(outcome.failed, c.fails);
            if (!c.fails) {
                EXPECT_EQ(outcome.body, "after a wait");
            }
            error = outcome.error;
        }
        if (c.fails) {
            EXPECT_EQ(error, (StreamError{kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTimedOut})) << error.domain << "/" << error.code;
            EXPECT_FALSE(s->responseHeader());
        }
        s->close();
    }
}

// A header line longer than libcurl takes, and a head of more bytes than it takes, are the
// HTTP stack's error, not the system running out of memory or a bad response.
TEST_F(StreamReuseAndHead, OverLongHeadIsItsOwnError) {
    for (const char* path : {"/long-line?n=200000", "/fields?n=40000&distinct=40000"}) {
        auto outcome = runStream(stream(path));
        ASSERT_TRUE(outcome.failed) << path;
        EXPECT_EQ(outcome.error, (StreamError{kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTooLarge}))
            << path << " gave " << outcome.error.domain << "/" << outcome.error.code;
    }
}

// 25,000 short fields (about 250 KiB of head): every field arrives and the dictionary joins
// the later fields of a name, whatever their case, to the first, in first-seen order.
TEST_F(StreamReuseAndHead, ManyFieldsMakeTheDictionary) {
    constexpr size_t kFields = 25000, kDistinct = 20000;
    auto outcome = runStream(stream("/fields?n=25000&distinct=20000"));
    ASSERT_TRUE(outcome.ended);
    const auto& fields = outcome.response->allHeaderFields();
    ASSERT_EQ(fields.size(), kFields + 2);  // and Content-Length, X-Connection first
    Dictionary dictionary = outcome.response->headerFieldDictionary();
    ASSERT_EQ(dictionary.size(), kDistinct + 2);
    auto entry = dictionary.begin() + 2;
    for (size_t k = 0; k < kDistinct; ++k, ++entry) {
        std::string value = base36(k);
        if (k + kDistinct < kFields) value += ", " + base36(k + kDistinct);
        ASSERT_EQ(entry->first, base36(k));
        ASSERT_EQ(entry->second, Value(value)) << entry->first;
    }
}
