#include <gtest/gtest.h>

#include "platform/http/HTTPMessage.h"

using qk::HTTPMessage;

TEST(HTTPMessage, HeaderNamesIgnoreCaseAndSetReplaces) {
    auto m = HTTPMessage::createRequest("GET", "http://example.test/a");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->setHeaderField("Content-Type", std::string("text/plain")));
    EXPECT_TRUE(m->setHeaderField("content-type", std::string("text/xml")));
    EXPECT_EQ(m->allHeaderFields().size(), 1u);
    EXPECT_EQ(m->headerField("CONTENT-TYPE"), "text/xml");
    // A null value sets nothing and keeps what is there.
    EXPECT_TRUE(m->setHeaderField("Content-Type", std::nullopt));
    EXPECT_EQ(m->headerField("Content-Type"), "text/xml");
    EXPECT_FALSE(m->headerField("X-Absent"));
}

TEST(HTTPMessage, DuplicatesAreKeptAndJoined) {
    auto r = HTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
    r->addHeaderField("WWW-Authenticate", "Basic realm=\"a\"");
    r->addHeaderField("www-authenticate", "Digest realm=\"a\", nonce=\"n\"");
    EXPECT_EQ(r->headerFieldValues("WWW-Authenticate").size(), 2u);
    EXPECT_EQ(r->headerField("WWW-Authenticate"), "Basic realm=\"a\", Digest realm=\"a\", nonce=\"n\"");
    EXPECT_EQ(r->headerFieldDictionary().size(), 1u);
    // Setting replaces all of them by one.
    r->setHeaderField("WWW-Authenticate", std::string("Basic realm=\"b\""));
    EXPECT_EQ(r->headerFieldValues("WWW-Authenticate"), std::vector<std::string>{"Basic realm=\"b\""});
}

// Fields of one name, in any case, are joined in their order under the first spelling; the
// names come in the order they were first seen. The same with few fields and with many.
TEST(HTTPMessage, DictionaryJoinsInFirstSeenOrder) {
    for (const size_t padding : {0u, 40u}) {
        SCOPED_TRACE(padding);
        auto r = HTTPMessage::createResponse(200, "HTTP/1.1 200 OK");
        const std::pair<const char*, const char*> fields[] = {
            {"Via", "1"}, {"x-b", "2"}, {"VIA", "3"}, {"X-B", ""}, {"DAV", "5"}, {"via", "6"}};
        std::vector<std::pair<std::string, std::string>> expected = {{"Via", "1, 3, 6"}, {"x-b", "2, "}, {"DAV", "5"}};
        for (const auto& [n, v] : fields) ASSERT_TRUE(r->addHeaderField(n, v));
        for (size_t i = 0; i < padding; ++i) {
            const std::string name = "X-Pad-" + std::to_string(i);
            ASSERT_TRUE(r->addHeaderField(name, "p"));
            expected.emplace_back(name, "p");
        }
        ASSERT_TRUE(r->addHeaderField("dav", "7"));  // after the padding: joined all the same
        expected[2].second = "5, 7";
        const qk::Dictionary d = r->headerFieldDictionary();
        ASSERT_EQ(d.size(), expected.size());
        size_t i = 0;
        for (const auto& [key, value] : d) {
            EXPECT_EQ(key, expected[i].first);
            EXPECT_EQ(value, qk::Value(expected[i].second)) << key;
            EXPECT_EQ(r->headerField(key), expected[i].second);
            ++i;
        }
    }
}

TEST(HTTPMessage, UnsafeHeadersAreRefused) {
    struct Case {
        std::string name, value;
    };
    const Case cases[] = {{"X-A", "one\r\nX-Injected: 1"}, {"X-A", "line\nfeed"}, {"X-A", std::string("nul\0x", 5)},
                          {"X-A", "cr\r"}, {"Bad Name", "v"}, {"Bad:Name", "v"}, {"", "v"}, {"X-\r\n", "v"}};
    for (const auto& c : cases) {
        auto m = HTTPMessage::createRequest("GET", "http://example.test/");
        EXPECT_FALSE(m->setHeaderField(c.name, c.value)) << c.name;
        EXPECT_FALSE(m->addHeaderField(c.name, c.value)) << c.name;
        EXPECT_TRUE(m->allHeaderFields().empty());
    }
}

TEST(HTTPMessage, CopyHasEveryFieldAndIsIndependent) {
    auto m = HTTPMessage::createRequest("PROPFIND", "https://example.test:8443/d/?q=1");
    m->setHeaderField("Depth", std::string("1"));
    m->setBody(std::make_shared<qk::Data>(qk::Data::fromString("<x/>")));
    auto c = m->copy();
    EXPECT_EQ(c->method(), "PROPFIND");
    EXPECT_EQ(c->url(), "https://example.test:8443/d/?q=1");
    EXPECT_EQ(c->version(), "HTTP/1.1");
    EXPECT_EQ(c->headerField("Depth"), "1");
    EXPECT_EQ(c->body()->toString(), "<x/>");
    c->setHeaderField("Depth", std::string("0"));
    EXPECT_EQ(m->headerField("Depth"), "1");
}

TEST(HTTPMessage, RequestsNeedAnHTTPURLAndAToken) {
    EXPECT_FALSE(HTTPMessage::createRequest("GET", "ftp://example.test/"));
    EXPECT_FALSE(HTTPMessage::createRequest("GET", "/relative"));
    EXPECT_FALSE(HTTPMessage::createRequest("GET", "http:///nohost"));
    EXPECT_FALSE(HTTPMessage::createRequest("GET", "http://example.test:99999/"));
    EXPECT_FALSE(HTTPMessage::createRequest("GET", "http://example.test/a b"));
    EXPECT_FALSE(HTTPMessage::createRequest("GE T", "http://example.test/"));
    EXPECT_FALSE(HTTPMessage::createRequest("GET\r\n", "http://example.test/"));
    EXPECT_TRUE(HTTPMessage::createRequest("QDCREATE", "HTTP://[::1]:8080/x"));
}

TEST(HTTPMessage, DescriptionLeavesCredentialsOut) {
    auto m = HTTPMessage::createRequest("GET", "http://example.test/");
    m->setHeaderField("Authorization", std::string("Basic c2VjcmV0"));
    m->setHeaderField("Proxy-Authorization", std::string("Basic c2VjcmV0"));
    EXPECT_EQ(m->description().find("c2VjcmV0"), std::string::npos);
    EXPECT_NE(m->description().find("Authorization"), std::string::npos);
}
