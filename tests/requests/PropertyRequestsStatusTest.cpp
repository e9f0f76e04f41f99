// The four property request kinds of the service against a peer that answers any status with
// any body: each kind's status table, the results it draws from a 207 (one response or two,
// the target's own entry, depth-limited collections) and a PROPPATCH whose 207 says that
// properties were not set.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dav/DAVSession.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDResourceProperties.h"
#include "support/Peers.h"
#include "support/RequestOutcome.h"
#include "support/Watchdog.h"

namespace {

using qk::test::errorText;
using qk::test::codeOf;

using qk::test::PeerProcess;

// The signature is the one QK_START_PEER is handed in SetUp. The script gets no arguments, because
// each request steers its own answer: the query string names the status and, with body=, a file
// that writeBody put in the peer's folder.
std::unique_ptr<PeerProcess> startStatusPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return qk::test::startPythonPeer("status_peer.py", {}, outcome, why);
}

// The root binds the prefixes D and P, so the fragments passed in can use them without declaring
// them. The text goes in unescaped and has to be well-formed XML already.
std::string multistatus(const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:P=\"urn:qk-props:\">\n" +
           inside + "</D:multistatus>\n";
}

// The href is inserted as given, so the caller writes it the way a server would, with percent
// escapes: "a%20b.txt" for a file named "a b.txt".
std::string response(const std::string& href, const std::string& propstats) {
    return " <D:response>\n  <D:href>" + href + "</D:href>\n" + propstats + " </D:response>\n";
}

// One status covers every property in the block. A response whose properties fared differently
// needs several blocks, such as color under 403 beside size under 424.
std::string propstat(const std::string& props, const std::string& status) {
    return "  <D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + status +
           "</D:status></D:propstat>\n";
}

using Maker = std::function<ZV_DAVRequestRef(const ZV_DAVSessionRef&, const std::string& path)>;

// make only builds the request. Sending is left to run, since the query string that picks the
// peer's answer has to be set between the two.
struct Kind {
    const char* name;
    Maker make;
};

const Kind kGetProps{"get props", [](auto& s, auto& p) {
                         return ZV_QDDAVGetProps::getPropsRequestWithSession(s, p, qk::Array{qk::Value("DAV:acl")});
                     }};
const Kind kListMembers{"list members",
                        [](auto& s, auto& p) { return ZV_QDDAVListMembers::listMembersRequestWithSession(s, p, false); }};
// Depth "1", with the last argument false so that the target's own entry is left out of the
// results. Tests that need the other setting or another depth make their request directly.
const Kind kPropFind{"propfind", [](auto& s, auto& p) {
                         return ZV_QDDAVPropFind::propFindWithSession(s, "1", p, std::nullopt, false);
                     }};
// Asks for color to be set to red. What a test sees comes from the 207 body the peer serves, so a
// body may report on properties, such as size, that this request did not name.
const Kind kPropPatch{"proppatch", [](auto& s, auto& p) {
                          return ZV_QDDAVPropPatch::propPatchWithSession(s, p, {{"color", "red"}}, std::nullopt,
                                                                         "urn:qk-props:", std::nullopt);
                      }};

class PropertyRequestsStatus : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startStatusPeer); }
    ZV_DAVSessionRef session() const { return ZV_DAVSession::initWithScheme("http", "127.0.0.1", peer_->port()); }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a later request names it in body=. Opening truncates, so a test may write the
    // same name again.
    void writeBody(const std::string& name, const std::string& text) {
        std::ofstream(peer_->folder() + "/" + name, std::ios::binary) << text;
    }

    // The query string must be in place before dispatch, and the answer is read from the request
    // as soon as dispatch returns. A failed make is reported with EXPECT because ASSERT returns
    // without a value and would not compile here; the null result then stops the caller at its own
    // ASSERT.
    ZV_DAVRequestRef run(const Kind& kind, const std::string& path, const std::string& query) {
        auto request = kind.make(session(), path);
        EXPECT_NE(request, nullptr);
        if (!request) return nullptr;
        request->setQueryString(query);
        request->dispatch();
        return request;
    }

    std::unique_ptr<PeerProcess> peer_;
};

TEST_F(PropertyRequestsStatus, EachKindsStatusTable) {
    qk::test::Watchdog watchdog(120, "status tables");
    const std::vector<uint32_t> statuses{200, 207, 403, 404, 409, 423, 424, 500};
    // The "DAVErrorDomain" code for each status (0: no error); the peer's 207 holds one response
    // for the path, whose displayname came back.
    const std::vector<std::pair<const Kind*, std::vector<int32_t>>> rows{
        {&kGetProps, {0, 0, 11, 10, 0, 0, 0, 0}},
        {&kListMembers, {0, 0, 11, 10, 0, 0, 0, 0}},
        {&kPropFind, {0, 0, 11, 10, 14, 12, 0, 0}},
        {&kPropPatch, {0, 0, 11, 10, 14, 12, 0, 0}},
    };
    // codes[i] belongs to statuses[i], so a new status needs a code in each row at the same place.
    // For 409, index 4, get props and list members expect 0 while propfind and proppatch expect
    // 14. A 500 expects 0 in every row, so the absence of an error does not mean success and the
    // status is checked on its own.
    for (const auto& [kind, codes] : rows)
        for (size_t i = 0; i < statuses.size(); ++i) {
            SCOPED_TRACE(std::string(kind->name) + " answered " + std::to_string(statuses[i]));
            auto request = run(*kind, "/member/dir", "status=" + std::to_string(statuses[i]));
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->httpStatusCode(), statuses[i]);
            EXPECT_EQ(codeOf(request), codes[i]) << errorText(request->error());
        }
}

TEST_F(PropertyRequestsStatus, ResultsOfOneAndOfTwoResponses) {
    qk::test::Watchdog watchdog(60, "results");
    // The first entry is the target itself with a path-only href, the second a member with an
    // absolute URL and an escaped space, so both href forms have to be reduced to the same kind of
    // path.
    writeBody("two.xml", multistatus(response("/member/dir/", propstat("<D:resourcetype><D:collection/></D:resourcetype>", "200 OK")) +
                                     response("http://127.0.0.1/member/dir/a%20b.txt",
                                              propstat("<D:getcontentlength>7</D:getcontentlength><P:color>red</P:color>",
                                                       "200 OK"))));

    // One response: the dictionary of its path without the member name.
    auto one = std::dynamic_pointer_cast<ZV_QDDAVGetProps>(run(kGetProps, "/member/dir", "status=207"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(codeOf(one), 0) << errorText(one->error());
    // "/member/dir" turns into "/dir": the first path segment is dropped. The display name is the
    // "x" that the peer sent, not the "dir" that the path would give.
    EXPECT_EQ(one->infos(), std::optional<qk::Dictionary>(
                                qk::Dictionary{{ZV_kZVURI, "/dir"}, {ZV_kZVDisplayName, "x"}}));

    // Two responses for a depth-0 fetch: no result, code 1.
    auto two = std::dynamic_pointer_cast<ZV_QDDAVGetProps>(run(kGetProps, "/member/dir", "status=207&body=two.xml"));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(codeOf(two), ZV_kDAVErrorTransport);
    EXPECT_FALSE(two->infos().has_value());

    // A listing leaves the target out; a PROPFIND keeps it only with the parent included.
    auto list = std::dynamic_pointer_cast<ZV_QDDAVListMembers>(run(kListMembers, "/member/dir", "status=207&body=two.xml"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(codeOf(list), 0);
    // The origin and the first segment are gone from the URI, %20 is a space, and the length is a
    // 64-bit integer instead of text. The display name is the last path segment, because this
    // response carries no displayname. The color property does not appear in a listing.
    const qk::Dictionary member{{ZV_kZVURI, "/dir/a b.txt"}, {ZV_kZVDisplayName, "a b.txt"},
                                {ZV_kZVContentLength, qk::Value::int64(7)}};
    EXPECT_EQ(list->members(), std::optional<qk::Array>(qk::Array{qk::Value(member)}));

    qk::Dictionary rawMember = member;
    // A PROPFIND does keep the custom property. Its key is the namespace and the local name joined
    // without a separator: "urn:qk-props:" and "color" give "urn:qk-props:color".
    rawMember.set("urn:qk-props:color", "red");
    // A collection keeps its trailing slash in the URI, but its display name is formed without it:
    // "/dir/" gives "dir".
    const qk::Dictionary parent{{ZV_kZVURI, "/dir/"}, {ZV_kZVDisplayName, "dir"}, {ZV_kZVIsCollection, true}};
    struct PropFindCase {
        bool includeParent;
        bool inDictionary;
        qk::Value expected;
    };
    // The dictionary form is keyed by each entry's URI. The array form holds the same entries in
    // the order of the responses, so the parent comes first.
    const std::vector<PropFindCase> cases{
        {false, true, qk::Dictionary{{"/dir/a b.txt", rawMember}}},
        {true, true, qk::Dictionary{{"/dir/", parent}, {"/dir/a b.txt", rawMember}}},
        {true, false, qk::Array{qk::Value(parent), qk::Value(rawMember)}},
        {false, false, qk::Array{qk::Value(rawMember)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.includeParent ? "parent included" : "parent left out") +
                     (c.inDictionary ? ", dictionary" : ", array"));
        auto request = ZV_QDDAVPropFind::propFindWithSession(session(), "1", "/member/dir", std::nullopt, c.includeParent);
        request->setResultsReturnedInDictionary(c.inDictionary);
        request->setQueryString("status=207&body=two.xml");
        request->dispatch();
        EXPECT_EQ(codeOf(request), 0);
        EXPECT_EQ(request->results(), std::optional<qk::Value>(c.expected));
        // A copy for a retry keeps both flags and starts without the results.
        auto copy = std::dynamic_pointer_cast<ZV_QDDAVPropFind>(request->clone());
        ASSERT_NE(copy, nullptr);
        EXPECT_FALSE(copy->results().has_value());
        // No query string is set on the copy, so clone must have carried it over; without it the
        // peer would not be told to serve two.xml.
        copy->dispatch();
        EXPECT_EQ(copy->results(), std::optional<qk::Value>(c.expected));
    }
}

TEST_F(PropertyRequestsStatus, PropFindMarksDepthLimitedCollectionsAndSkipsUndescribableOnes) {
    qk::test::Watchdog watchdog(60, "depth limit");
    // Three entries: the target, a subcollection that the error element names as one whose
    // children were not listed, and a resource whose ace has an empty grant and no principal.
    writeBody("limited.xml",
              multistatus(response("/member/d/", propstat("<D:resourcetype><D:collection/></D:resourcetype>", "200 OK")) +
                          response("/member/d/sub/", propstat("<D:resourcetype><D:collection/></D:resourcetype>", "200 OK")) +
                          response("/member/d/bad", propstat("<D:acl><D:ace><D:grant/></D:ace></D:acl>", "200 OK")) +
                          " <D:error><D:propfind-infinite-depth-forbidden><D:href>/member/d/sub/</D:href>"
                          "</D:propfind-infinite-depth-forbidden></D:error>\n"));
    auto request = ZV_QDDAVPropFind::propFindWithSession(session(), "infinity", "/member/d/", std::nullopt, false);
    request->setQueryString("status=207&body=limited.xml");
    request->dispatch();
    EXPECT_EQ(codeOf(request), 0);
    // Only sub is left. The target is dropped because the parent is not included, bad is dropped
    // without failing the request, and sub gains the unlisted-children flag because its href
    // stands in the error element. No result form was chosen, so the dictionary is the default.
    EXPECT_EQ(request->results(),
              std::optional<qk::Value>(qk::Dictionary{{"/d/sub/", qk::Dictionary{{ZV_kZVURI, "/d/sub/"},
                                                                                  {ZV_kZVDisplayName, "sub"},
                                                                                  {ZV_kZVIsCollection, true},
                                                                                  {ZV_kZVHasUnlistedChildren, true}}}}));
}

// A 207 to PROPPATCH reports each property: any that was not set makes the request fail, and
// the caller learns which.
TEST_F(PropertyRequestsStatus, PropPatchWhosePropertiesFailedIsNoSuccess) {
    qk::test::Watchdog watchdog(60, "proppatch 207");
    // failed maps a namespace to an array of local names; statuses maps it to a dictionary from
    // local name to HTTP status. A property that was set appears in neither.
    struct Case {
        const char* what;
        std::string body;
        int32_t code;
        qk::Dictionary failed;
        qk::Dictionary statuses;
    };
    // In the second case color is refused with 403, and size and displayname follow with 424, so
    // three names in two namespaces are reported. In the last case the status stands on the
    // response itself, with no propstat: the request fails while both dictionaries stay empty, so
    // a caller has to test the error and not the dictionaries.
    const std::vector<Case> cases{
        {"every property set", multistatus(response("/member/a", propstat("<P:color/><P:size/>", "200 OK"))), 0, {}, {}},
        {"one refused, the other not applied",
         multistatus(response("/member/a", propstat("<P:color/>", "403 Forbidden") +
                                                propstat("<P:size/><D:displayname/>", "424 Failed Dependency"))),
         ZV_kDAVErrorMultiStatus,
         {{"urn:qk-props:", qk::Array{qk::Value("color"), qk::Value("size")}}, {"DAV:", qk::Array{qk::Value("displayname")}}},
         {{"urn:qk-props:", qk::Dictionary{{"color", 403}, {"size", 424}}}, {"DAV:", qk::Dictionary{{"displayname", 424}}}}},
        {"a conflict beside a success",
         multistatus(response("/member/a", propstat("<P:color/>", "200 OK") + propstat("<P:size/>", "409 Conflict"))),
         ZV_kDAVErrorMultiStatus,
         {{"urn:qk-props:", qk::Array{qk::Value("size")}}},
         {{"urn:qk-props:", qk::Dictionary{{"size", 409}}}}},
        {"the resource itself failed",
         multistatus(" <D:response><D:href>/member/a</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>\n"),
         ZV_kDAVErrorMultiStatus, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBody("patch.xml", c.body);
        auto request = std::dynamic_pointer_cast<ZV_QDDAVPropPatch>(run(kPropPatch, "/member/a", "status=207&body=patch.xml"));
        ASSERT_NE(request, nullptr);
        // The HTTP status stays 207 for success and failure alike; the error and the dictionaries
        // tell the cases apart.
        EXPECT_EQ(request->httpStatusCode(), 207u);
        EXPECT_EQ(codeOf(request), c.code) << errorText(request->error());
        EXPECT_EQ(request->failedProperties(), c.failed) << request->failedProperties().description();
        EXPECT_EQ(request->failedPropertyStatuses(), c.statuses);
        // Where a post-handler finds them.
        EXPECT_EQ(request->infoForKey(ZV__QDPropPatchFailedProperties), std::optional<qk::Value>(c.failed));
        if (c.code) {
            ASSERT_NE(request->error(), nullptr);
            EXPECT_EQ(request->error()->domain(), ZV_DAVErrorDomain);
        }
    }
}

}  // namespace
