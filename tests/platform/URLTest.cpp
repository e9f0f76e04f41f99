#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QuindleKit/URL.h"

using qk::URL;

TEST(URL, Components) {
    auto u = URL::parse("HTTP://us%40er:p%3Ass@Example.com:8443/a%20b/c;d?x=1&y=%2F#frag?/");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->isAbsolute());
    EXPECT_EQ(u->scheme(), "http");
    EXPECT_EQ(u->user(), "us@er");
    EXPECT_EQ(u->password(), "p:ss");
    EXPECT_EQ(u->host(), "Example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->rawPath(), "/a%20b/c;d");
    EXPECT_EQ(u->path(), "/a b/c;d");
    EXPECT_EQ(u->query(), "x=1&y=%2F");
    EXPECT_EQ(u->fragment(), "frag?/");
    EXPECT_EQ(u->absoluteString(), "http://us%40er:p%3Ass@Example.com:8443/a%20b/c;d?x=1&y=%2F#frag?/");
}

TEST(URL, PortsAndAbsentParts) {
    struct Case {
        const char* text;
        const char* host;
        std::optional<uint16_t> port;
        const char* path;
    };
    const Case cases[] = {
        {"http://h", "h", std::nullopt, ""},
        {"http://h/", "h", std::nullopt, "/"},
        {"http://h:/p", "h", std::nullopt, "/p"},
        {"http://h:0/", "h", 0, "/"},
        {"https://h:65535", "h", 65535, ""},
        {"http://[::1]:8080/x", "::1", 8080, "/x"},
        {"http://[fe80::1]/", "fe80::1", std::nullopt, "/"},
        {"file:///tmp/f", "", std::nullopt, "/tmp/f"},
        {"mailto:someone@example.com", "", std::nullopt, "someone@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = URL::parse(c.text);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->rawPath(), c.path);
        EXPECT_EQ(u->absoluteString(), c.text);
    }
    auto plain = URL::parse("http://h/p");
    EXPECT_FALSE(plain->user());
    EXPECT_FALSE(plain->password());
    EXPECT_FALSE(plain->query());
    EXPECT_FALSE(plain->fragment());
    EXPECT_EQ(URL::parse("http://h/p?")->query(), "");  // empty, not absent
}

TEST(URL, RefusesIllegalText) {
    const char* bad[] = {"",
                         "http://h/a b",
                         "http://h/a\tb",
                         "http://h/\x7f",
                         "http://h/\xc3\xa9",
                         "http://h/%",
                         "http://h/%4",
                         "http://h/%zz",
                         "http://h:65536/",
                         "http://h:12a/",
                         "http://h:-1/",
                         "http://[::1/",
                         "http://[]/",
                         "http://a@b@c/",
                         "http://h/a\"b",
                         "http://h/<x>",
                         "http://h/#a#b",
                         "1http://h/",
                         "::",
                         "c:d e"};
    for (const char* text : bad) EXPECT_FALSE(URL::parse(text)) << text;
    EXPECT_EQ(URL::URLWithString("http://h/a b"), nullptr);
    // A relative reference needs an absolute base.
    auto relative = URL::parse("a/b");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->isAbsolute());
    EXPECT_FALSE(URL::parse("c", &*relative));
}

// RFC 3986 section 5.4: every normal and abnormal example against its base.
TEST(URL, ResolvesReferencesAgainstBase) {
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, want] : cases) {
        auto u = URL::URLWithString(reference, &*base);
        ASSERT_TRUE(u) << reference;
        EXPECT_EQ(u->absoluteString(), want) << reference;
    }
    // The base's authority and port carry over; an empty base path merges as "/".
    auto withPort = URL::parse("https://u@h:81");
    auto merged = URL::parse("x/y%20z", &*withPort);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->absoluteString(), "https://u@h:81/x/y%20z");
    EXPECT_EQ(merged->port(), 81);
    EXPECT_EQ(merged->path(), "/x/y z");
}

// A path that comes to start with "//" without an authority (dot segments removed, or merged
// against a base without one) must not turn into an authority when the text is read again.
TEST(URL, PathWithoutAuthorityNeverReadsAsOne) {
    auto noAuthority = URL::parse("foo:bar");
    ASSERT_TRUE(noAuthority);
    struct Case {
        const char* text;
        const URL* base;
        const char* path;
        const char* written;
    };
    const Case cases[] = {
        {"http:.///.com:8a/@h/pq", nullptr, "//.com:8a/@h/pq", "http:/.//.com:8a/@h/pq"},
        {"/.//evil.example/x?q#f", &*noAuthority, "//evil.example/x", "foo:/.//evil.example/x?q#f"},
        {"g/..//evil.example", &*noAuthority, "//evil.example", "foo:/.//evil.example"},
        {"foo:/.//kept", nullptr, "//kept", "foo:/.//kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = URL::parse(c.text, c.base);
        ASSERT_TRUE(u);
        EXPECT_FALSE(u->hasAuthority());
        EXPECT_EQ(u->rawPath(), c.path);
        EXPECT_EQ(u->absoluteString(), c.written);
        auto again = URL::parse(u->absoluteString());
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->hasAuthority());
        EXPECT_EQ(again->host(), "");
        EXPECT_EQ(again->rawPath(), c.path);
        EXPECT_EQ(again->absoluteString(), c.written);
    }
}

TEST(URL, PercentDecoding) {
    EXPECT_EQ(URL::decodePercentEscapes("a%2fb%2Fc%41"), "a/b/cA");
    EXPECT_EQ(URL::decodePercentEscapes("%e2%82%ac"), "\xe2\x82\xac");
    EXPECT_FALSE(URL::decodePercentEscapes("%g0"));
    EXPECT_FALSE(URL::decodePercentEscapes("ab%2"));
}
