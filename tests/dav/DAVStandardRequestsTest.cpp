// The standard request kinds: their status tables against a peer that answers any status,
// transport failures keeping their own error, what they send, the information dictionaries
// of PROPFIND responses, and member listings on Apache, also across retries and challenges.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DAVRequestTestSupport.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVStandardRequests.h"
#include "runtime/URLHelpers.h"
#include "support/RequestOutcome.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

using qk::test::dataOf;

std::unique_ptr<PeerProcess> startStatusPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return startPythonPeer("status_peer.py", {}, outcome, why);
}

// What the status peer recorded under a key.
std::string seenByPeer(int port, const std::string& key) { return peerAnswer(port, "/_seen", "key=" + key); }

// Binary mode writes the bytes unchanged, so the peer's answer can be compared byte for byte
// later. The stream closes when the function returns, so the file is complete before a test names
// it in a request's body= field.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each call opens a descriptor of its own, so no two requests share one. O_CLOEXEC keeps it from
// being inherited by programs the test process starts.
qk::FileDescriptor devNull() { return qk::FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC)); }

// Binds the prefix D to the DAV: namespace. The fragments built by propResponse and in the tests
// use D: without declaring it, so they are well-formed only inside this wrapper.
std::string multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
}

// Both arguments are pasted in as they stand, so callers must already have percent-encoded and
// XML-escaped them: the path "/d/a&b" has to be passed as "/d/a&amp;b". The single propstat
// carries status 200, which marks every property in it as found.
std::string propResponse(const std::string& href, const std::string& props) {
    return "<D:response>\n  <D:href>" + href + "</D:href>\n  <D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n</D:response>\n";
}

using Maker = std::function<ZV_DAVRequestRef(const ZV_DAVSessionRef&, const std::string& path)>;

// Lets one loop drive requests of different classes: make hides the concrete type behind the
// common request pointer, and name goes into traces and into the keys sent to the peer.
struct Kind {
    const char* name;
    Maker make;
};

const Kind kDelete{"delete", [](auto& s, auto& p) { return ZV_DAVDelete::deleteRequestWithSession(s, p); }};
const Kind kMakePath{"make path", [](auto& s, auto& p) { return ZV_DAVMakePath::makePathRequestWithSession(s, p); }};
const Kind kMakeCollection{"make collection",
                           [](auto& s, auto& p) { return ZV_DAVMakeCollection::makeCollectionRequestWithSession(s, p); }};
const Kind kList{"list members",
                 [](auto& s, auto& p) { return ZV_DAVListMembers::listMembersRequestWithSession(s, p, false); }};
const Kind kInfos{"resource information", [](auto& s, auto& p) { return ZV_DAVGetInfos::getInfosRequestWithSession(s, p); }};
const Kind kHead{"head", [](auto& s, auto& p) { return ZV_DAVHead::headRequestWithSession(s, p); }};
const Kind kGet{"get", [](auto& s, auto& p) { return ZV_DAVGet::getRequestWithSession(s, p); }};
// devNull() runs inside the lambda, so each request made gets a newly opened descriptor, not one
// shared through the constant.
const Kind kGetToFile{"get to file",
                      [](auto& s, auto& p) { return ZV_DAVGetToFile::getRequestWithSession(s, p, devNull()); }};
// The bodies "posted" and "put" are looked for literally in WhatEachKindSends, so a change here
// has to be made there as well.
const Kind kPost{"post", [](auto& s, auto& p) { return ZV_DAVPost::postRequestWithSession(s, p, dataOf("posted")); }};
const Kind kPut{"put", [](auto& s, auto& p) { return ZV_DAVPut::putRequestWithSession(s, p, dataOf("put")); }};

// The order here is the column order of every table below. Adding or moving a status means
// changing each row in the same way.
const uint32_t kStatuses[] = {200, 201, 204, 207, 304, 403, 404, 409, 423, 424, 500};

// One row per kind: the "DAVErrorDomain" code for each of kStatuses (0: success).
struct Row {
    const Kind* kind;
    // Matched by position: codes[i] belongs to kStatuses[i], so codes[3] is what the kind reports
    // for 207.
    std::vector<int32_t> codes;
};

// googletest builds a new fixture for each test, so every test talks to a peer of its own, and
// what the peer recorded or counted in one test can't reach another.
class StatusPeerTest : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startStatusPeer); }
    int port() const { return peer_->port(); }
    ZV_DAVSessionRef session() const { return localSession(port()); }

    // Runs one request to its end: callers read status, error and data as soon as this returns.
    // The query tells the peer how to answer, so it must be set before dispatch. A function
    // returning a value can't use ASSERT, hence the EXPECT followed by the null return, which
    // callers have to check.
    ZV_DAVRequestRef run(const Kind& kind, const std::string& path, const std::string& query) {
        auto request = kind.make(session(), path);
        EXPECT_NE(request, nullptr);
        if (!request) return nullptr;
        request->setQueryString(query);
        request->dispatch();
        return request;
    }

    // The ASSERTs leave this function at the first failure, so later statuses and rows then go
    // untested; the EXPECTs let the table run on.
    void checkTable(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            // Checked before anything is sent for the row: without it a row short of a column
            // would pass with its last statuses untested, and a longer one would read past the end
            // of kStatuses.
            ASSERT_EQ(row.codes.size(), std::size(kStatuses));
            for (size_t i = 0; i < row.codes.size(); ++i) {
                const uint32_t status = kStatuses[i];
                SCOPED_TRACE(std::string(row.kind->name) + " answered " + std::to_string(status));
                auto request = run(*row.kind, "/dir/item", "status=" + std::to_string(status));
                ASSERT_NE(request, nullptr);
                // The status stays readable whether or not it was turned into an error: a delete
                // answered 404 has httpStatusCode() 404 and error code 10.
                EXPECT_EQ(request->httpStatusCode(), status);
                const auto error = request->error();
                // 0 stands for having no error object at all, not for an error whose code is 0.
                if (row.codes[i] == 0) {
                    EXPECT_EQ(error, nullptr) << errorText(error);
                } else {
                    ASSERT_NE(error, nullptr);
                    EXPECT_EQ(error->domain(), ZV_DAVErrorDomain);
                    EXPECT_EQ(error->code(), row.codes[i]);
                }
            }
        }
    }

    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

//                                  200 201 204 207 304 403 404 409 423 424 500
TEST_F(StatusPeerTest, DeleteMakePathAndMakeCollectionMapTheirStatuses) {
    Watchdog watchdog(120, "status tables");
    // 30 is the result for a status that a kind gives no code of its own. The kinds differ even on
    // success statuses: a delete answered 207 fails with 13, the same code as for 424, while make
    // path takes 207 as success. Make collection accepts 201 alone and reports even 404 as 30.
    checkTable({
        {&kDelete, {0, 30, 0, 13, 30, 11, 10, 30, 12, 13, 30}},
        {&kMakePath, {0, 0, 0, 0, 30, 11, 10, 30, 12, 13, 30}},
        {&kMakeCollection, {30, 0, 30, 30, 30, 11, 30, 30, 12, 30, 30}},
    });
}

TEST_F(StatusPeerTest, PropFindKindsMapTheirStatuses) {
    Watchdog watchdog(120, "status tables");
    // 207 is the one success, because the result is read from a multistatus body; a plain 200 is
    // error 30. Unlike delete, these kinds give 423 and 424 no code of their own.
    checkTable({
        {&kList, {30, 30, 30, 0, 30, 11, 10, 30, 30, 30, 30}},
        {&kInfos, {30, 30, 30, 0, 30, 11, 10, 30, 30, 30, 30}},
    });
}

TEST_F(StatusPeerTest, GetKindsMapTheirStatuses) {
    Watchdog watchdog(120, "status tables");
    // 304 has a code of its own, 20, in these three rows and nowhere else. 200 is the one success,
    // so even 201 and 204 end as 30. Writing to a descriptor changes nothing in the mapping.
    checkTable({
        {&kHead, {0, 30, 30, 30, 20, 11, 10, 30, 30, 30, 30}},
        {&kGet, {0, 30, 30, 30, 20, 11, 10, 30, 30, 30, 30}},
        {&kGetToFile, {0, 30, 30, 30, 20, 11, 10, 30, 30, 30, 30}},
    });
}

TEST_F(StatusPeerTest, PostAndPutMapTheirStatuses) {
    Watchdog watchdog(120, "status tables");
    checkTable({
        // A post answered 403 is 30, not 11.
        {&kPost, {0, 30, 30, 30, 30, 30, 10, 30, 30, 30, 30}},
        {&kPut, {0, 0, 0, 30, 30, 11, 10, 14, 12, 30, 30}},
    });
}

// The status mapping runs only after a clean end: an answer cut off (every attempt) ends with
// the transport's error, never with the code of the status its head carried.
TEST_F(StatusPeerTest, TransportFailuresKeepTheirOwnError) {
    Watchdog watchdog(120, "transport failures");
    // fail=9 asks for more cut-off answers than the request makes attempts, so no attempt ends
    // cleanly. The answer claims 404, a status each kind turns into an error of its own when it
    // arrives whole, as the tables show.
    for (const Kind* kind : {&kDelete, &kMakePath, &kMakeCollection, &kList, &kInfos, &kHead, &kGet, &kGetToFile,
                             &kPost, &kPut}) {
        SCOPED_TRACE(kind->name);
        // A key for each kind keeps the peer's bookkeeping for one request apart from that of the
        // others.
        const std::string key = std::string("cut-") + kind->name;
        auto request = run(*kind, "/dir/item", "status=404&fail=9&key=" + key);
        ASSERT_NE(request, nullptr);
        const auto error = request->error();
        ASSERT_NE(error, nullptr);
        // Passes for any error of another domain, and within ZV_DAVErrorDomain for codes below
        // ZV_kDAVErrorNotFound. What it rules out is a code from that value upwards in that
        // domain.
        EXPECT_FALSE(error->domain() == ZV_DAVErrorDomain && error->code() >= ZV_kDAVErrorNotFound) << errorText(error);
    }
}

TEST_F(StatusPeerTest, WhatEachKindSends) {
    Watchdog watchdog(60, "requests sent");
    struct Case {
        const Kind* kind;
        const char* requestLine;  // the start of the head
        std::vector<std::string> alsoSent;
    };
    // Every request is made for "/a b", so the lines also check that the path is escaped once and
    // that the query follows it directly. The two PROPFIND kinds differ in depth: 1 reaches the
    // members, 0 the resource alone. In the last two rows the blank line ending the head is part
    // of the text, which proves that the body starts right after it.
    const Case cases[] = {
        {&kHead, "GET /a%20b?", {}},  // head sends GET
        {&kDelete, "DELETE /a%20b?", {}},
        {&kMakePath, "QDMKPATH /a%20b?", {}},
        {&kMakeCollection, "MKCOL /a%20b?", {}},
        {&kList, "PROPFIND /a%20b?", {"Depth: 1", "<x0:getcontentlength/>", "<x0:displayname/>"}},
        {&kInfos, "PROPFIND /a%20b?", {"Depth: 0", "<x0:lockdiscovery/>"}},
        {&kPost, "POST /a%20b?", {"\r\n\r\nposted"}},
        {&kPut, "PUT /a%20b?", {"\r\n\r\nput"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind->name);
        const std::string key = std::string("sent-") + c.kind->name;
        auto request = run(*c.kind, "/a b", "key=" + key);
        // A second exchange with the peer, made after the request has ended, fetches the recorded
        // bytes, head and body together.
        const std::string seen = seenByPeer(port(), key);
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // same text further on gives npos and fails.
        EXPECT_EQ(seen.rfind(c.requestLine, 0), 0u) << seen;
        for (const auto& part : c.alsoSent) EXPECT_NE(seen.find(part), std::string::npos) << part << " in " << seen;
    }
    // The head keeps the body in memory.
    auto head = run(kHead, "/h", "status=200");
    // There is a body to keep because this kind sends GET. The text compared below is what the
    // peer answers when the query names no body file.
    auto reader = head->infoForKey(ZV__DAVGetReaderInfo)->objectAs<ZV_DAVGetReader>();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->data(), nullptr);
    EXPECT_EQ(reader->data()->toString(), "status 200");
}

TEST_F(StatusPeerTest, MultistatusAnswersOfDeleteAndResourceInformation) {
    Watchdog watchdog(60, "multistatus answers");
    // The two hrefs cover both forms a server may use. The first is a percent-encoded path, giving
    // "/d/x y"; the second is an absolute URL with an XML escape, which loses scheme and host and
    // gives "/d/a&b".
    writeFile(peer_->folder() + "/two.xml",
              multistatus(propResponse("/d/x%20y", "") + propResponse("http://127.0.0.1/d/a&amp;b", "")));
    auto del = ZV_DAVDelete::deleteRequestWithSession(session(), "/d");
    del->setQueryString("status=207&body=two.xml");
    del->dispatch();
    ASSERT_NE(del->error(), nullptr);
    EXPECT_EQ(del->error()->code(), ZV_kDAVErrorMultiStatus);
    // The list keeps the order of the responses in the document.
    EXPECT_EQ(del->dependenciesList(), (std::vector<std::string>{"/d/x y", "/d/a&b"}));

    // Resource information wants exactly one response.
    auto infos = run(kInfos, "/d", "status=207&body=two.xml");
    ASSERT_NE(infos->error(), nullptr);
    EXPECT_EQ(infos->error()->code(), ZV_kDAVErrorTransport);
    // The static cast holds because kInfos creates a ZV_DAVGetInfos. After the error infos() has
    // no value, which callers can tell apart from an empty dictionary.
    EXPECT_FALSE(std::static_pointer_cast<ZV_DAVGetInfos>(infos)->infos().has_value());
}

// A length beyond 32 bits reaches the dictionary whole (it used to stop at 2147483647).
TEST_F(StatusPeerTest, AFiveGibibyteLengthReachesTheInformation) {
    Watchdog watchdog(60, "5 GiB length");
    // 5368709120 is 5 * 2^30 and lies above 2^32 = 4294967296. Cut to its low 32 bits it would
    // read 1073741824, so truncation would show as well as a clamp.
    writeFile(peer_->folder() + "/big.xml",
              multistatus(propResponse("/d/big.iso", "<D:getcontentlength>5368709120</D:getcontentlength>")));
    // Made directly and not through run(), which returns the base pointer, because infos() belongs
    // to this class.
    auto request = ZV_DAVGetInfos::getInfosRequestWithSession(session(), "/d/big.iso");
    request->setQueryString("status=207&body=big.xml");
    request->dispatch();
    ASSERT_EQ(request->error(), nullptr) << errorText(request->error());
    const auto infos = request->infos();
    ASSERT_TRUE(infos.has_value());
    const qk::Value* length = infos->find(ZV_DAVContentLengthInfo);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->integerIf(), std::optional<int64_t>(5368709120LL));
    EXPECT_EQ(infos->get(ZV_DAVPathInfo), qk::Value("/d/big.iso"));
}

// A connection dropped half-way through the answer is retried; the readers hold one copy.
TEST_F(StatusPeerTest, ARetryAfterADroppedConnectionGivesOneCopy) {
    Watchdog watchdog(60, "retry one copy");
    // Three responses but two members: the first is the collection itself, which must be left out
    // although its href "/c/" ends in a slash and the request asks for "/c".
    writeFile(peer_->folder() + "/list.xml",
              multistatus(propResponse("/c/", "") + propResponse("/c/m1", "") + propResponse("/c/m2", "")));
    auto list = ZV_DAVListMembers::listMembersRequestWithSession(session(), "/c", false);
    // fail=1 spoils the first answer only, so the second attempt succeeds and _attemptNum() is 2.
    // What the first attempt had read must be dropped before the second one starts, or the parser
    // would see the start of the document twice.
    list->setQueryString("status=207&body=list.xml&fail=1&key=list-retry");
    list->dispatch();
    ASSERT_EQ(list->error(), nullptr) << errorText(list->error());
    EXPECT_EQ(list->_attemptNum(), 2);
    ASSERT_TRUE(list->members().has_value());
    ASSERT_EQ(list->members()->size(), 2u);
    EXPECT_EQ((*list->members())[0].asDictionary().get(ZV_DAVPathInfo), qk::Value("/c/m1"));

    // The same file serves as a plain body here. Comparing all of its bytes would reveal any
    // leftover from the dropped attempt at the front.
    auto get = ZV_DAVGet::getRequestWithSession(session(), "/g");
    get->setQueryString("status=200&body=list.xml&fail=1&key=get-retry");
    get->dispatch();
    ASSERT_EQ(get->error(), nullptr) << errorText(get->error());
    EXPECT_EQ(get->_attemptNum(), 2);
    std::ifstream in(peer_->folder() + "/list.xml", std::ios::binary);
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function instead of a string.
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(get->data(), nullptr);
    EXPECT_EQ(get->data()->toString(), expected);
}

// --- Information dictionaries --------------------------------------------------------------------

TEST(DAVGetInfosFromProperties, HandMadeResponses) {
    // The lock flag has three outcomes in these cases: no entry when the response has no
    // lockdiscovery, false when that element is empty, and true when it holds an activelock, even
    // one without a token. Display names come from the property if given, otherwise from the last
    // path segment, so "/d/sub/" gives "sub".
    struct Case {
        const char* name;
        std::string href;
        std::string props;
        std::map<std::string, qk::Value> expected;  // keys that must hold these values
        std::vector<std::string> absent;
    };
    const std::string collection = "<D:resourcetype><D:collection/></D:resourcetype>";
    const Case cases[] = {
        {"content type parameters dropped", "/d/f.txt",
         "<D:getcontenttype>text/plain \t; charset=\"utf-8\"</D:getcontenttype><D:displayname>F</D:displayname>",
         {{ZV_DAVContentTypeInfo, "text/plain"}, {ZV_DAVDisplayNameInfo, "F"}, {ZV_DAVIsCollectionInfo, false}},
         {ZV_DAVIsLockedInfo, ZV_DAVContentLengthInfo}},
        {"display name from the path", "/d/some%20file.txt", "",
         {{ZV_DAVDisplayNameInfo, "some file.txt"}, {ZV_DAVPathInfo, "/d/some file.txt"}},
         {ZV_DAVContentTypeInfo}},
        {"display name of a collection", "/d/sub/", collection,
         {{ZV_DAVDisplayNameInfo, "sub"}, {ZV_DAVIsCollectionInfo, true}}, {}},
        {"locked without a token", "/d/l",
         "<D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype></D:activelock></D:lockdiscovery>",
         {{ZV_DAVIsLockedInfo, true}}, {ZV_DAVLockTokenInfo, ZV_DAVLockOwnerInfo}},
        {"not locked", "/d/l", "<D:lockdiscovery/>", {{ZV_DAVIsLockedInfo, false}}, {ZV_DAVLockTokenInfo}},
        {"token and owner decoded and trimmed", "/d/l",
         "<D:lockdiscovery><D:activelock><D:owner><D:href> me &amp; you </D:href></D:owner>"
         "<D:locktoken>\n  <D:href>\n   opaquelocktoken:a&amp;b\n  </D:href>\n</D:locktoken></D:activelock>"
         "</D:lockdiscovery>",
         {{ZV_DAVIsLockedInfo, true}, {ZV_DAVLockTokenInfo, "opaquelocktoken:a&b"}, {ZV_DAVLockOwnerInfo, "me & you"}},
         {}},
        {"a token that could break a header is left out", "/d/l",
         "<D:lockdiscovery><D:activelock><D:locktoken><D:href>t&#13;&#10;X: 1</D:href></D:locktoken>"
         "</D:activelock></D:lockdiscovery>",
         {{ZV_DAVIsLockedInfo, true}}, {ZV_DAVLockTokenInfo}},
        {"5 GiB", "/d/big", "<D:getcontentlength>5368709120</D:getcontentlength>",
         {{ZV_DAVContentLengthInfo, qk::Value::int64(5368709120LL)}}, {}},
        {"hexadecimal length", "/d/h", "<D:getcontentlength> 0x10</D:getcontentlength>",
         {{ZV_DAVContentLengthInfo, qk::Value::int64(16)}}, {}},
        {"length beyond 64 bits saturates", "/d/h",
         "<D:getcontentlength>99999999999999999999999</D:getcontentlength>",
         {{ZV_DAVContentLengthInfo, qk::Value::int64(INT64_MAX)}}, {}},
        {"href with an XML escape", "/d/a&amp;b", "", {{ZV_DAVPathInfo, "/d/a&b"}, {ZV_DAVDisplayNameInfo, "a&b"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory passed in makes each parsed response a ZV_DAVPropFindResponse, which the
        // cast below depends on. Feeding the reader directly tests parsing without any connection.
        ZV_DAVMultiStatusBodyReader reader(ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
        reader._calculateResponses(qk::Data::fromString(multistatus(propResponse(c.href, c.props))));
        ASSERT_TRUE(reader.responses().has_value());
        ASSERT_EQ(reader.responses()->size(), 1u);
        auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(reader.responses()->front());
        ASSERT_NE(response, nullptr);
        // The path handed over is the decoded one from the href, so "/d/some%20file.txt" arrives
        // as "/d/some file.txt". If there were none, "?" would appear in the failure message
        // instead of an empty optional being read.
        const auto infos = ZV__getInfosFromPoperties(*response, response->hrefPath().value_or("?"));
        for (const auto& [key, value] : c.expected) {
            const qk::Value* found = infos.find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, value) << key << " is " << found->description();
        }
        for (const auto& key : c.absent) EXPECT_FALSE(infos.contains(key)) << key;
        // This key is present in every case, also where the response says nothing of a resource
        // type; the first case shows that its value is then false.
        EXPECT_TRUE(infos.contains(ZV_DAVIsCollectionInfo));
    }
}

TEST(DAVStandardRequests, CreationAndCopies) {
    // Nothing is dispatched in this test, so no server has to listen on this port.
    auto session = localSession(80);
    EXPECT_EQ(ZV_DAVGet::getRequestWithSession(nullptr, "/x"), nullptr);
    EXPECT_EQ(ZV_DAVListMembers::listMembersRequestWithSession(nullptr, "/x", true), nullptr);
    // A URL's path is taken as written, escapes kept (not escaped a second time).
    auto url = qk::URL::URLWithString("http://127.0.0.1:8080/a%20b/c");
    ASSERT_NE(url, nullptr);
    // Escaping the path again would turn "/a%20b/c" into "/a%2520b/c". The session is made from
    // the URL too, which the port check confirms.
    for (const auto& request : std::vector<ZV_DAVRequestRef>{
             ZV_DAVGet::getRequestWithURL(*url), ZV_DAVHead::headRequestWithURL(*url),
             ZV_DAVGetToFile::getRequestWithURL(*url, devNull()), ZV_DAVDelete::deleteRequestWithURL(*url),
             ZV_DAVPut::putRequestWithURL(*url, dataOf("x")), ZV_DAVListMembers::listMembersRequestWithURL(*url, false)}) {
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->uri(), "/a%20b/c") << request->className();
        EXPECT_EQ(request->session()->port(), 8080);
    }
    // A copy for a new launch keeps the kind and the listing's flag.
    auto list = ZV_DAVListMembers::listMembersRequestWithSession(session, "/c", true);
    // The cast is itself the check: a clone that fell back to a base class would give null here.
    auto copy = std::dynamic_pointer_cast<ZV_DAVListMembers>(list->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->showHidden());
    EXPECT_EQ(copy->uri(), "/c");
    EXPECT_NE(std::dynamic_pointer_cast<ZV_DAVPut>(ZV_DAVPut::putRequestWithSession(session, "/p", nullptr)->clone()),
              nullptr);
}

// --- Listings on Apache --------------------------------------------------------------------------

namespace {

class ApacheListingTest : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(apache_, startApache); }
    ZV_DAVSessionRef session() const { return localSession(apache_->port("HTTP_PORT")); }

    // ASSERT leaves only this helper. The failure is recorded with its path, but the calling test
    // carries on.
    void put(const ZV_DAVSessionRef& s, const std::string& path, const std::string& body) {
        auto request = ZV_DAVPut::putRequestWithSession(s, path, dataOf(body));
        request->dispatch();
        ASSERT_EQ(request->error(), nullptr) << path << ": " << errorText(request->error());
    }
    // Make collection takes 201 as success and not 200 or 204, so tests call this for a path that
    // doesn't exist yet and create the parent first.
    void mkcol(const ZV_DAVSessionRef& s, const std::string& path) {
        auto request = ZV_DAVMakeCollection::makeCollectionRequestWithSession(s, path);
        request->dispatch();
        ASSERT_EQ(request->error(), nullptr) << path << ": " << errorText(request->error());
    }
    // URI -> dictionary of the listing.
    std::map<std::string, qk::Dictionary> list(const ZV_DAVSessionRef& s, const std::string& path, bool showHidden) {
        std::map<std::string, qk::Dictionary> out;
        auto request = ZV_DAVListMembers::listMembersRequestWithSession(s, path, showHidden);
        request->dispatch();
        EXPECT_EQ(request->error(), nullptr) << path << ": " << errorText(request->error());
        const auto members = request->members();
        // Without members, as after an error, the caller gets an empty map; the EXPECT above has
        // already recorded why.
        if (!members) return out;
        for (const auto& member : *members) {
            const auto& infos = member.asDictionary();
            // The map would silently swallow a second entry for the same path. emplace reports
            // false in that case, so a member listed twice fails the test.
            EXPECT_TRUE(out.emplace(infos.get(ZV_DAVPathInfo).asString(), infos).second) << "listed twice";
        }
        return out;
    }

    std::unique_ptr<PeerProcess> apache_;
};

// The keys come out in the map's byte order, not in the server's order, so expected lists must be
// written sorted: ".hidden" stands before "file.txt" because '.' sorts before letters.
std::vector<std::string> keysOf(const std::map<std::string, qk::Dictionary>& listing) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : listing) keys.push_back(key);
    return keys;
}

}  // namespace

TEST_F(ApacheListingTest, MembersWithSizesTypesAndHiddenNames) {
    Watchdog watchdog(120, "apache listing");
    auto s = session();
    mkcol(s, "/dav/list");
    put(s, "/dav/list/file.txt", "hello");
    put(s, "/dav/list/.hidden", "h");
    mkcol(s, "/dav/list/sub");
    struct Case {
        const char* path;
        bool showHidden;
        std::vector<std::string> members;
    };
    // A trailing slash on the requested path must make no difference, and the collection itself
    // must never appear. A member collection keeps the slash the server puts at its end.
    const Case cases[] = {
        {"/dav/list", false, {"/dav/list/file.txt", "/dav/list/sub/"}},
        {"/dav/list/", false, {"/dav/list/file.txt", "/dav/list/sub/"}},
        {"/dav/list", true, {"/dav/list/.hidden", "/dav/list/file.txt", "/dav/list/sub/"}},
        {"/dav/list/", true, {"/dav/list/.hidden", "/dav/list/file.txt", "/dav/list/sub/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.showHidden ? " showing hidden" : ""));
        auto listing = list(s, c.path, c.showHidden);
        EXPECT_EQ(keysOf(listing), c.members);
        // operator[] below would insert an empty dictionary for a missing path and cause
        // misleading follow-up failures. The comparison of the keys has already reported the miss.
        if (!listing.count("/dav/list/file.txt") || !listing.count("/dav/list/sub/")) continue;
        const auto& file = listing["/dav/list/file.txt"];
        EXPECT_EQ(file.get(ZV_DAVContentLengthInfo).integerIf(), std::optional<int64_t>(5));
        EXPECT_EQ(file.get(ZV_DAVIsCollectionInfo), qk::Value(false));
        EXPECT_EQ(file.get(ZV_DAVDisplayNameInfo), qk::Value("file.txt"));
        // False and not absent, so the server's answer did include a lockdiscovery element for the
        // unlocked file.
        EXPECT_EQ(file.get(ZV_DAVIsLockedInfo), qk::Value(false));
        EXPECT_EQ(listing["/dav/list/sub/"].get(ZV_DAVIsCollectionInfo), qk::Value(true));
        EXPECT_EQ(listing["/dav/list/sub/"].get(ZV_DAVDisplayNameInfo), qk::Value("sub"));
    }
}

// The collection's own length is measured unescaped, like the member paths: with the escaped
// length short members of "a b" were dropped.
TEST_F(ApacheListingTest, ACollectionWithASpaceListsItsShortMembers) {
    Watchdog watchdog(120, "escaped collection");
    auto s = session();
    mkcol(s, "/dav/a b");
    // "/dav/a b/x" has 10 characters, exactly as many as the escaped "/dav/a%20b", so measured
    // against that it would not look longer than its collection. "yz" gives 11, as many as
    // "/dav/a%20b/". The third name brings its path to 22 and would be listed either way, which is
    // why the short ones are needed.
    put(s, "/dav/a b/x", "1");
    put(s, "/dav/a b/yz", "22");
    put(s, "/dav/a b/a longer name", "333");
    for (const char* path : {"/dav/a b", "/dav/a b/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(keysOf(list(s, path, false)),
                  (std::vector<std::string>{"/dav/a b/a longer name", "/dav/a b/x", "/dav/a b/yz"}));
    }
}

// The first exchange on the Digest area is answered 401 and re-issued: the readers hold the
// answer once.
TEST_F(ApacheListingTest, AReissueAfterAChallengeGivesOneCopy) {
    Watchdog watchdog(120, "digest one copy");
    auto s = session();
    s->setUsername("alice", "wonderland");
    put(s, "/dav-digest/one.txt", "one copy");
    put(s, "/dav-digest/two.txt", "two");

    // A new session has not yet met the server's challenge, so its very first request is the one
    // answered 401. Reusing the session that did the uploads could skip that step.
    auto fresh = session();
    fresh->setUsername("alice", "wonderland");
    auto get = ZV_DAVGet::getRequestWithSession(fresh, "/dav-digest/one.txt");
    get->dispatch();
    ASSERT_EQ(get->error(), nullptr) << errorText(get->error());
    ASSERT_NE(get->data(), nullptr);
    // An exact comparison: text left over from the 401 answer would show up next to the file's
    // content.
    EXPECT_EQ(get->data()->toString(), "one copy");

    // A third session for the same reason, this time with a listing, where the body is sent to the
    // multistatus parser and leftovers would spoil the document.
    auto other = session();
    other->setUsername("alice", "wonderland");
    EXPECT_EQ(keysOf(list(other, "/dav-digest/", false)),
              (std::vector<std::string>{"/dav-digest/one.txt", "/dav-digest/two.txt"}));
}
