// The storage session's generic request and raw POST against a scripted peer that keeps the
// request as it arrived: the request line with its query, the headers and the body, once
// with synchronous transactions and once with asynchronous ones on this thread's run loop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "support/RequestOutcome.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk::test;

namespace {

// The bool parameter picks the session mode, so each TEST_P here runs once for false and once for
// true. A test passes its session call to finish(), checks the transaction it gets back, then
// reads what arrived at the peer through requestLine(), seen() and body(). The session talks to
// peer_, so the peer has to outlive it.
class KovraSessionTransferPeer : public TransactionFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, startReplyPeer);
        // Every request below /members/ gets this answer.
        setReply(*peer_, "members", "200 OK\nContent-Type: text/plain\n\nthe answer");
        session_ = bobSession("127.0.0.1", peer_->port());
        // A fatal failure here keeps gtest from running the test body, which is why the tests use
        // session_ without checking it again.
        ASSERT_NE(session_, nullptr);
        session_->_setDoCheckPreAuth(false);
        mode_.apply(*session_);
    }
    void TearDown() override {
        // The session goes first, while the peer still exists: peer_ is a member and is destroyed
        // with the fixture, after TearDown.
        session_.reset();
        TransactionFixture::TearDown();
    }

    ZV_ZVTransactionRef finish(const std::function<ZV_ZVTransactionRef()>& call) { return mode_.finish(call); }

    // What the peer received last: the head (request line and headers) and the body.
    std::string seen() const { return seenBy(*peer_, "members"); }
    // Without a line end, find gives npos and substr returns the whole text, so a failed
    // comparison shows whatever did arrive.
    std::string requestLine() const {
        const std::string all = seen();
        return all.substr(0, all.find("\r\n"));
    }
    // The 4 skips the blank line's "\r\n\r\n". The rest is returned as raw bytes; a head without
    // an end counts as an empty body.
    std::string body() const {
        const std::string all = seen();
        const auto end = all.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : all.substr(end + 4);
    }

    std::unique_ptr<PeerProcess> peer_;
    // GetParam() already works in a member initialiser, because gtest sets the parameter before it
    // constructs the fixture.
    SessionMode mode_{GetParam()};
    ZV_ZVKovraSessionRef session_;
};

INSTANTIATE_TEST_SUITE_P(Modes, KovraSessionTransferPeer, ::testing::Values(false, true), asyncName);

}  // namespace

TEST_P(KovraSessionTransferPeer, GenericRequestSendsMethodQueryHeadersAndBody) {
    Watchdog watchdog(60, "generic request");
    struct Case {
        const char* name;
        qk::Dictionary query;
        std::string line;
    };
    // An unescaped "&" or "=" inside a key or value would split the parameter, so "a&b" must
    // arrive as a%26b and "c=d e" as c%3Dd%20e. An empty dictionary must leave no trailing "?".
    // The two lines differ, so the first case's request cannot pass for the second's.
    const std::vector<Case> cases{
        {"two parameters that need escaping",
         qk::Dictionary{{"a&b", "c=d e"}, {"name", "x+y?#%"}},
         "QDCUSTOM /members/bob/docs/a%20b.txt?a%26b=c%3Dd%20e&name=x%2By%3F%23%25 HTTP/1.1"},
        {"no parameters", qk::Dictionary{}, "QDCUSTOM /members/bob/docs/a%20b.txt HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish([&] {
            // QDCUSTOM is no standard HTTP method, so the request line shows that the name goes
            // out as given. The space in the path must become %20.
            return session_->_issueRequestWithMethod(std::string("QDCUSTOM"), std::string("docs/a b.txt"),
                                                     qk::Dictionary{{"X-Custom", "value"}}, c.query,
                                                     dataOf("request body"));
        });
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        EXPECT_EQ(t->httpStatusCode(), 200);
        EXPECT_EQ(requestLine(), c.line);
        // The line ends on both sides pin a complete header line: a longer header name ending in
        // X-Custom or a longer value would not match.
        EXPECT_NE(seen().find("\r\nX-Custom: value\r\n"), std::string::npos) << seen();
        EXPECT_EQ(body(), "request body");
        EXPECT_EQ(resultText(t), "the answer");
    }
}

TEST_P(KovraSessionTransferPeer, PostDataHandsBackTheRawAnswer) {
    Watchdog watchdog(60, "post");
    auto t = finish([&] {
        // The path is relative: the request line must show it below /members/bob/.
        return session_->_postData(dataOf("<raw/>"), std::string("svc/endpoint"),
                                   qk::Dictionary{{"Content-Type", "text/xml"}});
    });
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isSuccessful()) << t->description();
    EXPECT_EQ(requestLine(), "POST /members/bob/svc/endpoint HTTP/1.1");
    EXPECT_NE(seen().find("\r\nContent-Type: text/xml\r\n"), std::string::npos) << seen();
    EXPECT_EQ(body(), "<raw/>");
    EXPECT_EQ(resultText(t), "the answer");
    ASSERT_NE(t->resultData(), nullptr);
    // "the answer" is 3 + 1 + 6 = 10 bytes, so nothing was added to the raw data or cut from it.
    EXPECT_EQ(t->resultData()->length(), 10u);
}

TEST_P(KovraSessionTransferPeer, FetchWithQuerySendsItEscaped) {
    Watchdog watchdog(60, "fetch with query");
    auto t = finish([&] {
        // The slash in "v/1" must stay literal in the query, while the space in "k 1" becomes %20
        // and the "&" in "v&2" becomes %26.
        return session_->getDataAtPath(std::string("f.txt"), qk::Dictionary{{"X-Fetch", "1"}},
                                       qk::Dictionary{{"k 1", "v/1"}, {"k2", "v&2"}});
    });
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isSuccessful()) << t->description();
    EXPECT_EQ(requestLine(), "GET /members/bob/f.txt?k%201=v/1&k2=v%262 HTTP/1.1");
    EXPECT_NE(seen().find("\r\nX-Fetch: 1\r\n"), std::string::npos) << seen();
    EXPECT_EQ(resultText(t), "the answer");
}

// If-Modified-Since texts: RFC 1123 in GMT, and none for a date that has no such form (a
// clamped or substituted date would ask about another moment).
TEST(KovraSessionTransferDates, IfModifiedSinceTexts) {
    struct Case {
        const char* name;
        std::optional<qk::Date> date;
        std::optional<std::string> text;
    };
    // The limits are tested to the second: 253402300799 still fits a four-digit year, and one
    // second more is year 10000. Year 1 begins at -62135596800, so -62135596801 falls just before
    // it. The negative value -86400 is one day before the epoch and still has a text.
    const std::vector<Case> cases{
        {"none", std::nullopt, std::nullopt},
        {"a date", qk::Date::fromUnixTime(784887151.0), "Tue, 15 Nov 1994 08:12:31 GMT"},
        {"before 1970", qk::Date::fromUnixTime(-86400.0), "Wed, 31 Dec 1969 00:00:00 GMT"},
        {"the last second of year 9999", qk::Date::fromUnixTime(253402300799.0), "Fri, 31 Dec 9999 23:59:59 GMT"},
        {"NaN", qk::Date(std::nan("")), std::nullopt},
        {"infinity", qk::Date(std::numeric_limits<double>::infinity()), std::nullopt},
        {"year 10000", qk::Date::fromUnixTime(253402300800.0), std::nullopt},
        {"before year 1", qk::Date::fromUnixTime(-62135596801.0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals tells a missing text from an empty one: nullopt equals only nullopt,
        // so an empty string would fail.
        EXPECT_EQ(ZV_ZVKovraSession::_strFromKTDate(c.date), c.text);
    }
}
