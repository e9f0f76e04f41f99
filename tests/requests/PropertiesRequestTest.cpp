// The service's own PROPFIND and PROPPATCH bodies, byte for byte: property names, namespaces,
// values, removals and the index instruction; every PROPPATCH body is well-formed XML, and a
// property name that is no XML name makes no request.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVSession.h"
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "QuindleKit/Date.h"
#include "platform/Log.h"
#include "requests/QDDAVPropertiesRequest.h"
#include "requests/QDDAVPropertyRequests.h"
#include "runtime/ZVUtilities.h"

namespace {

// Captures the system log for the life of the object.
class LogLines {
public:
    // The new sink captures this, so the object must stay in place while it is installed. The swap
    // happens in the constructor body, when the mutex and the vector already exist, and the sink
    // it replaces is kept for the destructor. The lock lets lines arrive from several threads.
    LogLines() {
        previous_ = qk::setLogSink([this](qk::LogPriority, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // Puts the earlier sink back before the members go away, because the installed lambda still
    // points at them. Nested captures therefore have to end in reverse order, which block scope
    // gives.
    ~LogLines() { qk::setLogSink(previous_); }
    // Returns a copy made under the lock, so the caller can walk it while further lines are still
    // being added.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    qk::LogSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The session only lends its scheme, host and port to the requests built here. No test in this
// group dispatches one, so nothing has to listen on port 80.
ZV_DAVSessionRef session() { return ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80); }

// A missing request or a missing body becomes a readable marker, so a comparison fails with a
// clear text instead of dereferencing null.
std::string bodyOf(const ZV_DAVRequestRef& request) {
    auto data = request ? request->requestBodyData() : nullptr;
    return data ? data->toString() : std::string("(no body)");
}

// Takes values rather than strings, so that a list can also hold something that is no name at all,
// such as the 7 in the last PROPFIND case.
qk::Array names(std::initializer_list<qk::Value> list) { return qk::Array(list); }

// The two declarations differ by one space before the closing mark: PROPFIND bodies go without it,
// PROPPATCH bodies have it. The comparisons are exact, so the constants cannot be merged.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string kPatchDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
const std::string kSearch = std::string(ZV_DAVQuindleKitNameSpace) + "/search/";

TEST(PropertiesRequest, PropFindBodies) {
    struct Case {
        const char* what;
        std::optional<qk::Array> props;
        std::string expected;
    };
    // An absent list and an empty list are different requests: the first asks for allprop, the
    // second sends a prop element with nothing in it. In a list, DAV: is bound to x0 and the next
    // namespace to x1, so "urn:qk-props:color" is split after its last colon and written as
    // x1:color. Entries that cannot be written are skipped and the rest still go out. A skipped
    // entry leaves no trace: "urn:qk-props:" is not declared in the last case, although one of the
    // dropped names was in it.
    const std::vector<Case> cases{
        {"no list: allprop", std::nullopt,
         kDecl + "<a:propfind xmlns:a=\"DAV:\"><a:allprop/></a:propfind>"},
        {"an empty list", qk::Array(),
         kDecl + "<x0:propfind xmlns:x0=\"DAV:\">\n <x0:prop>\n </x0:prop>\n</x0:propfind>"},
        {"plain word and DAV: name", names({"getlastmodified", "DAV:getcontentlength"}),
         kDecl + "<x0:propfind xmlns:x0=\"DAV:\">\n <x0:prop>\n  <x0:getlastmodified/>\n  <x0:getcontentlength/>\n"
                 " </x0:prop>\n</x0:propfind>"},
        {"another namespace", names({"urn:qk-props:color", "DAV:displayname"}),
         kDecl + "<x0:propfind xmlns:x0=\"DAV:\" xmlns:x1=\"urn:qk-props:\">\n <x0:prop>\n  <x1:color/>\n"
                 "  <x0:displayname/>\n </x0:prop>\n</x0:propfind>"},
        {"names that cannot be written, and no names at all",
         names({"bad name", "a<b", "", 7, "DAV:x\"y", "DAV:\xFF", "urn:qk-props:\xC3\x97x", "\xC3\x97", "resourcetype"}),
         kDecl + "<x0:propfind xmlns:x0=\"DAV:\">\n <x0:prop>\n  <x0:resourcetype/>\n </x0:prop>\n</x0:propfind>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = ZV_QDDAVPropertiesRequest::propFindRequestWithSession(session(), "1", "/member/a b", c.props);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(bodyOf(request), c.expected);
        EXPECT_EQ(request->method(), "PROPFIND");
        // The path is given unescaped and the request escapes it, so the blank in "a b" becomes
        // %20. A caller that escaped it beforehand would hand over a different name.
        EXPECT_EQ(request->uri(), "/member/a%20b");
        EXPECT_EQ(request->requestHeaders().get(ZV_DAVDepthHeader), qk::Value("1"));
        EXPECT_EQ(request->requestHeaders().get(ZV_DAVContentTypeHeader), qk::Value("text/xml"));
        // Every body the servers get is a document they can read.
        const qk::Data data = qk::Data::fromString(c.expected);
        // Parsing the expected text is enough, since the comparison above has already tied it to
        // the body.
        EXPECT_NE(ZV_DAVXMLTree(&data).root(), nullptr);
    }
    // Without a session the factory returns null rather than a request that cannot be sent.
    EXPECT_EQ(ZV_QDDAVPropertiesRequest::propFindRequestWithSession(nullptr, "0", "/a", std::nullopt), nullptr);
}

TEST(PropertiesRequest, PropPatchBodies) {
    const qk::Date date = qk::Date::fromUnixTime(1167707045);  // Tue, 02 Jan 2007 03:04:05 GMT
    struct Case {
        const char* what;
        qk::Dictionary props;
        // An absent namespace puts the properties in DAV:, and the declaration then uses single
        // quotes where the other bodies use double ones.
        std::optional<std::string> ns;
        // Matters only together with the search namespace, where it decides which index
        // instruction comes before the properties.
        std::optional<qk::Dictionary> context;
        std::string expected;
    };
    // Sets keep the order of the dictionary, and removals follow them all: "gone" is first in the
    // dictionary and last in the body. Only the ZV_kZVRemoveProp marker removes a property; a null
    // value sets an empty element. True is written as 1 and a date in the HTTP form. In the search
    // namespace, no context gives an index removal, while scopes with parts give an add that
    // carries both as attributes. That instruction does not need any property to go with it, as
    // the case with an empty dictionary shows.
    const std::vector<Case> cases{
        {"values of each kind, removals after the sets",
         {{"gone", ZV_kZVRemoveProp}, {"title", "a<b&\"c'"}, {"when", date}, {"count", 42}, {"ratio", 1.5},
          {"flag", true}, {"none", nullptr}},
         "urn:qk-props:", std::nullopt,
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"urn:qk-props:\">\n"
                      "<a:set><a:prop><b:title>a&lt;b&amp;&quot;c&#39;</b:title></a:prop></a:set>\n"
                      "<a:set><a:prop><b:when>Tue, 02 Jan 2007 03:04:05 GMT</b:when></a:prop></a:set>\n"
                      "<a:set><a:prop><b:count>42</b:count></a:prop></a:set>\n"
                      "<a:set><a:prop><b:ratio>1.5</b:ratio></a:prop></a:set>\n"
                      "<a:set><a:prop><b:flag>1</b:flag></a:prop></a:set>\n"
                      "<a:set><a:prop><b:none></b:none></a:prop></a:set>\n"
                      "<a:remove><a:prop><b:gone/></a:prop></a:remove>\n"
                      "</a:propertyupdate>"},
        {"no namespace: the properties are in DAV:", {{"displayname", "x"}}, std::nullopt, std::nullopt,
         kPatchDecl + "<a:propertyupdate xmlns:a='DAV:' xmlns:b='DAV:'>\n"
                      "<a:set><a:prop><b:displayname>x</b:displayname></a:prop></a:set>\n</a:propertyupdate>"},
        {"a namespace that holds a quote", {{"p", "v"}}, "urn:a\"b:", std::nullopt,
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"urn:a&quot;b:\">\n"
                      "<a:set><a:prop><b:p>v</b:p></a:prop></a:set>\n</a:propertyupdate>"},
        {"search namespace without context: removal from the index", {{"title", "T"}}, kSearch, std::nullopt,
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"" + kSearch + "\">\n"
                      "<b:index><b:remove/></b:index>\n<a:set><a:prop><b:title>T</b:title></a:prop></a:set>\n"
                      "</a:propertyupdate>"},
        {"search namespace with scopes and parts", {{"title", "T"}}, kSearch,
         qk::Dictionary{{kZVSearchScopes, "/bob+/"}, {ZV_kZVIndexParts, "both"}},
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"" + kSearch + "\">\n"
                      "<b:index><b:add scope=\"/bob+/\" part=\"both\"/></b:index>\n"
                      "<a:set><a:prop><b:title>T</b:title></a:prop></a:set>\n</a:propertyupdate>"},
        {"search namespace, attribute values escaped", {}, kSearch,
         qk::Dictionary{{kZVSearchScopes, "/a\"b<&"}, {ZV_kZVIndexParts, "p'\"/>"}},
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"" + kSearch + "\">\n"
                      "<b:index><b:add scope=\"/a&quot;b&lt;&amp;\" part=\"p&#39;&quot;/&gt;\"/></b:index>\n"
                      "</a:propertyupdate>"},
        {"search namespace with empty parts: no instruction", {{"title", "T"}}, kSearch,
         qk::Dictionary{{kZVSearchScopes, "/bob"}, {ZV_kZVIndexParts, ""}},
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"" + kSearch + "\">\n"
                      "<a:set><a:prop><b:title>T</b:title></a:prop></a:set>\n</a:propertyupdate>"},
        {"another namespace with a context: no instruction", {{"title", "T"}}, "urn:qk-props:",
         qk::Dictionary{{kZVSearchScopes, "/bob"}, {ZV_kZVIndexParts, "both"}},
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"urn:qk-props:\">\n"
                      "<a:set><a:prop><b:title>T</b:title></a:prop></a:set>\n</a:propertyupdate>"},
        {"non-ASCII names", {{"caf\xC3\xA9", "1"}, {"\xE6\x97\xA5-x.1", "2"}}, "urn:qk-props:", std::nullopt,
         kPatchDecl + "<a:propertyupdate xmlns:a=\"DAV:\" xmlns:b=\"urn:qk-props:\">\n"
                      "<a:set><a:prop><b:caf\xC3\xA9>1</b:caf\xC3\xA9></a:prop></a:set>\n"
                      "<a:set><a:prop><b:\xE6\x97\xA5-x.1>2</b:\xE6\x97\xA5-x.1></a:prop></a:set>\n"
                      "</a:propertyupdate>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = ZV_QDDAVPropertiesRequest::propPatchWithSession(session(), "/member/a", c.props, c.ns, c.context);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(bodyOf(request), c.expected);
        EXPECT_EQ(request->method(), "PROPPATCH");
        EXPECT_EQ(request->requestHeaders().get(ZV_DAVContentTypeHeader), qk::Value("text/xml"));
        // Depth belongs to the PROPFIND alone; a PROPPATCH acts on the one resource it names.
        EXPECT_FALSE(request->requestHeaders().contains(ZV_DAVDepthHeader));
    }
}

// A body the server cannot parse as namespaced XML changes nothing there: every body, with or
// without a namespace, must be a document in which each property has the namespace it was
// meant to have.
TEST(PropertiesRequest, PropPatchBodiesAreWellFormedWithTheirNamespaces) {
    // Each pair holds the namespace passed in and the one the parsed properties must end up in.
    // They differ only for the absent namespace, which has to come out as DAV:.
    const std::vector<std::pair<std::optional<std::string>, std::string>> namespaces{
        {std::nullopt, "DAV:"}, {"urn:qk-props:", "urn:qk-props:"}, {kSearch, kSearch}};
    for (const auto& [ns, expected] : namespaces) {
        SCOPED_TRACE(ns.value_or("(no namespace)"));
        // Builds the body alone, without a session or a request. With kSearch and no context it
        // also holds the index removal, which the lookups below pass over.
        const auto body = ZV_QDDAVPropertiesRequest::_propPatchBody(
            qk::Dictionary{{"title", "T"}, {"old", ZV_kZVRemoveProp}}, ns, std::nullopt);
        ASSERT_TRUE(body.has_value());
        const qk::Data data = qk::Data::fromString(*body);
        auto root = ZV_DAVXMLTree(&data).root();
        ASSERT_NE(root, nullptr) << *body;
        EXPECT_EQ(root->name(), "DAV:propertyupdate");
        // The steps of the path are parted by "/@", so the plain slashes inside kSearch remain
        // part of the last name.
        EXPECT_NE(root->simpleTraverseWithPath("DAV:set/@DAV:prop/@" + expected + "title"), nullptr) << *body;
        EXPECT_NE(root->simpleTraverseWithPath("DAV:remove/@DAV:prop/@" + expected + "old"), nullptr) << *body;
    }
}

TEST(PropertiesRequest, PropPatchRefusesNamesThatAreNoXMLNames) {
    // A colon is refused because the name is written behind a prefix of its own. A digit or a
    // hyphen is refused only at the start: "-x" fails here, while a hyphen further on is accepted
    // in the non-ASCII case above. "caf\xC3" ends in the middle of a UTF-8 sequence, and \xC3\x97
    // is the multiplication sign, which XML does not allow in names. The last entry would close
    // its element and open another one.
    const std::vector<std::string> refused{"bad name", "a:b", "1abc", "", "x<y/>", "-x", "a\nb", "\xFF\xFE",
                                           "caf\xC3", "\xC3\x97times", "b>evil</b><b:x"};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        // A fresh capture for each name keeps the count below to the two requests of this round.
        LogLines log;
        // One good property stands beside the refused one, to show that the whole update is
        // dropped. A PROPFIND, by contrast, leaves out the bad name and goes on.
        const qk::Dictionary props{{"fine", "1"}, {name, "secret-value"}};
        EXPECT_EQ(ZV_QDDAVPropertiesRequest::propPatchWithSession(session(), "/member/a", props, "urn:qk-props:",
                                                                  std::nullopt),
                  nullptr);
        EXPECT_EQ(ZV_QDDAVPropPatch::propPatchWithSession(session(), "/member/a", props, "tok", std::nullopt,
                                                          std::nullopt),
                  nullptr);
        const auto lines = log.lines();
        // The count is exact, so any extra line logged while these two requests are built fails
        // the test as well.
        ASSERT_EQ(lines.size(), 2u);  // one line per refused request
        for (const auto& line : lines) EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
    }
}

TEST(PropertiesRequest, PropPatchKindGrantsTheTokenAndKeepsTheBody) {
    auto request = ZV_QDDAVPropPatch::propPatchWithSession(session(), "/member/a", {{"p", "v"}},
                                                           "opaquelocktoken:1", "urn:qk-props:", std::nullopt);
    ASSERT_NE(request, nullptr);
    // The token is wrapped as a condition list for the If header: opaquelocktoken:1 becomes
    // (<opaquelocktoken:1>).
    EXPECT_EQ(request->requestHeaders().get(ZV_DAVIfHeader), qk::Value("(<opaquelocktoken:1>)"));
    EXPECT_EQ(bodyOf(request), *ZV_QDDAVPropertiesRequest::_propPatchBody({{"p", "v"}}, "urn:qk-props:", std::nullopt));
    // The cast checks that clone() keeps the derived type and does not fall back to a plain
    // request.
    auto copy = std::dynamic_pointer_cast<ZV_QDDAVPropPatch>(request->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(bodyOf(copy), bodyOf(request));
    EXPECT_EQ(ZV_QDDAVPropPatch::propPatchWithSession(session(), "/a", {{"p", "v"}}, std::nullopt, "", std::nullopt),
              nullptr);
}

TEST(PropertiesRequest, ExportedConstants) {
    EXPECT_STREQ(ZV_ZVDAVPROPFINDMethod, "PROPFIND");
    EXPECT_STREQ(ZV_ZVDAVPROPPATCHMethod, "PROPPATCH");
    // Compares the exported constant with the value put together from the base namespace, so the
    // two definitions cannot drift apart.
    EXPECT_EQ(std::string(ZV_kZVSearchNamespace), kSearch);
    EXPECT_STREQ(kZVSearchScopes, "searchScopes");
    EXPECT_STREQ(ZV_kZVIndexParts, "indexParts");
}

}  // namespace
