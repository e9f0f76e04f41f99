// The resource property dictionary built from multistatus bodies as servers write them: every
// key's rule (lengths, dates, content types, access-control lists, granted privileges, lock
// state, collection flag, raw properties), and the raw text helpers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVStandardRequests.h"
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "requests/QDResourceProperties.h"

namespace {

// A std::string rather than a character literal, so that body() can join it with + between two
// literals. It is the namespace bound to the prefix S there.
const std::string kService = ZV_DAVQuindleKitNameSpace;

// A multistatus body with one response whose status-200 propstat holds the properties (and,
// when given, a 404 propstat holding others).
std::string body(const std::string& props, const std::string& missing = "") {
    // The prefixes D, S, V and X are bound here for the fragments that the cases pass in. The
    // namespace of X ends in a colon, so X:color expands to urn:x:color by plain joining. The href
    // keeps a /member prefix that kPath lacks, which shows that the path in the dictionary comes
    // from the caller's argument and not from the response.
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<D:multistatus xmlns:D=\"DAV:\" xmlns:S=\"" +
                      kService + "\" xmlns:V=\"http://www.varnell.com/webdav/\" xmlns:X=\"urn:x:\">\n"
                      " <D:response>\n  <D:href>/member/a/b.txt</D:href>\n";
    // With empty props the 200 propstat is left out altogether instead of being written with an
    // empty prop element, so a case can have a response whose sole propstat is the 404 one.
    if (!props.empty())
        out += "  <D:propstat>\n   <D:prop>" + props + "</D:prop>\n   <D:status>HTTP/1.1 200 OK</D:status>\n  </D:propstat>\n";
    if (!missing.empty())
        out += "  <D:propstat><D:prop>" + missing + "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>\n";
    return out + " </D:response>\n</D:multistatus>\n";
}

// Feeds the whole body to the reader in one call, with no request or connection involved. The
// result is null when the body does not give exactly one response, or when that response is not a
// propfind response, so callers assert on it before dereferencing.
std::shared_ptr<ZV_DAVPropFindResponse> parse(const std::string& text) {
    auto reader = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
    reader->_calculateResponses(qk::Data::fromString(text));
    auto responses = reader->responses();
    // The size check also guards front(), which must not be called on an empty list.
    if (!responses || responses->size() != 1) return nullptr;
    return std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(responses->front());
}

// Keeps the order of its arguments. An empty list gives an empty array, not a missing value; the
// cases use that for an entry whose grant or deny element yields no known privilege.
qk::Value names(std::initializer_list<const char*> list) {
    qk::Array out;
    for (const char* name : list) out.emplace_back(name);
    return qk::Value(std::move(out));
}

// A principal's list of ACE dictionaries.
qk::Value aces(std::initializer_list<qk::Dictionary> list) {
    // One dictionary per ace element: two elements naming the same principal give two entries in
    // one list under one key, as the bob%40x case expects, and are not merged.
    qk::Array out;
    for (const auto& ace : list) out.emplace_back(ace);
    return qk::Value(std::move(out));
}

// Both arguments are spliced in as markup, so the principal is passed as an element such as
// <D:all/> and rest may be empty, which makes an entry that neither grants nor denies.
std::string ace(const std::string& principal, const std::string& rest) {
    return "<D:ace><D:principal>" + principal + "</D:principal>" + rest + "</D:ace>";
}

// Names carry a prefix bound in body(): "D:read" becomes <D:privilege><D:read/></D:privilege>,
// with one privilege element per name.
std::string privileges(std::initializer_list<const char*> elements) {
    std::string out;
    // The conversion to std::string is needed because + cannot join two character pointers.
    for (const char* e : elements) out += std::string("<D:privilege><") + e + "/></D:privilege>";
    return out;
}

// Several date cases share this instant. For example 05:04:05+02:00 is two hours ahead of GMT and
// so equals 03:04:05Z, while the fractional case adds 0.5 seconds to it.
const qk::Date kModified = qk::Date::fromUnixTime(1167707045);  // 2007-01-02 03:04:05 GMT

// One row of the table: props and missing go to body(), raw goes to _getQDProperties. Since
// expected is compared as a complete dictionary, a surplus key fails a row just as a missing one
// does.
struct Case {
    const char* what;
    std::string props;
    std::string missing;
    // When set, the display name keeps its escapes (My%20File) and properties without a key of
    // their own appear under their expanded names. Text in those values is unescaped, so &amp;
    // arrives as &, and the outer element is removed unless it is empty: X:empty stays
    // <urn:x:empty></urn:x:empty>. The double header is reported even when the flag is clear.
    bool raw;
    // The whole dictionary for the path "/a/b.txt", or nullopt when none is made.
    std::optional<qk::Dictionary> expected;
};

const std::string kPath = "/a/b.txt";

// Starts from the two entries that a dictionary for kPath has in any case, then applies the row's
// own. Setting them afterwards lets a row replace the default name, as "My File" does with
// "b.txt".
qk::Dictionary with(std::initializer_list<qk::Dictionary::Entry> entries) {
    qk::Dictionary out{{ZV_kZVURI, kPath}, {ZV_kZVDisplayName, "b.txt"}};
    for (const auto& [key, value] : entries) out.set(key, value);
    return out;
}

// Lengths follow C notation: 0x10 is 16, 010 is octal and gives 8, and text without digits gives
// 0, whereas a negative number leaves the key out. 5368709120 is 5 times 2^30 and needs a 64-bit
// value. Surrounding white space is ignored for lengths, dates, content types, hrefs and lock
// tokens. An HTTP date is accepted for the modification date but not for the creation date, which
// must be in ISO 8601 form; otherwise the key is absent.
std::vector<Case> cases() {
    // Access-control entries are grouped by principal, with "all" as the key for everybody.
    // Granting D:all yields four names, but denying it yields just read and write. S:comment-write
    // together with S:comment-write-create gives a single name, and write is listed before it
    // although the XML names write last. S:read-external counts as discover in a denial and adds
    // nothing to the granted privilege set, where D:all adds nothing either. One entry without a
    // usable principal voids the whole dictionary, even beside a valid entry, while an empty href
    // is accepted under the key "".
    return {
        {"no property with status 200", "", "<D:getcontentlength/><D:displayname/>", false, with({})},
        {"escaped display name", "<D:displayname>My%20File</D:displayname>", "", false,
         with({{ZV_kZVDisplayName, "My File"}})},
        {"escaped display name, raw", "<D:displayname>My%20File</D:displayname>", "", true,
         with({{ZV_kZVDisplayName, "My%20File"}})},
        {"decimal length", "<D:getcontentlength>1024</D:getcontentlength>", "", false,
         with({{ZV_kZVContentLength, qk::Value::int64(1024)}})},
        {"hexadecimal length", "<D:getcontentlength>0x10</D:getcontentlength>", "", false,
         with({{ZV_kZVContentLength, qk::Value::int64(16)}})},
        {"octal length", "<D:getcontentlength>010</D:getcontentlength>", "", false,
         with({{ZV_kZVContentLength, qk::Value::int64(8)}})},
        {"negative length", "<D:getcontentlength>-5</D:getcontentlength>", "", false, with({})},
        {"length without digits", "<D:getcontentlength>abc</D:getcontentlength>", "", false,
         with({{ZV_kZVContentLength, qk::Value::int64(0)}})},
        {"length above 32 bits", "<D:getcontentlength>5368709120</D:getcontentlength>", "", false,
         with({{ZV_kZVContentLength, qk::Value::int64(5368709120LL)}})},
        {"length with white space", "<D:getcontentlength>\n  42\n</D:getcontentlength>", "", false,
         with({{ZV_kZVContentLength, qk::Value::int64(42)}})},
        {"modification date", "<D:getlastmodified>Tue, 02 Jan 2007 03:04:05 GMT</D:getlastmodified>", "", false,
         with({{ZV_kZVLastModified, kModified}})},
        {"modification date in pretty-printed XML",
         "<D:getlastmodified>\n    Tue, 02 Jan 2007 03:04:05 GMT\n  </D:getlastmodified>", "", false,
         with({{ZV_kZVLastModified, kModified}})},
        {"HTTP date as creation date", "<D:creationdate>Tue, 02 Jan 2007 03:04:05 GMT</D:creationdate>", "", false,
         with({})},
        {"creation date", "<D:creationdate>2007-01-02T03:04:05Z</D:creationdate>", "", false,
         with({{ZV_kZVDateCreated, kModified}})},
        {"creation date with a numeric offset", "<D:creationdate>2007-01-02T05:04:05+02:00</D:creationdate>", "",
         false, with({{ZV_kZVDateCreated, kModified}})},
        {"creation date with fractional seconds", "<D:creationdate>2007-01-02T03:04:05.500Z</D:creationdate>", "",
         false, with({{ZV_kZVDateCreated, kModified.addingSeconds(0.5)}})},
        {"content type with parameters", "<D:getcontenttype>text/html; charset=utf-8</D:getcontenttype>", "", false,
         with({{ZV_kZVContentType, "text/html"}})},
        {"content type with white space", "<D:getcontenttype>\n  text/plain \n</D:getcontenttype>", "", false,
         with({{ZV_kZVContentType, "text/plain"}})},
        {"collection", "<D:resourcetype><D:collection/></D:resourcetype>", "", false,
         with({{ZV_kZVIsCollection, true}})},
        {"empty resource type", "<D:resourcetype/>", "", false, with({{ZV_kZVIsCollection, false}})},
        {"everybody granted all", "<D:acl>" + ace("<D:all/>", "<D:grant>" + privileges({"D:all"}) + "</D:grant>") + "</D:acl>",
         "", false,
         with({{ZV_kZVACL,
                qk::Dictionary{{"all", aces({{{ZV_kZVACEPrincipal, "all"},
                                               {ZV_kZVACEGrantInfo, names({ZV_kZVRead, ZV_kZVWrite, ZV_kZVReadComments,
                                                                           ZV_kZVWriteComments})}}})}}}})},
        {"denials",
         "<D:acl>" + ace("<D:href>/_principals/a</D:href>", "<D:deny>" + privileges({"D:all"}) + "</D:deny>") +
             ace("<D:href>/_principals/b</D:href>", "<D:deny>" + privileges({"S:read-external"}) + "</D:deny>") +
             ace("<D:href>/_principals/c</D:href>",
                 "<D:deny>" + privileges({"S:comment-write-delete"}) + "</D:deny>") + "</D:acl>",
         "", false,
         with({{ZV_kZVACL,
                qk::Dictionary{
                    {"/_principals/a", aces({{{ZV_kZVACEPrincipal, "/_principals/a"},
                                              {ZV_kZVACEDenyInfo, names({ZV_kZVRead, ZV_kZVWrite})}}})},
                    {"/_principals/b", aces({{{ZV_kZVACEPrincipal, "/_principals/b"},
                                              {ZV_kZVACEDenyInfo, names({ZV_kZVDiscover})}}})},
                    {"/_principals/c", aces({{{ZV_kZVACEPrincipal, "/_principals/c"},
                                              {ZV_kZVACEDenyInfo, names({})}}})}}}})},
        {"two entries of one principal, inherited and protected",
         "<D:acl>\n  " +
             ace("<D:href>\n /_principals/bob%40x\n </D:href>",
                 "<D:grant>" + privileges({"D:read", "S:comment-read"}) + "</D:grant><D:protected/>") +
             "\n  " +
             ace("<D:href>/_principals/bob%40x</D:href>",
                 "<D:grant>" + privileges({"S:comment-write", "S:comment-write-create", "D:write"}) +
                     "</D:grant><D:inherited><D:href>/member/a/</D:href></D:inherited>") +
             "<D:other/></D:acl>",
         "", false,
         with({{ZV_kZVACL,
                qk::Dictionary{{"/_principals/bob%40x",
                                aces({{{ZV_kZVACEPrincipal, "/_principals/bob%40x"},
                                       {ZV_kZVACEGrantInfo, names({ZV_kZVRead, ZV_kZVReadComments})},
                                       {ZV_kZVACEProtectedInfo, "Protected"}},
                                      {{ZV_kZVACEPrincipal, "/_principals/bob%40x"},
                                       {ZV_kZVACEGrantInfo, names({ZV_kZVWrite, ZV_kZVWriteComments})},
                                       {ZV_kZVACEInheritedInfo, "/member/a/"}}})}}}})},
        {"principal with an empty href", "<D:acl>" + ace("<D:href></D:href>", "<D:grant/>") + "</D:acl>", "", false,
         with({{ZV_kZVACL, qk::Dictionary{{"", aces({{{ZV_kZVACEGrantInfo, names({})}}})}}}})},
        {"an empty access-control list", "<D:acl/>", "", false, with({{ZV_kZVACL, qk::Dictionary()}})},
        {"an entry without principal", "<D:acl>" + ace("<D:all/>", "") + "<D:ace><D:grant/></D:ace></D:acl>", "",
         false, std::nullopt},
        {"an entry whose principal is neither all nor an href",
         "<D:acl>" + ace("<D:authenticated/>", "<D:grant/>") + "</D:acl>", "", false, std::nullopt},
        {"granted privilege set",
         "<S:granted-privilege-set>" + privileges({"D:read", "S:comment-write", "S:comment-write-create"}) +
             "<D:privilege><S:read-external/></D:privilege><D:privilege><D:all/></D:privilege></S:granted-privilege-set>",
         "", false,
         with({{ZV_kZVGPSPrivilegeInfo,
                qk::Array{qk::Value(qk::Dictionary{{ZV_kZVACEGrantInfo, names({ZV_kZVRead, ZV_kZVWriteComments})}})}}})},
        {"active lock",
         "<D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope>"
         "<D:owner><D:href>me</D:href></D:owner><D:timeout>Second-300</D:timeout>"
         "<D:locktoken><D:href>\n   opaquelocktoken:t\n  </D:href></D:locktoken></D:activelock></D:lockdiscovery>",
         "", false,
         with({{ZV_kZVIsLocked, true},
               {ZV_kZVLockToken, "opaquelocktoken:t"},
               {ZV_kZVLockOwner, "me"},
               {ZV_kZVLockTimeout, 300.0}})},
        {"infinite lock with an empty owner href",
         "<D:lockdiscovery><D:activelock><D:owner><D:href/></D:owner><D:timeout>Infinite</D:timeout>"
         "<D:locktoken><D:href>t</D:href></D:locktoken></D:activelock></D:lockdiscovery>",
         "", false,
         with({{ZV_kZVIsLocked, true}, {ZV_kZVLockToken, "t"}, {ZV_kZVLockOwner, "<DAV:href></DAV:href>"}})},
        {"active lock without token",
         "<D:lockdiscovery><D:activelock><D:owner><D:href>me</D:href></D:owner><D:timeout>Second-9</D:timeout>"
         "</D:activelock></D:lockdiscovery>",
         "", false, with({{ZV_kZVIsLocked, true}})},
        {"no active lock", "<D:lockdiscovery/>", "", false, with({{ZV_kZVIsLocked, false}})},
        {"dead properties without the raw flag", "<X:color>red</X:color>", "", false, with({})},
        {"dead properties, raw",
         "<X:color>red <X:b>bold</X:b> &amp; &lt;more&gt;</X:color><X:empty/><X:note X:lang=\"e&quot;n\">t</X:note>",
         "", true,
         with({{"urn:x:color", "red <urn:x:b>bold</urn:x:b> & <more>"},
               {"urn:x:empty", "<urn:x:empty></urn:x:empty>"},
               {"urn:x:note", "t"}})},
        {"a property in a namespace holding \">\", raw", "<Y:p xmlns:Y=\"urn:a&gt;b:\">v</Y:p>", "", true,
         with({{"urn:a>b:p", "v"}})},
        {"the double header, raw flag clear", "<V:varnelldoubleheader><X:h>1</X:h></V:varnelldoubleheader>", "",
         false, with({{ZV_kZVVarnellDoubleHeader, "<urn:x:h>1</urn:x:h>"}})},
    };
}

TEST(ResourceProperties, DictionaryOfEachPropertyRule) {
    // In the lock rows the other lock keys depend on the token: without one, owner and timeout are
    // dropped and just the locked flag remains. Second-300 becomes 300.0, and Infinite gives no
    // timeout key. An owner href with no content keeps its tags, since stripping would leave
    // nothing.
    for (const auto& c : cases()) {
        // The rows share the same assertions, so the trace is what tells which row failed.
        SCOPED_TRACE(c.what);
        auto response = parse(body(c.props, c.missing));
        ASSERT_NE(response, nullptr);
        const auto properties = _getQDProperties(*response, kPath, c.raw);
        // A fatal check, because the comparison below dereferences both optionals. Rows that
        // expect nullopt are finished after it.
        ASSERT_EQ(properties.has_value(), c.expected.has_value());
        if (properties) {
            EXPECT_EQ(*properties, *c.expected) << properties->description();
        }
    }
}

TEST(ResourceProperties, PathAndDisplayName) {
    struct PathCase {
        // No path is a different case from an empty result: it still produces a dictionary, one
        // with no entries.
        std::optional<std::string> path;
        qk::Dictionary expected;
    };
    // The display name falls back to the last path component. A trailing slash does not count, so
    // /a/Docs/ gives Docs, and the root gives "/" itself. A percent sign that starts no escape is
    // kept.
    const std::vector<PathCase> paths{
        {std::nullopt, {}},
        {"/", {{ZV_kZVURI, "/"}, {ZV_kZVDisplayName, "/"}}},
        {"/a/Docs/", {{ZV_kZVURI, "/a/Docs/"}, {ZV_kZVDisplayName, "Docs"}}},
        {"/a/space 100%", {{ZV_kZVURI, "/a/space 100%"}, {ZV_kZVDisplayName, "space 100%"}}},
    };
    // The display name is listed under 404 here, so it must not be taken as a value and the name
    // has to come from the path.
    auto response = parse(body("", "<D:displayname/>"));
    ASSERT_NE(response, nullptr);
    for (const auto& c : paths) {
        SCOPED_TRACE(c.path.value_or("(no path)"));
        EXPECT_EQ(_getQDProperties(*response, c.path, false), std::optional<qk::Dictionary>(c.expected));
    }
}

// Apache's allprop answer binds DAV: to several prefixes and writes its own namespace besides.
TEST(ResourceProperties, ApacheAllpropResponse) {
    // D, ns0 and lp1 stand for the same namespace, as do ns1 and lp2, so properties have to be
    // recognised by expanded name and not by prefix.
    const std::string apache =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns1=\"http://apache.org/dav/props/\" xmlns:ns0=\"DAV:\">\n"
        "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
        "<D:href>/dav/tree/small.txt</D:href>\n<D:propstat>\n<D:prop>\n"
        "<lp1:resourcetype/>\n<lp1:creationdate>2026-12-29T20:11:02Z</lp1:creationdate>\n"
        "<lp1:getcontentlength>18</lp1:getcontentlength>\n"
        "<lp1:getlastmodified>Tue, 29 Dec 2026 20:11:02 GMT</lp1:getlastmodified>\n"
        "<lp1:getetag>\"12-5d3a\"</lp1:getetag>\n<lp2:executable>F</lp2:executable>\n"
        "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
        "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
        "<D:lockdiscovery/>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
        "</D:response>\n</D:multistatus>\n";
    auto response = parse(apache);
    ASSERT_NE(response, nullptr);
    // The creation date in ISO form and the modification date in HTTP form name the same instant,
    // so one value serves for both keys.
    const qk::Date modified = *qk::Date::parseISO8601("2026-12-29T20:11:02Z");
    // The etag, executable and supportedlock properties are absent, as they have no key of their
    // own and the raw flag is clear. The empty resourcetype and lockdiscovery elements still
    // produce false values.
    const qk::Dictionary common{{ZV_kZVURI, "/tree/small.txt"},      {ZV_kZVDisplayName, "small.txt"},
                                {ZV_kZVIsCollection, false},         {ZV_kZVDateCreated, modified},
                                {ZV_kZVContentLength, qk::Value::int64(18)}, {ZV_kZVLastModified, modified},
                                {ZV_kZVIsLocked, false}};
    EXPECT_EQ(_getQDProperties(*response, "/tree/small.txt", false), std::optional<qk::Dictionary>(common));
    // The raw flag adds entries and leaves the common ones unchanged, hence the copy.
    qk::Dictionary raw = common;
    raw.set("DAV:getetag", "\"12-5d3a\"");
    raw.set("http://apache.org/dav/props/executable", "F");
    // Nested markup is written back with namespaces in place of prefixes, empty elements as an
    // opening and closing pair, and line breaks preserved. The supportedlock element itself is
    // stripped.
    raw.set("DAV:supportedlock",
            "\n<DAV:lockentry>\n<DAV:lockscope><DAV:exclusive></DAV:exclusive></DAV:lockscope>\n"
            "<DAV:locktype><DAV:write></DAV:write></DAV:locktype>\n</DAV:lockentry>\n");
    EXPECT_EQ(_getQDProperties(*response, "/tree/small.txt", true), std::optional<qk::Dictionary>(raw));
}

TEST(ResourceProperties, StripOuterTags) {
    // The result is what lies between the first ">" and the last "<". For "<a>1</a><a>2</a>" that
    // gives "1</a><a>2", because tags are not matched up. Text is returned unchanged when there is
    // no such span or when it is empty, as with "<a></a>", and nil stays nil.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {std::nullopt, std::nullopt},
        {"", ""},
        {"plain", "plain"},
        {"no closing>", "no closing>"},
        {"<a></a>", "<a></a>"},
        {"<DAV:href>me</DAV:href>", "me"},
        {"<a><b>x</b> y</a>", "<b>x</b> y"},
        {"<a>1</a><a>2</a>", "1</a><a>2"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(nil)"));
        EXPECT_EQ(ZV__stripOuterTags(text), expected);
    }
}

TEST(ResourceProperties, RawDataOfNodes) {
    auto text = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLTextNodeName);
    text->setContent("a<b&c");
    // Text content is written without escaping, so raw data need not be well-formed XML and cannot
    // in general be parsed again.
    EXPECT_EQ(_rawData(*text), "a<b&c");

    // Attribute values, unlike text, are escaped: 1"<&> becomes 1&quot;&lt;&amp;&gt;. The
    // attributes are expected in the order given here, which is not alphabetical.
    auto element = ZV_DAVXMLNode::nodeWithName("urn:x:e", qk::Dictionary{{"urn:x:q", "1\"<&>"}, {"plain", "2"}});
    EXPECT_EQ(_rawData(*element), "<urn:x:e urn:x:q=\"1&quot;&lt;&amp;&gt;\" plain=\"2\"></urn:x:e>");
    // The same element is extended after its childless form has been checked, so these calls must
    // stay below that assertion. Children are written in the order they are added.
    element->addChild(text);
    element->addChild(ZV_DAVXMLNode::nodeWithName("DAV:href"));
    EXPECT_EQ(_rawData(*element),
              "<urn:x:e urn:x:q=\"1&quot;&lt;&amp;&gt;\" plain=\"2\">a<b&c<DAV:href></DAV:href></urn:x:e>");
}

// The pairs are compared by characters, not by address. Code that looks up a property with one
// constant can therefore find a value stored under its twin.
TEST(ResourceProperties, ExportedNamesAndTheirEngineTwins) {
    EXPECT_STREQ(ZV_kZVURI, ZV_DAVPathInfo);
    EXPECT_STREQ(ZV_kZVDisplayName, ZV_DAVDisplayNameInfo);
    EXPECT_STREQ(ZV_kZVContentLength, ZV_DAVContentLengthInfo);
    EXPECT_STREQ(ZV_kZVContentType, ZV_DAVContentTypeInfo);
    EXPECT_STREQ(ZV_kZVLockToken, ZV_DAVLockTokenInfo);
    EXPECT_STREQ(ZV_kZVLockOwner, ZV_DAVLockOwnerInfo);
    EXPECT_STREQ(ZV_kZVIsLocked, ZV_DAVIsLockedInfo);
    EXPECT_STREQ(ZV_kZVIsCollection, ZV_DAVIsCollectionInfo);
    EXPECT_STREQ(ZV_kZVVarnellDoubleHeader, ZV_DAVXMLVarnellDoubleHeaderNodeName);
    // An expanded name is the namespace directly followed by the local name, with no separator.
    // The double header row relies on this when it looks for a V: element under this key.
    EXPECT_EQ(std::string(ZV_kZVVarnellDoubleHeader), std::string(ZV_VarnellWebDAVNameSpace) + "varnelldoubleheader");
}

}  // namespace
