// The service's request kinds: the headers each one sets when it is made (byte ranges, If
// forms, Timeout, Destination, the property header), the programming errors they throw, the
// status tables against a peer that answers any status, and the bytes that reach the wire.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVSession.h"
#include "platform/Exception.h"
#include "requests/QDDAVPost.h"
#include "requests/QDDAVRequests.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVConfig.h"
#include "support/RequestOutcome.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"
#include "tests/dav/DAVRequestTestSupport.h"

using namespace qk::test;

namespace {

using qk::test::dataOf;

namespace fs = std::filesystem;

// Has the form of a WebDAV lock token, but the tests here only compare it as text; no server
// issued it.
const std::string kGoodToken = "opaquelocktoken:1234";
// The three carry a CR LF, a bare LF and a NUL. The last one needs its explicit length of 6,
// because a std::string built from the literal alone would stop at the NUL and hold just "tok",
// which is a valid token.
const std::string kBadTokens[] = {"opaquelocktoken:a\r\nX-Evil: 1", "opaquelocktoken:a\nb", std::string("tok\0en", 6)};

// The tests that use this session look at requests as they are made and do not dispatch them, so
// the host is not contacted.
ZV_DAVSessionRef hostSession(const std::string& scheme = "http", const std::string& host = "files.example.org",
                             int port = 80) {
    return ZV_DAVSession::initWithScheme(scheme, host, port);
}

// stringFor returns a pointer into the dictionary, so the dictionary is held in a local and the
// text is copied out before it goes away. A null request reads like one without the header, which
// lets a failed construction show up as a plain mismatch where a value is expected.
std::optional<std::string> header(const ZV_DAVRequestRef& request, const char* name) {
    if (!request) return std::nullopt;
    const qk::Dictionary headers = request->requestHeaders();
    if (const std::string* value = headers.stringFor(name)) return *value;
    return std::nullopt;
}

// The reason of the invalid-argument failure the call throws; nullopt when it throws none.
std::optional<std::string> invalidArgumentOf(const std::function<void()>& call) {
    // Only the invalid-argument failure is turned into a value. Another exception passes through
    // and fails the test, so it cannot be mistaken for the expected one.
    try {
        call();
    } catch (const qk::InvalidArgumentException& failure) {
        return failure.reason();
    }
    return std::nullopt;
}

// --- Byte ranges -------------------------------------------------------------------------------

TEST(QDDAVRequests, GetSendsTheInclusiveRangeAsUnsigned64BitOffsets) {
    struct Case {
        bool include;
        uint64_t start, end;
        std::optional<std::string> range;
    };
    // The third case straddles the 32-bit limit: 4294967295 still fits in 32 bits and 4294967305
    // does not. In the fourth, an offset printed as signed would come out as -1. The last has its
    // end before its start and still succeeds, because the flag is false.
    const uint64_t k4GiB = 1ull << 32;
    const Case cases[] = {
        {true, 0, 0, "bytes=0-0"},
        {true, 5, 9, "bytes=5-9"},
        {true, k4GiB - 1, k4GiB + 9, "bytes=4294967295-4294967305"},
        {true, UINT64_MAX, UINT64_MAX, "bytes=18446744073709551615-18446744073709551615"},
        {false, 10, 9, std::nullopt},  // no range asked for: the bounds are not looked at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        auto get = ZV_QDDAVGet::getRequestWithSession(hostSession(), "/member/f", std::nullopt, c.include, c.start,
                                                      c.end, std::nullopt);
        ASSERT_NE(get, nullptr);
        // The range is already among the headers when the request is made, so a dispatch is not
        // needed to see it.
        EXPECT_EQ(header(get, ZV_DAVRangeHeader), c.range);
        EXPECT_EQ(get->method(), "GET");
    }
}

TEST(QDDAVRequests, PutSendsTheContentRangeWithAnUnknownTotal) {
    const uint64_t k4GiB = 1ull << 32;
    struct Case {
        bool include;
        uint64_t start, end;
        std::optional<std::string> range;
    } const cases[] = {
        {true, 100, 199, "bytes 100-199/*"},
        {true, 7, 7, "bytes 7-7/*"},
        {true, k4GiB + 100, k4GiB + 199, "bytes 4294967396-4294967495/*"},
        {false, 100, 199, std::nullopt},
    };
    for (const auto& c : cases) {
        auto put = ZV_QDDAVPut::putRequestWithSession(hostSession(), dataOf("x"), "/member/f", c.include, c.start,
                                                      c.end, std::nullopt);
        ASSERT_NE(put, nullptr);
        // The body is the single byte "x" even for 100-199: the header is built from the bounds
        // alone and is not compared with the body's length. A caller has to keep the two in step.
        EXPECT_EQ(header(put, ZV_DAVContentRangeHeader), c.range) << c.start;
        EXPECT_EQ(put->requestBodyData()->toString(), "x");
    }
}

TEST(QDDAVRequests, ARangeEndingBeforeItsStartIsTheCallersError) {
    const uint64_t k4GiB = 1ull << 32;
    // The last two pairs catch narrowed or signed comparisons. Cut to 32 bits, 4294967296 and
    // 4294967295 become 0 and 4294967295 and look ordered; read as signed, UINT64_MAX becomes -1
    // and comes before 0.
    struct Case {
        uint64_t start, end;
    } const cases[] = {{10, 9}, {1, 0}, {k4GiB, k4GiB - 1}, {UINT64_MAX, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        // The reason is compared as a whole string, so a change to its wording has to be made here
        // too. GET and PUT each name their own session call in it.
        EXPECT_EQ(invalidArgumentOf([&] {
                      ZV_QDDAVGet::getRequestWithSession(hostSession(), "/member/f", std::nullopt, true, c.start,
                                                         c.end, std::nullopt);
                  }),
                  "-[QDKovraSession getDataAtPath:ifModifiedSince:withByteRange: rangeEnd is before rangeStart");
        EXPECT_EQ(invalidArgumentOf([&] {
                      ZV_QDDAVPut::putRequestWithSession(hostSession(), dataOf("x"), "/member/f", true, c.start,
                                                         c.end, std::nullopt);
                  }),
                  "-[QDKovraSession putData:toPath:withByteRange: rangeEnd is before rangeStart");
    }
}

TEST(QDDAVRequests, ARefusedRangeLeavesNoDownloadFileBehind) {
    TempFolder dir("qk-qdget-range");
    const std::string dest = dir.path + "/out.bin";
    // The range is wrong and a destination is given at once. The refused call must leave the path
    // free, since a file left there would cost the next download to it its reader.
    EXPECT_TRUE(invalidArgumentOf([&] {
        ZV_QDDAVGet::getRequestWithSession(hostSession(), "/member/f", std::nullopt, true, 10, 9, dest);
    }));
    EXPECT_FALSE(fs::exists(dest));
}

// --- GET's reader and conditional header ---------------------------------------------------------

TEST(QDDAVRequests, GetKeepsTheDownloadReaderAndSendsItsOptionalHeaders) {
    TempFolder dir("qk-qdget-reader");
    const std::string dest = dir.path + "/out.bin";
    const std::string date = "Tue, 29 Dec 2026 10:00:00 GMT";
    auto get = ZV_QDDAVGet::getRequestWithSession(hostSession(), "/member/f", date, true, 5, 9, dest);
    ASSERT_NE(get, nullptr);
    EXPECT_TRUE(get->readerInitialized());
    ASSERT_NE(get->downloadReader(), nullptr);
    // The request files its reader under the key where the dispatch looks for one to take the
    // body, and it has to be the same object that downloadReader hands out, or the bytes would go
    // elsewhere.
    EXPECT_EQ(get->readerForKey<ZV__QDDAVGetToFileReader>(ZV__ZVDAVDataReaderInfo), get->downloadReader());
    EXPECT_EQ(header(get, ZV_DAVIfModifiedSinceHeader), date);
    EXPECT_EQ(header(get, ZV_DAVRangeHeader), "bytes=5-9");

    // A copy for a retry writes into the same reader.
    auto copy = std::dynamic_pointer_cast<ZV_QDDAVGet>(get->clone());
    ASSERT_NE(copy, nullptr);
    // The pointers are equal, so the clone shares the reader instead of opening its own. It has
    // to: the destination already exists by now, and a new reader for it would be turned down.
    EXPECT_EQ(copy->downloadReader(), get->downloadReader());
    EXPECT_TRUE(copy->readerInitialized());

    // The destination is now taken: a second download there has no reader and sends plain.
    auto second = ZV_QDDAVGet::getRequestWithSession(hostSession(), "/member/f", date, true, 5, 9, dest);
    // Making the first request took the destination, although nothing has been sent. The second
    // one is still returned, but without a reader, date or range, so a caller has to check
    // readerInitialized before dispatching it.
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->readerInitialized());
    EXPECT_EQ(second->downloadReader(), nullptr);
    EXPECT_EQ(header(second, ZV_DAVIfModifiedSinceHeader), std::nullopt);
    EXPECT_EQ(header(second, ZV_DAVRangeHeader), std::nullopt);

    auto plain = ZV_QDDAVGet::getRequestWithSession(hostSession(), "/member/f", std::nullopt, false, 0, 0,
                                                    std::nullopt);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->readerInitialized());
    // Without a destination there is still a reader, and it collects the body in a temporary file.
    EXPECT_TRUE(plain->downloadReader()->_useTempFile());
    EXPECT_EQ(header(plain, ZV_DAVIfModifiedSinceHeader), std::nullopt);
}

TEST(QDDAVRequests, GetOfAnEscapedURIKeepsItsEscapes) {
    // The URI is taken as already escaped. Escaping it again would turn %20 into %2520, and
    // decoding it first would turn %2F into a slash and so name another resource.
    auto get = ZV_QDDAVGet::getRequestWithSessionEscapedURI(hostSession(), "/member/a%20b%2Fc");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->uri(), "/member/a%20b%2Fc");
    EXPECT_TRUE(get->readerInitialized());
    // A null session gives a null request here and does not throw.
    EXPECT_EQ(ZV_QDDAVGet::getRequestWithSessionEscapedURI(nullptr, "/x"), nullptr);
}

// --- Lock tokens -------------------------------------------------------------------------------

TEST(QDDAVRequests, TheIfHeaderTakesTheSourceTokenFirst) {
    // Each token stands in its own pair of parentheses, with no space between the lists, and a
    // token that is not given leaves its list out. With neither there is no If header at all, not
    // an empty one.
    struct Case {
        std::optional<std::string> source, destination, expected;
    } const cases[] = {
        {"s-token", "d-token", "(<s-token>)(<d-token>)"},
        {std::nullopt, "d-token", "(<d-token>)"},
        {"s-token", std::nullopt, "(<s-token>)"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // The four kinds that touch two resources have to build the same header from the same tokens,
    // so they share one table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.value_or("no If"));
        auto s = hostSession();
        EXPECT_EQ(header(ZV_QDDAVMove::moveRequestWithSession(s, "/m/a", "/m/b", c.source, c.destination),
                         ZV_DAVIfHeader),
                  c.expected);
        EXPECT_EQ(header(ZV_QDDAVPutFrom::initPutFromWithSession(s, "/m/a", "/m/b", c.source, c.destination),
                         ZV_DAVIfHeader),
                  c.expected);
        EXPECT_EQ(header(ZV_QDUnzipRequest::initWithSession(s, "/m/a.zip", "/m", c.source, c.destination),
                         ZV_DAVIfHeader),
                  c.expected);
        EXPECT_EQ(header(ZV_QDOverlayRequest::initWithSession(s, "/m/a", "/m/b", c.source, c.destination),
                         ZV_DAVIfHeader),
                  c.expected);
    }
}

TEST(QDDAVRequests, OneTokenKindsSendItInTheOneTokenForm) {
    auto s = hostSession();
    // The token goes in angle brackets inside parentheses, which is the form If requires for a
    // state token. The LOCK refresh below uses it too, while UNLOCK does not.
    const std::string expected = "(<" + kGoodToken + ">)";
    EXPECT_EQ(header(ZV_QDDAVDelete::deleteRequestWithSession(s, "/m/a", kGoodToken), ZV_DAVIfHeader), expected);
    EXPECT_EQ(header(ZV_QDDAVMkcol::mkcolRequestWithSession(s, "/m/a", kGoodToken), ZV_DAVIfHeader), expected);
    EXPECT_EQ(header(ZV_QDDAVMkpath::mkpathRequestWithSession(s, "/m/a", kGoodToken), ZV_DAVIfHeader), expected);
    EXPECT_EQ(header(ZV_QDDAVCopy::copyRequestWithSession(s, "/m/a", "/m/b", kGoodToken), ZV_DAVIfHeader), expected);
    EXPECT_EQ(header(ZV_QDDAVPut::putRequestWithSession(s, dataOf("x"), "/m/a", false, 0, 0, kGoodToken),
                     ZV_DAVIfHeader),
              expected);
    // Without a token the header is absent, so the request is open to a 423 if the resource turns
    // out to be locked.
    EXPECT_EQ(header(ZV_QDDAVDelete::deleteRequestWithSession(s, "/m/a", std::nullopt), ZV_DAVIfHeader), std::nullopt);
}

// A token that would end its header line is never sent: the kind is not made at all.
TEST(QDDAVRequests, AKindGivenATokenWithALineBreakOrNulIsNotMade) {
    auto s = hostSession();
    // These values reach a header line, where a line break would start a header of the token's own
    // choosing. The refusal is a null return and not an exception, unlike the one for a reversed
    // range, so callers have to check for null.
    for (const auto& bad : kBadTokens) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ZV_QDDAVDelete::deleteRequestWithSession(s, "/m/a", bad), nullptr);
        EXPECT_EQ(ZV_QDDAVMkcol::mkcolRequestWithSession(s, "/m/a", bad), nullptr);
        EXPECT_EQ(ZV_QDDAVMkpath::mkpathRequestWithSession(s, "/m/a", bad), nullptr);
        EXPECT_EQ(ZV_QDDAVCopy::copyRequestWithSession(s, "/m/a", "/m/b", bad), nullptr);
        EXPECT_EQ(ZV_QDDAVPut::putRequestWithSession(s, dataOf("x"), "/m/a", false, 0, 0, bad), nullptr);
        EXPECT_EQ(ZV_QDDAVUnlock::unlockRequestWithSession(s, "/m/a", bad), nullptr);
        EXPECT_EQ(ZV_QDDAVLock::relockRequestWithSession(s, "/m/a", bad, 600), nullptr);
        // The two-token kinds, the bad token in either place and alone.
        using Tokens = std::pair<std::optional<std::string>, std::optional<std::string>>;
        // A good token in one place does not make up for a bad one in the other: each pair has to
        // be refused as a whole, and the request is not made with the good token alone.
        const Tokens pairs[] = {{bad, kGoodToken}, {kGoodToken, bad}, {bad, std::nullopt}, {std::nullopt, bad}};
        for (const auto& [first, second] : pairs) {
            EXPECT_EQ(ZV_QDDAVMove::moveRequestWithSession(s, "/m/a", "/m/b", first, second), nullptr);
            EXPECT_EQ(ZV_QDDAVPutFrom::initPutFromWithSession(s, "/m/a", "/m/b", first, second), nullptr);
            EXPECT_EQ(ZV_QDUnzipRequest::initWithSession(s, "/m/a.zip", "/m", first, second), nullptr);
            EXPECT_EQ(ZV_QDOverlayRequest::initWithSession(s, "/m/a", "/m/b", first, second), nullptr);
        }
    }
}

// --- Lock and unlock ---------------------------------------------------------------------------

TEST(QDDAVRequests, LockAsksForTheDurationInWholeSeconds) {
    struct Case {
        double duration;
        const char* timeout;
    } const cases[] = {{1800.4, "Second-1800"}, {600.0, "Second-600"}, {0.0, "Second-0"}, {59.6, "Second-60"}};
    for (const auto& c : cases) {
        auto lock = ZV_QDDAVLock::lockRequestWithSession(hostSession(), "/m/a", c.duration, std::string("me"));
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(header(lock, ZV_DAVTimeoutHeader), c.timeout);
        // lockDuration keeps the value as given, so 1800.4 stays 1800.4 here while the header says
        // 1800.
        EXPECT_EQ(lock->lockDuration(), c.duration);
        EXPECT_EQ(lock->method(), "LOCK");
        // The owner's name is put into the lock body inside an href element.
        EXPECT_NE(lock->requestBodyData()->toString().find("<D:href>me</D:href>"), std::string::npos);
        // A fresh lock has no reader of its own under this key, while a refresh does, as checked
        // below. Code that looks for the raw answer under the key has to allow for null.
        EXPECT_EQ(lock->readerForKey(ZV__ZVDAVDataReaderInfo), nullptr);

        // A refresh names the lock by its token in If, so the token is required here, and the new
        // duration goes through the same rounding.
        auto relock = ZV_QDDAVLock::relockRequestWithSession(hostSession(), "/m/a", kGoodToken, c.duration);
        ASSERT_NE(relock, nullptr);
        EXPECT_EQ(header(relock, ZV_DAVTimeoutHeader), c.timeout);
        EXPECT_EQ(header(relock, ZV_DAVIfHeader), "(<" + kGoodToken + ">)");
        EXPECT_NE(relock->readerForKey(ZV__ZVDAVDataReaderInfo), nullptr);
        EXPECT_NE(relock->lockBodyReader(), nullptr);

        auto copy = std::dynamic_pointer_cast<ZV_QDDAVLock>(relock->clone());
        // The clone has to carry both the unrounded duration and the header made from it, so that
        // a retry asks for the same time.
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->lockDuration(), c.duration);
        EXPECT_EQ(header(copy, ZV_DAVTimeoutHeader), c.timeout);
    }
    auto unlock = ZV_QDDAVUnlock::unlockRequestWithSession(hostSession(), "/m/a", kGoodToken);
    ASSERT_NE(unlock, nullptr);
    // Lock-Token takes the token in angle brackets without the parentheses of If.
    EXPECT_EQ(header(unlock, ZV_DAVLockTokenHeader), "<" + kGoodToken + ">");
}

// --- Destination -------------------------------------------------------------------------------

// The server compares Destination with its own scheme, host and port: it names the session's.
TEST(QDDAVRequests, MoveAndCopyNameTheSessionsOwnOriginInDestination) {
    struct Case {
        const char* scheme;
        const char* host;
        int port;
        const char* destination;
        const char* expected;
    } const cases[] = {
        {"http", "files.example.org", 80, "/member/b", "http://files.example.org/member/b"},
        {"http", "files.example.org", 8080, "/member/b", "http://files.example.org:8080/member/b"},
        {"https", "files.example.org", 443, "/member/b", "https://files.example.org/member/b"},
        {"https", "127.0.0.1", 8443, "/member/b", "https://127.0.0.1:8443/member/b"},
        {"https", "::1", 8443, "/member/b", "https://[::1]:8443/member/b"},
        {"http", "h", 80, "/member/a b/100%#?.txt", "http://h/member/a%20b/100%25%23%3F.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The origin comes from the session alone; the caller passes just an unescaped path.
        auto s = ZV_DAVSession::initWithScheme(c.scheme, c.host, c.port);
        EXPECT_EQ(header(ZV_QDDAVMove::moveRequestWithSession(s, "/member/a", std::string(c.destination), std::nullopt,
                                                              std::nullopt),
                         ZV_ZVDestinationHeader),
                  c.expected);
        EXPECT_EQ(header(ZV_QDDAVCopy::copyRequestWithSession(s, "/member/a", std::string(c.destination), std::nullopt),
                         ZV_ZVDestinationHeader),
                  c.expected);
    }
}

TEST(QDDAVRequests, ASessionWithoutHostNamesTheSecureStorageHost) {
    // The expected origin is worked out from the configuration rather than written down, so the
    // test holds for whichever storage host is configured.
    auto secure = ZV_ZVConfig::sharedInstance()->_secureKovraURL();
    ASSERT_NE(secure, nullptr);
    std::string origin = secure->scheme() + "://" + secure->host();
    const uint32_t port = secure->port().value_or(0);
    // Follows the rule of the table above: an unset port counts as 0 and adds nothing, and neither
    // does the classic port of the scheme.
    if (port != 0 && port != ZV_classicPortForScheme(secure->scheme())) origin += ":" + std::to_string(port);
    auto s = ZV_DAVSession::initWithScheme(std::nullopt, std::nullopt, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(header(ZV_QDDAVMove::moveRequestWithSession(s, "/m/a", std::string("/m/b c"), std::nullopt, std::nullopt),
                     ZV_ZVDestinationHeader),
              origin + "/m/b%20c");
}

TEST(QDDAVRequests, TwoPathKindsNeedTheirSecondPath) {
    auto s = hostSession();
    // A missing second path is answered with null, like a bad token, and the last line shows the
    // same for a missing session.
    EXPECT_EQ(ZV_QDDAVMove::moveRequestWithSession(s, "/m/a", std::nullopt, std::nullopt, std::nullopt), nullptr);
    EXPECT_EQ(ZV_QDDAVCopy::copyRequestWithSession(s, "/m/a", std::nullopt, std::nullopt), nullptr);
    EXPECT_EQ(ZV_QDOverlayRequest::initWithSession(s, "/m/a", std::nullopt, std::nullopt, std::nullopt), nullptr);
    EXPECT_EQ(ZV_QDDAVMove::moveRequestWithSession(nullptr, "/m/a", "/m/b", std::nullopt, std::nullopt), nullptr);
}

TEST(QDDAVRequests, ExtensionMethodsCarryTheirPathHeaders) {
    auto s = hostSession();
    // Unlike MOVE and COPY, this kind puts no scheme or host in Destination. Both paths are passed
    // unescaped and are escaped in the URI and in the header alike.
    auto unzip = ZV_QDUnzipRequest::initWithSession(s, "/m/x y/a.zip", "/m/x y", std::nullopt, std::nullopt);
    ASSERT_NE(unzip, nullptr);
    EXPECT_EQ(unzip->method(), "QDUNZIP");
    EXPECT_EQ(unzip->uri(), "/m/x%20y/a.zip");
    EXPECT_EQ(header(unzip, ZV_ZVDestinationHeader), "/m/x%20y");  // the path alone
    EXPECT_EQ(header(unzip, ZV_ZVXUnzipApplyMetaHeader), "T");
    EXPECT_TRUE(unzip->doIncludeMethodHeader());

    // Addressed to the source, with the target in a header. QDPUTFROM below is the other way
    // round: it is addressed to the destination and names its source in a header.
    auto overlay = ZV_QDOverlayRequest::initWithSession(s, "/m/s", "/m/t 1", std::nullopt, std::nullopt);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->method(), "QDOVERLAY");
    EXPECT_EQ(overlay->uri(), "/m/s");
    EXPECT_EQ(header(overlay, ZV_ZVXTargetHrefHeader), "/m/t%201");
    EXPECT_TRUE(overlay->doIncludeMethodHeader());

    auto putFrom = ZV_QDDAVPutFrom::initPutFromWithSession(s, "/m/s 1", "/m/d", std::nullopt, std::nullopt);
    ASSERT_NE(putFrom, nullptr);
    EXPECT_EQ(putFrom->method(), "QDPUTFROM");
    EXPECT_EQ(putFrom->uri(), "/m/d");  // sent to the destination
    EXPECT_EQ(header(putFrom, ZV_ZVXSourceHrefHeader), "/m/s%201");
    EXPECT_TRUE(putFrom->doIncludeMethodHeader());

    // method() keeps the extension's name. Because doIncludeMethodHeader is true, the request goes
    // out as a POST that carries the name in X-Webdav-Method, as the wire test below shows.
    auto mkpath = ZV_QDDAVMkpath::mkpathRequestWithSession(s, "/m/a/b", std::nullopt);
    ASSERT_NE(mkpath, nullptr);
    EXPECT_EQ(mkpath->method(), "QDMKPATH");
    EXPECT_TRUE(mkpath->doIncludeMethodHeader());

    auto head = ZV_QDDAVHead::headRequestWithSession(s, "/m/a");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->method(), "HEAD");
}

// --- QDCREATE properties -----------------------------------------------------------------------

TEST(QDDAVRequests, CreateSendsItsStringPropertiesPercentEncoded) {
    struct Case {
        const char* name;
        std::optional<qk::Dictionary> props;
        std::optional<std::string> expected;
    };
    // A plain + parts a name from its value and a plain ^ parts the pairs, so both are escaped
    // inside them: "z+key" with "a^b" becomes "z%2Bkey+a%5Eb". A space is therefore %20 and not +.
    // Escaping works on bytes, so the two UTF-8 bytes of the accented letter give %C3%A9, and the
    // pairs keep the dictionary's order, z before a.
    const Case cases[] = {
        {"one", qk::Dictionary{{"title", "Holiday"}}, "title+Holiday"},
        {"order kept, separators escaped",
         qk::Dictionary{{"z+key", "a^b"}, {"a key", "caf\xC3\xA9 100%"}},
         "z%2Bkey+a%5Eb^a%20key+caf%C3%A9%20100%25"},
        {"unreserved stay", qk::Dictionary{{"A-z.0_9~", "-._~"}}, "A-z.0_9~+-._~"},
        {"line breaks escaped", qk::Dictionary{{"k", "a\r\nX-Evil: 1"}}, "k+a%0D%0AX-Evil%3A%201"},
        {"non-strings skipped", qk::Dictionary{{"n", 5}, {"s", "v/w"}, {"b", true}}, "s+v%2Fw"},
        {"no strings", qk::Dictionary{{"n", 5}}, std::nullopt},
        {"empty", qk::Dictionary{}, std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto create = ZV_QDDAVCreate::qdCreateRequestWithSession(hostSession(), dataOf("body"), c.props, "/m/f");
        ASSERT_NE(create, nullptr);
        // When no string property remains, the header is left out altogether. That holds for a
        // dictionary of numbers, an empty one and none at all.
        EXPECT_EQ(header(create, ZV_ZVXResourcePropertyHeader), c.expected);
        EXPECT_EQ(create->method(), "QDCREATE");
        EXPECT_TRUE(create->doIncludeMethodHeader());
        EXPECT_EQ(create->requestBodyData()->toString(), "body");
    }
    // Null data is accepted and stays null; it is not turned into an empty body.
    auto collection = ZV_QDDAVCreate::qdCreateRequestWithSession(hostSession(), nullptr, std::nullopt, "/m/c/");
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->requestBodyData(), nullptr);
}

// --- Local files -------------------------------------------------------------------------------

TEST(QDDAVRequests, ALocalFileThatCannotBeReadIsTheCallersError) {
    TempFolder dir("qk-qdfile");
    const std::string file = dir.path + "/up.bin";
    // The temporary stream closes the file at the end of the statement, so all ten bytes are on
    // disk before the requests below read it.
    std::ofstream(file, std::ios::binary) << "file bytes";

    auto put = ZV_QDDAVPut::putRequestWithSessionFile(hostSession(), file, "/m/up.bin", kGoodToken);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->requestBodyData()->length(), 10u);
    EXPECT_EQ(header(put, ZV_DAVIfHeader), "(<" + kGoodToken + ">)");
    // A whole-file PUT sends no Content-Range, so the server replaces the resource and does not
    // patch it.
    EXPECT_EQ(header(put, ZV_DAVContentRangeHeader), std::nullopt);
    auto create = ZV_QDDAVCreate::qdCreateRequestWithSessionFile(hostSession(), file,
                                                                 qk::Dictionary{{"k", "v"}}, "/m/up.bin");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->requestBodyData()->length(), 10u);
    EXPECT_EQ(header(create, ZV_ZVXResourcePropertyHeader), "k+v");

    // The second path is the folder itself: it exists but is no file to read, and it is refused
    // like the missing one. Both fail while the request is being made, before anything is sent.
    for (const std::string& bad : {dir.path + "/missing.bin", dir.path}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(invalidArgumentOf([&] { ZV_QDDAVPut::putRequestWithSessionFile(hostSession(), bad, "/m/x", {}); }),
                  "-[QDKovraSession putLocalFileAtPath:toPath:] path '" + bad + "' invalid");
        // The reason has the same shape as for PUT but names another call, so the message tells
        // which of the two was used.
        EXPECT_EQ(invalidArgumentOf([&] {
                      ZV_QDDAVCreate::qdCreateRequestWithSessionFile(hostSession(), bad, std::nullopt, "/m/x");
                  }),
                  "-[QDKovraSession _createLocalFileFromPath:atPath:] path '" + bad + "' invalid");
    }
}

// --- Status tables -----------------------------------------------------------------------------

std::unique_ptr<PeerProcess> startStatusPeer(PeerProcess::Outcome* outcome, std::string* why) {
    // The script takes no arguments: each request picks its answer through its query string, with
    // status= for the code, body= for a file in the peer's folder and key= to record what arrived.
    return startPythonPeer("status_peer.py", {}, outcome, why);
}

using Maker = std::function<ZV_DAVRequestRef(const ZV_DAVSessionRef&)>;

// make takes the session as an argument, because the peer's port is not known until the test has
// started it.
struct Kind {
    const char* name;
    Maker make;
};

// The order is the column order of the table below. A status added here needs a code at the same
// place in each row; the test checks the lengths, but it cannot notice two codes that are swapped.
const uint32_t kStatuses[] = {200, 201, 204, 207, 304, 400, 403, 404, 409, 423, 424, 500};

struct Row {
    Kind kind;
    std::vector<int32_t> codes;  // per kStatuses; 0: no error
};

// The table is built on the first call and kept, so the lambdas outlive this call. They capture
// none by copy, since a reference to that local would dangle once the function returns; kGoodToken
// has namespace scope and needs no capture.
const std::vector<Row>& statusRows() {
    const std::optional<std::string> none;
    // To read a row, take the status's column: "delete" has 30 under 207, because a multistatus
    // answer means that part of the tree failed, and "move" and "copy" do the same. Rows of zeros,
    // such as "mkpath", report no error for any status listed, so their callers have to look at
    // httpStatusCode. "head" turns 304 into 20 where "get" leaves it at 0.
    static const std::vector<Row> rows{
        //                                                   200 201 204 207 304 400 403 404 409 423 424 500
        {{"unlock", [](auto& s) { return ZV_QDDAVUnlock::unlockRequestWithSession(s, "/m/a", kGoodToken); }},
         {0, 0, 0, 0, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"delete", [=](auto& s) { return ZV_QDDAVDelete::deleteRequestWithSession(s, "/m/a", none); }},
         {0, 0, 0, 30, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"mkcol", [=](auto& s) { return ZV_QDDAVMkcol::mkcolRequestWithSession(s, "/m/a", none); }},
         {0, 0, 0, 0, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"mkpath", [=](auto& s) { return ZV_QDDAVMkpath::mkpathRequestWithSession(s, "/m/a", none); }},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{"move", [=](auto& s) { return ZV_QDDAVMove::moveRequestWithSession(s, "/m/a", "/m/b", none, none); }},
         {0, 0, 0, 30, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"copy", [=](auto& s) { return ZV_QDDAVCopy::copyRequestWithSession(s, "/m/a", "/m/b", none); }},
         {0, 0, 0, 30, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"head", [](auto& s) { return ZV_QDDAVHead::headRequestWithSession(s, "/m/a"); }},
         {0, 0, 0, 0, 20, 0, 11, 10, 0, 0, 0, 0}},
        {{"get",
          [=](auto& s) { return ZV_QDDAVGet::getRequestWithSession(s, "/m/a", none, false, 0, 0, none); }},
         {0, 0, 0, 0, 0, 0, 11, 10, 0, 0, 0, 0}},
        {{"create",
          [=](auto& s) { return ZV_QDDAVCreate::qdCreateRequestWithSession(s, dataOf("c"), std::nullopt, "/m/a"); }},
         {0, 0, 0, 0, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"put from",
          [=](auto& s) { return ZV_QDDAVPutFrom::initPutFromWithSession(s, "/m/a", "/m/b", none, none); }},
         {0, 0, 0, 0, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"put",
          [=](auto& s) { return ZV_QDDAVPut::putRequestWithSession(s, dataOf("p"), "/m/a", false, 0, 0, none); }},
         {0, 0, 0, 0, 0, 0, 11, 10, 14, 12, 0, 0}},
        {{"unzip", [=](auto& s) { return ZV_QDUnzipRequest::initWithSession(s, "/m/a.zip", "/m", none, none); }},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{"overlay",
          [=](auto& s) { return ZV_QDOverlayRequest::initWithSession(s, "/m/a", "/m/b", none, none); }},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The standard lock mapping, kept (201: the lock made the resource).
        {{"lock", [](auto& s) { return ZV_QDDAVLock::lockRequestWithSession(s, "/m/a", 600, std::string("me")); }},
         {0, 0, 30, 13, 30, 30, 30, 10, 30, 12, 13, 30}},
        {{"post", [](auto& s) { return ZV_QDDAVPost::postRequestWithSession(s, "/m/a", dataOf("q")); }},
         {0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0}},
    };
    return rows;
}

class QDDAVRequestsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // The peer has to be started first, since the file made next goes into its folder.
        // Requests name that file with body=empty.
        QK_START_PEER(peer_, startStatusPeer);
        // HEAD answers must carry no body (nothing reads it, and the connection is reused).
        std::ofstream(peer_->folder() + "/empty", std::ios::binary).flush();
    }
    int port() const { return peer_->port(); }

    std::unique_ptr<PeerProcess> peer_;
};

TEST_F(QDDAVRequestsPeer, EveryKindMapsTheFinalStatusByItsTable) {
    Watchdog watchdog(120, "status tables");
    for (const auto& row : statusRows()) {
        // Guards the indexing below: a row with a code too few or too many stops the test here and
        // is not read past its end.
        ASSERT_EQ(row.codes.size(), std::size(kStatuses));
        for (size_t i = 0; i < row.codes.size(); ++i) {
            const uint32_t status = kStatuses[i];
            SCOPED_TRACE(std::string(row.kind.name) + " answered " + std::to_string(status));
            // A new request is made for each status, so no error or status from the answer before
            // can linger. Fifteen kinds with twelve statuses make 180 exchanges in one test.
            auto request = row.kind.make(localSession(port()));
            ASSERT_NE(request, nullptr);
            request->setQueryString("status=" + std::to_string(status) + "&body=empty");
            request->dispatch();
            EXPECT_EQ(request->httpStatusCode(), status);
            const auto error = request->error();
            if (row.codes[i] == 0) {
                // The error's text is printed on failure, since the code is not compared when none
                // is expected.
                EXPECT_EQ(error, nullptr) << errorText(error);
            } else {
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->domain(), ZV_DAVErrorDomain);
                EXPECT_EQ(error->code(), row.codes[i]);
                // These errors carry the domain and the code alone, so a caller gets nothing
                // further about the answer from them.
                EXPECT_FALSE(error->userInfo().has_value());
            }
        }
    }
}

// What the peer recorded under a key: the request heads as received, then their bodies.
std::string seen(int port, const std::string& key) { return peerAnswer(port, "/_seen", "key=" + key); }

TEST_F(QDDAVRequestsPeer, ExtensionMethodsGoAsPostWithTheirMethodAndHeaders) {
    Watchdog watchdog(60, "wire");
    auto s = localSession(port());
    // The requests are made while the table is built and sent later in the loop. key ties the two
    // ends together: it goes out in the query string, and the peer's record is fetched under it.
    struct Case {
        const char* key;
        ZV_DAVRequestRef request;
        std::vector<std::string> lines;  // each must appear in what the peer saw
    };
    // Each request line is checked with its "?", because the query string follows the path.
    // "Destination: /m\r\n" includes the line end, so a longer path or a full URL would not match,
    // and "\r\n\r\nhello" shows the body right after the blank line. MOVE and HEAD go out under
    // their own names and not as POST.
    const std::vector<Case> cases{
        {"create",
         ZV_QDDAVCreate::qdCreateRequestWithSession(s, dataOf("hello"), qk::Dictionary{{"t", "a b"}, {"u", "c^d"}},
                                                    "/m/new file"),
         {"POST /m/new%20file?", "X-Webdav-Method: QDCREATE", "X-Resource-Property: t+a%20b^u+c%5Ed", "\r\n\r\nhello"}},
        {"mkpath", ZV_QDDAVMkpath::mkpathRequestWithSession(s, "/m/a/b", kGoodToken),
         {"POST /m/a/b?", "X-Webdav-Method: QDMKPATH", "If: (<" + kGoodToken + ">)"}},
        {"putfrom", ZV_QDDAVPutFrom::initPutFromWithSession(s, "/m/s", "/m/d", std::string("s1"), std::string("d1")),
         {"POST /m/d?", "X-Webdav-Method: QDPUTFROM", "X-Source-Href: /m/s", "If: (<s1>)(<d1>)"}},
        {"unzip", ZV_QDUnzipRequest::initWithSession(s, "/m/a.zip", "/m", std::nullopt, std::nullopt),
         {"POST /m/a.zip?", "X-Webdav-Method: QDUNZIP", "Destination: /m\r\n", "X-Unzip-Apply-Meta: T"}},
        {"overlay", ZV_QDOverlayRequest::initWithSession(s, "/m/s", "/m/t", std::nullopt, std::nullopt),
         {"POST /m/s?", "X-Webdav-Method: QDOVERLAY", "X-Target-Href: /m/t"}},
        {"head", ZV_QDDAVHead::headRequestWithSession(s, "/m/a"), {"HEAD /m/a?"}},
        {"move", ZV_QDDAVMove::moveRequestWithSession(s, "/m/a", "/m/b", std::nullopt, std::nullopt),
         {"MOVE /m/a?", "Destination: http://127.0.0.1:" + std::to_string(port()) + "/m/b\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Construction failures surface here, as a null entry from the table, before the request
        // is used.
        ASSERT_NE(c.request, nullptr);
        c.request->setQueryString(std::string("status=200&body=empty&key=") + c.key);
        c.request->dispatch();
        EXPECT_EQ(c.request->error(), nullptr) << errorText(c.request->error());
        // Fetched after dispatch has returned, when the peer has the request on record. The whole
        // record is printed with a line that is not found.
        const std::string wire = seen(port(), c.key);
        for (const auto& line : c.lines) EXPECT_NE(wire.find(line), std::string::npos) << line << " in\n" << wire;
    }
}

TEST_F(QDDAVRequestsPeer, GetAndPostHandTheirBodyOver) {
    Watchdog watchdog(60, "data");
    auto s = localSession(port());
    auto get = ZV_QDDAVGet::getRequestWithSession(s, "/m/a", std::nullopt, false, 0, 0, std::nullopt);
    ASSERT_NE(get, nullptr);
    // No body= is given this time, so the peer answers with its default text, "status " and the
    // number.
    get->setQueryString("status=200");
    get->dispatch();
    ASSERT_NE(get->data(), nullptr);
    EXPECT_EQ(get->data()->toString(), "status 200");

    // An error answer's body is kept too, for the callers that read it.
    auto post = ZV_QDDAVPost::postRequestWithSession(s, "/m/a", dataOf("q"));
    post->setQueryString("status=500");
    post->dispatch();
    // A 500 leaves no error on a POST, as its row in the table shows, so the status and this body
    // are what tells the caller about the failure.
    ASSERT_NE(post->data(), nullptr);
    EXPECT_EQ(post->data()->toString(), "status 500");
}

}  // namespace
