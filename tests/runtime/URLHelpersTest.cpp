#include <gtest/gtest.h>

#include <string>

#include "runtime/URLHelpers.h"

namespace {

// What ZV_stringByURLQuoting makes of each ASCII byte on its own.
const char* const kQuotedASCII[128] = {
    "%00", "%01", "%02", "%03", "%04", "%05", "%06", "%07",  // 0x00
    "%08", "%09", "%0A", "%0B", "%0C", "%0D", "%0E", "%0F",  // 0x08
    "%10", "%11", "%12", "%13", "%14", "%15", "%16", "%17",  // 0x10
    "%18", "%19", "%1A", "%1B", "%1C", "%1D", "%1E", "%1F",  // 0x18
    "%20", "!",   "%22", "%23", "$",   "%25", "%26", "'",    // 0x20
    "(",   ")",   "*",   "%2B", ",",   "-",   ".",   "/",    // 0x28
    "0",   "1",   "2",   "3",   "4",   "5",   "6",   "7",    // 0x30
    "8",   "9",   ":",   ";",   "%3C", "%3D", "%3E", "%3F",  // 0x38
    "@",   "A",   "B",   "C",   "D",   "E",   "F",   "G",    // 0x40
    "H",   "I",   "J",   "K",   "L",   "M",   "N",   "O",    // 0x48
    "P",   "Q",   "R",   "S",   "T",   "U",   "V",   "W",    // 0x50
    "X",   "Y",   "Z",   "%5B", "%5C", "%5D", "%5E", "_",    // 0x58
    "%60", "a",   "b",   "c",   "d",   "e",   "f",   "g",    // 0x60
    "h",   "i",   "j",   "k",   "l",   "m",   "n",   "o",    // 0x68
    "p",   "q",   "r",   "s",   "t",   "u",   "v",   "w",    // 0x70
    "x",   "y",   "z",   "%7B", "%7C", "%7D", "~",   "%7F",  // 0x78
};

TEST(URLQuoting, EveryASCIIByte) {
    for (int b = 0; b < 128; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(ZV_stringByURLQuoting(one), kQuotedASCII[b]) << "byte " << b;
    }
}

TEST(URLQuoting, ExtraSetOnlyAddsToTheBase) {
    // Without extras, the reserved characters that the default escapes stay in clear.
    EXPECT_EQ(ZV_stringByURLQuotingWithCharactersToEscape("a?b&c+d=e", ""), "a?b&c+d=e");
    EXPECT_EQ(ZV_stringByURLQuotingWithCharactersToEscape("/_principals/u@o", "@"), "/_principals/u%40o");
    // "%" and "#" are escaped whatever the extra set.
    EXPECT_EQ(ZV_stringByURLQuotingWithCharactersToEscape("100%#1", ""), "100%25%231");
}

TEST(URLQuoting, NonASCIIAsUTF8Bytes) {
    EXPECT_EQ(ZV_stringByURLQuoting("/Fotos/M\xC3\xBCnchen 1.jpg"), "/Fotos/M%C3%BCnchen%201.jpg");
}

TEST(URLQuoting, CallerMarkersStayEscaped) {
    // A name that happens to hold the service's markers is a name: nothing is put back in clear.
    EXPECT_EQ(ZV_stringByURLQuoting("/a?wsc=1/b$transform=x"), "/a%3Fwsc%3D1/b$transform%3Dx");
    EXPECT_EQ(ZV_stringByURLQuoting("/a%3Fwsc%3D"), "/a%253Fwsc%253D");
}

TEST(URLUnquoting, DecodesOrKeepsText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a%20b/%C3%BC", "/a b/\xC3\xBC"},
        {"%3f%3D", "?="},
        {"plain", "plain"},
        {"/bad%FF", "/bad%FF"},      // not UTF-8
        {"/bad%C3", "/bad%C3"},      // cut sequence
        {"/bad%G1", "/bad%G1"},      // not an escape
        {"/end%2", "/end%2"},        // cut escape
        {"/end%", "/end%"},
        {"%C0%AF", "%C0%AF"},        // overlong "/"
        {"%ED%A0%80", "%ED%A0%80"},  // surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(ZV_stringByURLUnquoting(c.in), c.out) << c.in;
}

TEST(URLQuoting, RoundTrip) {
    const std::string name = "/Docs/a&b+c=d?e f%g#h\xE2\x82\xAC";
    EXPECT_EQ(ZV_stringByURLUnquoting(ZV_stringByURLQuoting(name)), name);
}

TEST(XMLQuoting, FourSpecialsOnly) {
    EXPECT_EQ(ZV_stringByXMLQuoting("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;'d'");
    EXPECT_EQ(ZV_stringByXMLQuoting("&amp;"), "&amp;amp;");
    EXPECT_EQ(ZV_stringByXMLQuoting(""), "");
}

TEST(PathHelpers, TrailingSlashAndUserName) {
    EXPECT_EQ(ZV__ensureTrailingSlash(std::nullopt), "/");
    EXPECT_EQ(ZV__ensureTrailingSlash(std::string()), "/");
    EXPECT_EQ(ZV__ensureTrailingSlash(std::string("/a/")), "/a/");
    EXPECT_EQ(ZV__ensureTrailingSlash(std::string("/a")), "/a/");

    EXPECT_EQ(ZV__removeUserName(std::nullopt), std::nullopt);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/member/a/b", "/a/b"}, {"member/a", "/a"}, {"/member", "/member"},
        {"member", "member"},    {"/", "/"},         {"", ""},
        {"/member/", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZV__removeUserName(std::string(c.in)), std::string(c.out)) << c.in;
}

TEST(URLConstruction, PortTable) {
    struct Case {
        const char* scheme;
        uint32_t port;
        const char* uri;  // nullptr: none
        const char* expected;
    } cases[] = {
        {"http", 0, "/a", "http://h.example/a"},
        {"http", 80, "/a", "http://h.example/a"},
        {"http", 443, "/a", "http://h.example:443/a"},
        {"http", 8080, "/a", "http://h.example:8080/a"},
        {"https", 0, "/a", "https://h.example/a"},
        {"https", 443, "/a", "https://h.example/a"},
        {"https", 80, "/a", "https://h.example:80/a"},
        {"https", 8443, "/a", "https://h.example:8443/a"},
        {"ftp", 0, "/a", "ftp://h.example/a"},
        {"ftp", 21, "/a", "ftp://h.example:21/a"},
        {"ftp", 80, "/a", "ftp://h.example:80/a"},
        {"http", 0, nullptr, "http://h.example/"},
        {"http", 8080, nullptr, "http://h.example:8080/"},
        {"https", 443, nullptr, "https://h.example/"},
    };
    for (const Case& c : cases) {
        const auto uri = c.uri ? std::optional<std::string>(c.uri) : std::nullopt;
        const auto url = ZV_URLWithScheme(c.scheme, "h.example", c.port, uri);
        ASSERT_NE(url, nullptr) << c.expected;
        EXPECT_EQ(url->absoluteString(), c.expected);
    }
    EXPECT_EQ(ZV_classicPortForScheme("http"), 80u);
    EXPECT_EQ(ZV_classicPortForScheme("https"), 443u);
    EXPECT_EQ(ZV_classicPortForScheme("HTTPS"), 0u);
    EXPECT_EQ(ZV_classicPortForScheme("ftp"), 0u);
}

TEST(URLConstruction, BracketedHostAndBadPort) {
    const auto url = ZV_URLWithScheme("http", "[::1]", 8080, std::string("/x"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->host(), "::1");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(ZV_URLWithScheme("http", "h", 70000, std::string("/")), nullptr);
}

TEST(DirtyString, TrimsAndEscapesBlanks) {
    const auto url = ZV_URLWithDirtyString("\n  http://h.example/a b/c d  \r\n");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->absoluteString(), "http://h.example/a%20b/c%20d");
    const auto relative = ZV_URLWithDirtyString("/only/a path");
    ASSERT_NE(relative, nullptr);
    EXPECT_FALSE(relative->isAbsolute());
    EXPECT_EQ(relative->rawPath(), "/only/a%20path");
    EXPECT_EQ(ZV_URLWithDirtyString("http://h/\x01"), nullptr);
}

TEST(URI, PathAsWrittenOrQuotedWithQuery) {
    auto url = ZV_URLWithDirtyString("http://h/a%20b/c");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(ZV_uri(*url), "/a%20b/c");
    url = ZV_URLWithDirtyString("http://h/a%20b/c%3D?x=1&y=2");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(ZV_uri(*url), "/a%20b/c%3D?x=1&y=2");
    url = ZV_URLWithDirtyString("http://h");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(ZV_uri(*url), std::nullopt);
}

TEST(UserName, InsertReplaceDrop) {
    const qk::URLRef plain = ZV_URLWithDirtyString("https://h.example:8443/p/q?x=1");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(ZV_URLWithoutUsername(plain), plain);  // no user: the same object
    EXPECT_EQ(ZV_URLWithoutPassword(plain), plain);

    auto named = ZV_URLWithUsername(plain, std::string("a@b:c/d?e|f"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->absoluteString(), "https://a%40b%3Ac%2Fd%3Fe%7Cf@h.example:8443/p/q?x=1");
    EXPECT_EQ(named->user(), "a@b:c/d?e|f");

    EXPECT_EQ(ZV_URLWithUsername(plain, std::nullopt), plain);
    EXPECT_EQ(ZV_URLWithUsername(plain, std::string()), plain);

    const qk::URLRef withPassword = ZV_URLWithDirtyString("http://u:secret@h.example/p#frag");
    ASSERT_NE(withPassword, nullptr);
    const auto noUser = ZV_URLWithoutUsername(withPassword);
    ASSERT_NE(noUser, nullptr);
    EXPECT_EQ(noUser->absoluteString(), "http://h.example/p");
    const auto noPassword = ZV_URLWithoutPassword(withPassword);
    ASSERT_NE(noPassword, nullptr);
    EXPECT_EQ(noPassword->absoluteString(), "http://u@h.example/p");
    EXPECT_EQ(noPassword->password(), std::nullopt);

    // A user already present is replaced, not doubled.
    const auto renamed = ZV_URLWithUsername(withPassword, std::string("v"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->absoluteString(), "http://v@h.example/p");

    // An IPv6 host keeps its brackets when the URL is rebuilt.
    const auto v6 = ZV_URLWithoutUsername(ZV_URLWithDirtyString("http://u@[::1]:81/p"));
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->absoluteString(), "http://[::1]:81/p");
}

TEST(MimeAnalysis, TypesAndCharset) {
    qk::Dictionary info = ZV_mimeAnalysis("text/html; charset=\"ISO-8859-1\"; q=1");
    EXPECT_EQ(info.get(ZV_DAVMimeTypeMajorInfo), qk::Value("text"));
    EXPECT_EQ(info.get(ZV_DAVMimeTypeMinorInfo), qk::Value("html"));
    EXPECT_EQ(info.get(ZV_DAVMimeTypeInfo), qk::Value("text/html"));
    ASSERT_NE(info.find(ZV_DAVStringEncodingInfo), nullptr);
    EXPECT_EQ(info.get(ZV_DAVStringEncodingInfo).integerIf(), int64_t(ZV_kStringEncodingISOLatin1));

    info = ZV_mimeAnalysis(" application/xml ;CHARSET=utf-8");
    EXPECT_EQ(info.get(ZV_DAVMimeTypeInfo), qk::Value("application/xml"));
    EXPECT_EQ(info.get(ZV_DAVStringEncodingInfo).integerIf(), int64_t(ZV_kStringEncodingUTF8));

    info = ZV_mimeAnalysis("text");
    EXPECT_EQ(info.get(ZV_DAVMimeTypeMajorInfo), qk::Value("text"));
    EXPECT_FALSE(ZV_hasKey(info, ZV_DAVMimeTypeMinorInfo));
    EXPECT_FALSE(ZV_hasKey(info, ZV_DAVMimeTypeInfo));

    info = ZV_mimeAnalysis("text/plain; charset=no-such-set");
    EXPECT_FALSE(ZV_hasKey(info, ZV_DAVStringEncodingInfo));
}

TEST(Encodings, NamesAndConversions) {
    EXPECT_EQ(ZV_encodingForIANACharSetName("utf-8"), ZV_kStringEncodingUTF8);
    EXPECT_EQ(ZV_encodingForIANACharSetName("Latin1"), ZV_kStringEncodingISOLatin1);
    EXPECT_EQ(ZV_encodingForIANACharSetName("us-ascii"), ZV_kStringEncodingASCII);
    EXPECT_EQ(ZV_encodingForIANACharSetName("bogus"), ZV_kStringEncodingInvalid);
    EXPECT_EQ(ZV_IANACharSetNameFromEncoding(ZV_kStringEncodingUTF8), "UTF-8");
    EXPECT_EQ(ZV_IANACharSetNameFromEncoding(12345), std::nullopt);

    EXPECT_EQ(ZV_dataUsingEncoding("M\xC3\xBC", ZV_kStringEncodingISOLatin1), std::string("M\xFC"));
    EXPECT_EQ(ZV_dataUsingEncoding("\xE2\x82\xAC", ZV_kStringEncodingISOLatin1), std::nullopt);
    EXPECT_EQ(ZV_dataUsingEncoding("\xFF", ZV_kStringEncodingUTF8), std::nullopt);
    EXPECT_EQ(ZV_stringWithBytesInEncoding("M\xFC", ZV_kStringEncodingISOLatin1), std::string("M\xC3\xBC"));
    EXPECT_EQ(ZV_stringWithBytesInEncoding(std::string("\x00\x41", 2), ZV_encodingForIANACharSetName("UTF-16BE")),
              std::string("A"));
    // A long text crosses the converter's buffer boundary.
    const std::string many(10000, 'x');
    EXPECT_EQ(ZV_dataUsingEncoding(many, ZV_kStringEncodingASCII), many);
}

TEST(ContainsString, EmptyNeverOccurs) {
    EXPECT_TRUE(containsString("Hello World", "lo W"));
    EXPECT_FALSE(containsString("Hello World", "world"));
    EXPECT_TRUE(containsString("Hello World", "world", ZV_kStringCompareCaseInsensitive));
    EXPECT_FALSE(containsString("Hello", ""));
    EXPECT_FALSE(containsString("", ""));
    EXPECT_FALSE(containsString("ab", "abc"));
}

}  // namespace
