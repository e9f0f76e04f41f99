// The request object: creation, URI, If headers and copies (no network).
#include <gtest/gtest.h>

#include "DAVRequestTestSupport.h"

using namespace qk::test;

TEST(DAVRequest, NilSessionGivesNoRequest) {
    EXPECT_EQ(ZV_DAVRequest::requestWithSession(nullptr, "GET", "/a"), nullptr);
    EXPECT_EQ(ZV_DAVRequest::requestWithSessionEscapedURI(nullptr, "GET", "/a"), nullptr);
}

TEST(DAVRequest, URIIsEscapedAndCarriesTheQuery) {
    auto request = ZV_DAVRequest::requestWithSession(localSession(8080), "GET", "/a b/c?d");
    request->setQueryString("x=1&y=2");
    // The question mark inside the path becomes %3F, so the first bare one in the result starts
    // the query, which is appended as it was given.
    EXPECT_EQ(request->uri(), "/a%20b/c%3Fd?x=1&y=2");
    ASSERT_NE(request->url(), nullptr);
    EXPECT_EQ(request->url()->absoluteString(), "http://127.0.0.1:8080/a%20b/c%3Fd?x=1&y=2");
}

TEST(DAVRequest, LockTokenHeaders) {
    struct Case {
        std::vector<std::optional<std::string>> tokens;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"opaquelocktoken:1"}, "(<opaquelocktoken:1>)"},
        {{"t1", std::nullopt}, "(<t1>) ()"},
        {{std::nullopt, "t2", "t3"}, "() (<t2>) (<t3>)"},
        {{}, std::nullopt},
        // A server's token that could end the header and start another is refused whole.
        {{"t1", std::string("bad\r\nX-Injected: 1")}, std::nullopt},
        {{std::string("nul\0byte", 8)}, std::nullopt},
        {{std::string("lf\n")}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = ZV_DAVRequest::requestWithSession(localSession(80), "PUT", "/f");
        // An empty list is granted but adds no header, while a refused list returns false and also
        // leaves none. The return value is what tells the two apart.
        EXPECT_EQ(request->grantRequestWithLockTokens(c.tokens), c.expected.has_value() || c.tokens.empty());
        auto headers = request->requestHeaders();
        auto value = headers.stringFor("If");
        EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.expected);
    }
}

TEST(DAVRequest, CopySendsTheSameBodyToTheSameResetReaders) {
    auto request = ZV_DAVRequest::requestWithSession(localSession(80), "PROPFIND", "/dir/");
    auto body = std::make_shared<const qk::Data>(qk::Data::fromString("<propfind/>"));
    request->setRequestBodyWithData(body);
    request->setHeader("Depth", "1");
    request->setContentType("text/xml");
    request->_setBodyCarriesPassword(true);
    auto first = std::make_shared<CollectingReader>();
    auto second = std::make_shared<CollectingReader>();
    request->addResponseBodyReader(first);
    request->addResponseBodyReader(second);
    request->attemptForHTTPCode(301);

    auto copy = std::dynamic_pointer_cast<ZV_DAVRequest>(request->clone());
    ASSERT_NE(copy, nullptr);
    // Comparing shared pointers compares addresses: the copy must hold the same body object, not
    // an equal one.
    EXPECT_EQ(copy->requestBodyData(), body);
    EXPECT_EQ(copy->bodyReaders(), (std::vector<DAVResponseBodyReaderRef>{first, second}));
    EXPECT_EQ(first->resets(), 1);
    EXPECT_EQ(second->resets(), 1);
    EXPECT_EQ(copy->requestHeaders().get("Depth"), qk::Value("1"));
    EXPECT_EQ(copy->contentType(), "text/xml");
    EXPECT_TRUE(copy->_doesBodyCarryPassword());
    EXPECT_EQ(copy->_attemptNum(), 1);
    // Counts of redirects and challenges start afresh; 301 and 307 share one count.
    EXPECT_EQ(copy->attemptForHTTPCode(307), 0);
    // The 301 counted before the copy makes this second redirect return 1, while the copy's first
    // returned 0.
    EXPECT_EQ(request->attemptForHTTPCode(307), 1);
}
