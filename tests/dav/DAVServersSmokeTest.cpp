// The three WebDAV servers of tests/support/DAVServers.h, proven with the engine alone: a raw
// PROPFIND of the tricky-name tree, GET and PUT of tricky names, and every trait the fixture
// claims, checked against the running server (a packaged server that changes its behaviour
// fails here, by name, rather than somewhere else).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dav/DAVRequest.h"
#include "dav/DAVRequestTestSupport.h"
#include "dav/DAVXMLNode.h"
#include "dav/DAVXMLTree.h"
#include "requests/QDDAVDataReader.h"
#include "runtime/URLHelpers.h"
#include "support/DAVServers.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

namespace {

using qk::test::DAVLockRoot;
using qk::test::DAVLockTokenForm;
using qk::test::DAVServer;
using qk::test::DAVTrickyTree;

// What send and put bring back from a finished request. header gives an empty string both when
// there is no response and when the field is missing, so a comparison with a trait cannot tell the
// two apart.
struct Answer {
    uint32_t status = 0;
    std::string body;
    qk::HTTPMessageRef response;
    std::string header(const std::string& name) const {
        if (!response) return {};
        return response->headerField(name).value_or("");
    }
};

// One request run synchronously; path is unescaped and relative to the server's prefix.
Answer send(const DAVServer& server, const std::string& method, const std::string& path,
            const std::map<std::string, std::string>& headers = {}, const std::optional<std::string>& body = {}) {
    // The prefix and the path are joined as they are, with no slash put between them, so callers
    // pass paths without a leading slash. A trailing slash in the path is kept and marks a
    // collection.
    auto request = ZV_DAVRequest::requestWithSession(qk::test::localSession(server.port), method, server.prefix + path);
    auto reader = ZV__QDDAVDataReader::reader();
    request->addResponseBodyReader(reader);
    for (const auto& [name, value] : headers) request->setHeader(name, value);
    // An absent body sends neither bytes nor a content type, which is what the GET, MKCOL, DELETE
    // and UNLOCK calls below use. An empty string would still count as a body here.
    if (body) {
        request->setRequestBodyWithString(*body, ZV_kStringEncodingUTF8);
        request->setContentType("application/xml; charset=utf-8");
    }
    request->dispatch();
    Answer answer;
    answer.status = request->httpStatusCode();
    // With no data from the reader the body stays empty, which parseMultistatus would then report
    // as not being a multistatus.
    if (auto data = reader->data()) answer.body = data->toString();
    answer.response = request->lastResponseMessage();
    return answer;
}

// Uploads the bytes as raw data, without the XML content type that send gives its bodies. The body
// of the returned Answer is left empty; the tests look at the status and then at the file on disk.
Answer put(const DAVServer& server, const std::string& path, const std::string& bytes) {
    auto request = ZV_DAVRequest::requestWithSession(qk::test::localSession(server.port), "PUT", server.prefix + path);
    auto reader = ZV__QDDAVDataReader::reader();
    request->addResponseBodyReader(reader);
    request->setRequestBodyWithData(std::make_shared<const qk::Data>(qk::Data::fromString(bytes)));
    request->dispatch();
    Answer answer;
    answer.status = request->httpStatusCode();
    answer.response = request->lastResponseMessage();
    return answer;
}

// --- Reading multistatus bodies ----------------------------------------------------------------

std::vector<ZV_DAVXMLNode::Ref> children(const ZV_DAVXMLNode::Ref& node, const std::string& name) {
    std::vector<ZV_DAVXMLNode::Ref> out;
    // Looks at direct children only and compares expanded names such as DAV:href, so the prefix a
    // server chose does not matter. A null node gives an empty list, which lets callers skip the
    // check.
    if (node)
        for (const auto& child : node->childrenEnumerator())
            if (child->name() == name) out.push_back(child);
    return out;
}

// The first descendant of that name, depth first.
ZV_DAVXMLNode::Ref descendant(const ZV_DAVXMLNode::Ref& node, const std::string& name) {
    if (!node) return nullptr;
    // The node itself is not compared. A child is tested before its own subtree, and that subtree
    // is searched before the next sibling, so the result is the first match in document order.
    for (const auto& child : node->childrenEnumerator()) {
        if (child->name() == name) return child;
        if (auto found = descendant(child, name)) return found;
    }
    return nullptr;
}

// "HTTP/1.1 404 Not Found" -> 404.
int statusOfLine(const std::string& line) {
    std::smatch match;
    // The blank before the digits keeps the version number from matching, and the end-of-line
    // alternative accepts a line without a reason phrase. Exactly three digits keep stoi in range.
    // A line that does not match gives 0, which is no HTTP status and so equals neither 200 nor
    // 404.
    return std::regex_search(line, match, std::regex(R"(\s(\d{3})(\s|$))")) ? std::stoi(match[1]) : 0;
}

// One DAV:response element. A property that the server reports as missing appears in status but
// not in text, so text.count answers whether a value really came back.
struct Listed {
    std::string rawHref;  // as written, XML entities resolved
    std::string name;     // last path segment, unescaped
    bool collection = false;
    std::map<std::string, int> status;        // property (expanded name) -> propstat status
    std::map<std::string, std::string> text;  // property -> text of a 200 value
};

std::vector<Listed> parseMultistatus(const std::string& body) {
    std::vector<Listed> out;
    auto data = qk::Data::fromString(body);
    auto tree = ZV_DAVXMLTree::treeWithXMLData(&data);
    if (!tree || !tree->root() || tree->root()->name() != "DAV:multistatus") {
        // The failure is recorded but does not stop the test, and the caller receives an empty
        // list. Tests that go on to read the first entry therefore assert the size of the list
        // beforehand.
        ADD_FAILURE() << "not a multistatus: " << body.substr(0, 400);
        return out;
    }
    for (const auto& response : children(tree->root(), "DAV:response")) {
        Listed listed;
        auto hrefs = children(response, "DAV:href");
        if (hrefs.empty()) continue;
        listed.rawHref = hrefs.front()->textContent();
        std::string path = listed.rawHref;
        // Cuts scheme and host off an absolute URL so that both href styles leave a plain path.
        // The search for the slash starts three characters on, past the "://" itself. A URL with
        // no path finds no slash, and min then turns npos into the length of the string, giving an
        // empty path instead of an exception.
        if (auto scheme = path.find("://"); scheme != std::string::npos)
            path = path.substr(std::min(path.size(), path.find('/', scheme + 3)));
        // A collection is recognised by its trailing slash alone, not by its resourcetype. The
        // slash has to go before the last segment is taken, or the name would be empty: /x/a%20b/
        // becomes /x/a%20b and then "a b".
        listed.collection = !path.empty() && path.back() == '/';
        if (listed.collection) path.pop_back();
        // Unescaping comes after the split, so an escaped slash inside a name cannot be taken for
        // a separator. Without any slash, rfind gives npos, and adding 1 wraps to 0, which keeps
        // the whole string.
        listed.name = ZV_stringByURLUnquoting(path.substr(path.rfind('/') + 1));
        for (const auto& propstat : children(response, "DAV:propstat")) {
            auto statuses = children(propstat, "DAV:status");
            // One status covers all properties of its propstat. A propstat without a status line
            // counts as 0, so its properties are recorded but never treated as found.
            int status = statuses.empty() ? 0 : statusOfLine(statuses.front()->textContent());
            for (const auto& prop : children(propstat, "DAV:prop"))
                for (const auto& property : prop->childrenEnumerator()) {
                    // Text between the property elements, such as indentation, shows up as a node
                    // of its own and is not a property.
                    if (property->name() == "#TEXT") continue;
                    listed.status[property->name()] = status;
                    if (status == 200) listed.text[property->name()] = property->textContent();
                }
        }
        out.push_back(std::move(listed));
    }
    return out;
}

// Compares unescaped names byte for byte, so two Unicode spellings of a word are different
// entries. The pointer refers into the listing and is valid only while that vector lives
// unchanged; null means not listed.
const Listed* findListed(const std::vector<Listed>& listing, const std::string& name) {
    for (const auto& listed : listing)
        if (listed.name == name) return &listed;
    return nullptr;
}

std::string sixPropertiesBody() {
    std::string body = R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>)";
    // The names in davSixProperties carry no namespace, so each is written with the D prefix
    // declared in the line above. TraitsOfListings strips "DAV:" from the answers for the same
    // reason.
    for (const auto& name : qk::test::davSixProperties()) body += "<D:" + name + "/>";
    return body + "</D:prop></D:propfind>";
}

std::string lockBody() {
    // Asks for an exclusive write lock. Depth and timeout are not part of this body; each LOCK
    // call passes them as headers.
    return R"(<?xml version="1.0" encoding="utf-8"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>)"
           R"(<D:locktype><D:write/></D:locktype><D:owner>qk tests</D:owner></D:lockinfo>)";
}

// A new empty folder under the served root, made on disk and given to the server.
std::string freshFolder(const DAVServer& server, const std::string& name) {
    const std::string path = server.localRoot + "/" + name;
    // Leftovers of an earlier run have to go first. A file that is already there would turn the
    // 201 expected from a first PUT into the overwrite status.
    qk::test::removeFolder(path);
    std::filesystem::create_directories(path);
    qk::test::giveToServer(server, path);
    return path;
}

std::string fileOnDisk(const std::string& path, const std::string& bytes) {
    // Writes directly to disk, bypassing the server, and does not hand the file over. Callers
    // follow up with giveToServer on the file or on its folder.
    qk::test::writeFile(path, bytes);
    return path;
}

// Adds nothing to its base but the suite name, which the instantiation at the end uses. Each test
// reads the server it runs against through server().
class DAVServersSmoke : public qk::test::DAVServerTest {};

// --- The tricky tree through the engine -----------------------------------------------------------

TEST_P(DAVServersSmoke, PropfindNamesEveryTrickyMember) {
    qk::test::Watchdog watchdog(60);
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "tricky");
    // A failure recorded inside a helper that returns a value does not end the test, so this stops
    // it here rather than checking a server against a half-built tree.
    ASSERT_FALSE(HasFailure());

    Answer answer = send(s, "PROPFIND", "tricky/", {{"Depth", "1"}});
    ASSERT_EQ(answer.status, 207u) << answer.body.substr(0, 400);
    std::set<std::string> listedNames;
    for (const auto& listed : parseMultistatus(answer.body))
        if (!(listed.collection && listed.name == "tricky")) {  // not the folder itself
            // A set swallows repeats, so the result of insert is checked to catch a member that
            // the server lists twice; the comparison of the two sets below would not notice.
            EXPECT_TRUE(listedNames.insert(listed.name).second) << "listed twice: " << listed.name;
        }

    std::set<std::string> expected;
    for (const auto& name : tree.memberNames())
        if (s.traits.listsDotfiles || name.front() != '.') expected.insert(name);
    EXPECT_EQ(listedNames, expected);
    // The two spellings of the same word stay two names, byte for byte.
    EXPECT_TRUE(listedNames.count(DAVTrickyTree::kNFC));
    EXPECT_TRUE(listedNames.count(DAVTrickyTree::kNFD));
    // Guards the two checks above: if the constants were the same bytes, a single entry would
    // satisfy both.
    EXPECT_NE(std::string(DAVTrickyTree::kNFC), std::string(DAVTrickyTree::kNFD));

    // The collection with a space and a percent sign in its own name lists its members.
    Answer inner = send(s, "PROPFIND", std::string("tricky/") + DAVTrickyTree::kSpacePercent + "/", {{"Depth", "1"}});
    ASSERT_EQ(inner.status, 207u);
    std::set<std::string> innerNames;
    for (const auto& listed : parseMultistatus(inner.body)) innerNames.insert(listed.name);
    // This listing keeps the entry for the folder itself, unlike the one above, so the folder's
    // own name is expected beside its members a and b.
    EXPECT_EQ(innerNames, (std::set<std::string>{DAVTrickyTree::kSpacePercent, "a", "b"}));
}

TEST_P(DAVServersSmoke, GetReturnsTheBytesOfEveryFile) {
    qk::test::Watchdog watchdog(60);
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "get");
    ASSERT_FALSE(HasFailure());
    for (const auto& [name, bytes] : tree.files) {
        // The name goes in unescaped, so a wrong escape in the engine would ask for another
        // resource and show up as a wrong status or wrong bytes.
        Answer answer = send(s, "GET", "get/" + name);
        EXPECT_EQ(answer.status, 200u) << name;
        EXPECT_EQ(answer.body, bytes) << name;
    }
    Answer member = send(s, "GET", std::string("get/") + DAVTrickyTree::kSpacePercent + "/b");
    EXPECT_EQ(member.status, 200u);
    EXPECT_EQ(member.body, "b\n");
}

TEST_P(DAVServersSmoke, PutLandsOnDiskUnderTheExactName) {
    qk::test::Watchdog watchdog(60);
    const auto& s = server();
    const std::string folder = freshFolder(s, "put");
    // The names hold characters that have a meaning in URLs, such as ?, # and ;. The last one
    // looks like an escape already: its percent sign must travel as %25, giving %2541, or the file
    // would land as "put A stays.txt".
    const std::vector<std::string> names{
        "put with space & + = ; , # % ?.txt", std::string("put ") + DAVTrickyTree::kNFC,
        std::string("put ") + DAVTrickyTree::kNFD, DAVTrickyTree::kJapanese, "put %41 stays.txt"};
    for (const auto& name : names) {
        const std::string bytes = "put as " + name;
        Answer answer = put(s, "put/" + name, bytes);
        // The folder was emptied beforehand, so each PUT creates its file, and 201 is the only
        // status accepted.
        EXPECT_EQ(answer.status, 201u) << name;
        EXPECT_EQ(qk::test::readFile(folder + "/" + name), bytes) << name;
    }
    // Reading each file back shows that the right names exist; comparing the whole folder also
    // catches extra entries, such as a second file under an altered name.
    std::set<std::string> onDisk;
    for (const auto& name : qk::test::folderEntries(folder)) onDisk.insert(name);
    EXPECT_EQ(onDisk, std::set<std::string>(names.begin(), names.end()));
}

// --- Every trait against the running server -------------------------------------------------------

TEST_P(DAVServersSmoke, TraitsOfListings) {
    qk::test::Watchdog watchdog(120);
    const auto& s = server();
    const auto& t = s.traits;
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "traits-list");
    ASSERT_FALSE(HasFailure());

    Answer all = send(s, "PROPFIND", "traits-list/", {{"Depth", "1"}});
    ASSERT_EQ(all.status, 207u);
    std::set<std::string> prefixes;
    // Runs over the raw text because the parsed tree is read by expanded names. xmlns:D="DAV:"
    // adds D, while a default declaration without a prefix adds nothing. Repeated declarations
    // fall together in the set.
    const std::regex declaration(R"(xmlns:([A-Za-z_][A-Za-z0-9_.-]*)\s*=)");
    for (std::sregex_iterator it(all.body.begin(), all.body.end(), declaration), end; it != end; ++it)
        prefixes.insert((*it)[1]);
    EXPECT_EQ(prefixes, t.multistatusPrefixes) << "multistatusPrefixes";

    const auto listing = parseMultistatus(all.body);
    // Compares presence with the trait in both directions, so a server that starts to list
    // dotfiles fails just like one that stops. File and folder are checked apart.
    EXPECT_EQ(findListed(listing, DAVTrickyTree::kHiddenFile) != nullptr, t.listsDotfiles) << "listsDotfiles";
    EXPECT_EQ(findListed(listing, DAVTrickyTree::kHiddenFolder) != nullptr, t.listsDotfiles) << "listsDotfiles";
    if (tree.hasSparse) {
        const Listed* sparse = findListed(listing, DAVTrickyTree::kSparse);
        ASSERT_NE(sparse, nullptr);
        // "(none)" stands for an answer without a content length, so that a missing property can
        // be compared with the trait as an ordinary string.
        EXPECT_EQ(sparse->text.count("DAV:getcontentlength") ? sparse->text.at("DAV:getcontentlength") : "(none)",
                  t.sparseContentLength)
            << "sparseContentLength";
    }

    // Hrefs: each file's last segment is exactly the name escaped as the traits say.
    const char* hex = t.hrefHexLowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    for (const auto& [name, bytes] : tree.files) {
        const Listed* listed = findListed(listing, name);
        if (!listed) {
            // A file may be absent from the listing only if it is a dotfile and the server hides
            // those. There is then no href to check.
            EXPECT_TRUE(name.front() == '.' && !t.listsDotfiles) << "not listed: " << name;
            continue;
        }
        EXPECT_EQ(listed->rawHref.rfind("http", 0) == 0, t.hrefsAreAbsoluteURLs) << "hrefsAreAbsoluteURLs";
        std::string escaped;
        // The byte must be unsigned: with a signed char, values from 0x80 up would be negative,
        // fail the comparison and index hex out of range. Byte 0xC3 gives digits 12 and 3, so %C3
        // or %c3 depending on the trait.
        for (unsigned char c : name) {
            if (c >= 0x80 || t.hrefEscapedCharacters.find(static_cast<char>(c)) != std::string::npos) {
                escaped += '%';
                escaped += hex[c >> 4];
                escaped += hex[c & 15];
            } else {
                escaped += static_cast<char>(c);
            }
        }
        // Uses the href before unescaping, since the parsed name no longer shows which characters
        // were escaped or in which case. Files have no trailing slash, so the text after the last
        // slash is the whole name.
        EXPECT_EQ(listed->rawHref.substr(listed->rawHref.rfind('/') + 1), escaped)
            << "hrefEscapedCharacters / hrefHexLowerCase";
    }
    // A server that normalised names would list one spelling for both files, and one of the two
    // lookups would return null.
    EXPECT_EQ(findListed(listing, DAVTrickyTree::kNFC) && findListed(listing, DAVTrickyTree::kNFD),
              t.hrefsKeepNormalisationForm)
        << "hrefsKeepNormalisationForm";
    for (const auto& name : tree.collections)
        if (const Listed* listed = findListed(listing, name)) {
            EXPECT_TRUE(listed->collection) << name;
        }

    // Which of the six come back for a file and for a collection, and how the rest is told.
    const std::vector<std::pair<std::string, std::set<std::string>>> targets{
        {std::string("traits-list/") + DAVTrickyTree::kSmall, t.fileProperties},
        {std::string("traits-list/") + DAVTrickyTree::kNested + "/", t.collectionProperties}};
    for (const auto& [path, expected] : targets) {
        // Depth 0 limits the answer to the target itself, which is why exactly one entry is
        // asserted below.
        Answer six = send(s, "PROPFIND", path, {{"Depth", "0"}}, sixPropertiesBody());
        ASSERT_EQ(six.status, 207u) << path;
        const auto one = parseMultistatus(six.body);
        ASSERT_EQ(one.size(), 1u) << path;
        std::set<std::string> found, missing;
        for (const auto& [property, status] : one.front().status) {
            // Cutting four characters is right only for names in the DAV: namespace, so that is
            // asserted first. DAV:getcontentlength then becomes getcontentlength, the form the
            // traits use.
            ASSERT_EQ(property.rfind("DAV:", 0), 0u) << property;
            (status == 200 ? found : missing).insert(property.substr(4));
        }
        EXPECT_EQ(found, expected) << "properties of " << path;
        // What should be reported as missing: the six minus the expected ones, or nothing at all
        // for a server that leaves them out silently. In that case a single non-200 property is
        // already a failure.
        std::set<std::string> rest;
        if (t.reportsMissingPropertiesAs404)
            for (const auto& name : qk::test::davSixProperties())
                if (!expected.count(name)) rest.insert(name);
        EXPECT_EQ(missing, rest) << "reportsMissingPropertiesAs404 for " << path;
        // The sorting above put every status other than 200 under missing, so the exact value
        // still has to be checked.
        for (const auto& [property, status] : one.front().status)
            if (status != 200) {
                EXPECT_EQ(status, 404) << property;
            }
    }

    EXPECT_EQ(send(s, "PROPFIND", "traits-list/nested/", {{"Depth", "infinity"}}).status,
              static_cast<uint32_t>(t.depthInfinityStatus))
        << "depthInfinityStatus";
}

TEST_P(DAVServersSmoke, TraitsOfWrites) {
    qk::test::Watchdog watchdog(60);
    const auto& s = server();
    const auto& t = s.traits;
    const std::string folder = freshFolder(s, "traits-write");
    std::filesystem::create_directories(folder + "/existing");
    qk::test::giveToServer(s, folder + "/existing");

    EXPECT_EQ(send(s, "MKCOL", "traits-write/existing/").status, static_cast<uint32_t>(t.mkcolExistingStatus))
        << "mkcolExistingStatus";
    // Whatever status the second MKCOL gets, the folder must still be there afterwards.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/existing"));

    EXPECT_EQ(put(s, "traits-write/no/such/parent.txt", "deep").status, static_cast<uint32_t>(t.putMissingParentStatus))
        << "putMissingParentStatus";
    // Ties the status to the disk: the file exists exactly when the trait says 201, which means
    // the server created the missing parents itself.
    EXPECT_EQ(std::filesystem::exists(folder + "/no/such/parent.txt"), t.putMissingParentStatus == 201);

    // The first PUT has to create the file for the second to count as an overwrite. The content is
    // read back because a status alone would not prove the replacement.
    EXPECT_EQ(put(s, "traits-write/twice.txt", "one").status, 201u);
    EXPECT_EQ(put(s, "traits-write/twice.txt", "two").status, static_cast<uint32_t>(t.putOverwriteStatus))
        << "putOverwriteStatus";
    EXPECT_EQ(qk::test::readFile(folder + "/twice.txt"), "two");

    fileOnDisk(folder + "/props.txt", "props\n");
    qk::test::giveToServer(s, folder + "/props.txt");
    const std::string set = R"(<?xml version="1.0" encoding="utf-8"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:qk-test:">)"
                            R"(<D:set><D:prop><Z:color>blue</Z:color></D:prop></D:set></D:propertyupdate>)";
    Answer patched = send(s, "PROPPATCH", "traits-write/props.txt", {}, set);
    EXPECT_EQ(patched.status, static_cast<uint32_t>(t.proppatchStatus)) << "proppatchStatus";
    // Stays 0 when the answer is not a 207 or does not mention the property, so 0 in the trait
    // means that no status was given for it.
    int propertyStatus = 0;
    if (patched.status == 207) {
        const auto one = parseMultistatus(patched.body);
        if (!one.empty() && one.front().status.count("urn:qk-test:color"))
            propertyStatus = one.front().status.at("urn:qk-test:color");
    }
    EXPECT_EQ(propertyStatus, t.proppatchPropertyStatus) << "proppatchPropertyStatus";

    const std::string get = R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:Z="urn:qk-test:">)"
                            R"(<D:prop><Z:color/></D:prop></D:propfind>)";
    // A separate read decides about persistence, because a server may accept the PROPPATCH without
    // keeping the value.
    Answer read = send(s, "PROPFIND", "traits-write/props.txt", {{"Depth", "0"}}, get);
    ASSERT_EQ(read.status, 207u);
    const auto one = parseMultistatus(read.body);
    ASSERT_EQ(one.size(), 1u);
    // text holds only values that came with status 200, so a property reported as missing counts
    // as not persisted.
    const bool persisted = one.front().text.count("urn:qk-test:color") && one.front().text.at("urn:qk-test:color") == "blue";
    EXPECT_EQ(persisted, t.deadPropertiesPersist) << "deadPropertiesPersist";
}

// The token of a LOCK answer's Lock-Token header, without angle brackets.
std::string lockToken(const Answer& answer) {
    std::string token = answer.header("Lock-Token");
    // A missing header gives an empty token, and one without both brackets is returned unchanged.
    // The UNLOCK calls add the brackets again.
    if (token.size() >= 2 && token.front() == '<' && token.back() == '>') token = token.substr(1, token.size() - 2);
    return token;
}

std::string lockTimeout(const Answer& answer) {
    auto data = qk::Data::fromString(answer.body);
    auto tree = ZV_DAVXMLTree::treeWithXMLData(&data);
    // Reads the timeout from the XML body, not from a header. "(none)" covers both an unreadable
    // body and a missing element.
    auto timeout = tree ? descendant(tree->root(), "DAV:timeout") : nullptr;
    return timeout ? timeout->textContent() : "(none)";
}

// Whether a LOCK answer's timeout is the expected one. A server that writes the time left may
// be up to a minute short of it (a loaded machine); "Infinite" and other forms must match.
bool timeoutMatches(const std::string& timeout, const std::string& expected, bool countsDown) {
    if (timeout == expected) return true;
    // Ten digits at most keep stoll from overflowing.
    const std::regex seconds("Second-([0-9]{1,10})");
    std::smatch got, want;
    if (!countsDown || !std::regex_match(timeout, got, seconds) || !std::regex_match(expected, want, seconds))
        return false;
    const long long left = std::stoll(got[1]), granted = std::stoll(want[1]);
    // The time left may not exceed what was granted and must be less than 60 seconds short of it.
    // With Second-600 expected, Second-600 down to Second-541 pass, while Second-540 and
    // Second-601 do not.
    return left <= granted && left > granted - 60;
}

TEST_P(DAVServersSmoke, TraitsOfLocks) {
    qk::test::Watchdog watchdog(60);
    const auto& s = server();
    const auto& t = s.traits;
    const std::string folder = freshFolder(s, "traits-lock");
    std::filesystem::create_directories(folder + "/d");
    fileOnDisk(folder + "/file.txt", "file\n");
    fileOnDisk(folder + "/d/member.txt", "member\n");
    qk::test::giveToServer(s, folder);

    EXPECT_EQ(send(s, "OPTIONS", "traits-lock/").header("DAV"), t.davHeader) << "davHeader";

    Answer locked = send(s, "LOCK", "traits-lock/file.txt", {{"Depth", "0"}, {"Timeout", "Second-600"}}, lockBody());
    ASSERT_EQ(locked.status, 200u) << locked.body;
    const std::string token = lockToken(locked);
    // regex_match needs the whole token to fit, so a longer URN does not pass as the short form. A
    // new DAVLockTokenForm value needs an entry here, because at throws for a missing key.
    const std::map<DAVLockTokenForm, std::regex> forms{
        {DAVLockTokenForm::OpaqueLockToken,
         std::regex("opaquelocktoken:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")},
        {DAVLockTokenForm::ShortURN, std::regex("urn:[0-9a-fA-F]{8}")},
        {DAVLockTokenForm::BareNumber, std::regex("[0-9]+")}};
    EXPECT_TRUE(std::regex_match(token, forms.at(t.lockTokenForm))) << "lockTokenForm: " << token;
    EXPECT_TRUE(timeoutMatches(lockTimeout(locked), t.lockTimeoutFor600, t.lockTimeoutCountsDown))
        << "lockTimeoutFor600: " << lockTimeout(locked);
    {
        auto data = qk::Data::fromString(locked.body);
        auto tree = ZV_DAVXMLTree::treeWithXMLData(&data);
        auto root = tree ? descendant(tree->root(), "DAV:lockroot") : nullptr;
        // Searched below the lockroot only, since a lock answer can hold other hrefs, such as the
        // one in its locktoken.
        auto hrefNode = root ? descendant(root, "DAV:href") : nullptr;
        const std::string href = hrefNode ? hrefNode->textContent() : std::string();
        // The order matters: a missing lockroot is settled first, then the full path, then the
        // path without the prefix. Any other href becomes a value outside these three, so the
        // comparison fails and prints the href.
        DAVLockRoot form = !root                                  ? DAVLockRoot::Absent
                           : href == s.prefix + "traits-lock/file.txt" ? DAVLockRoot::FullPath
                           : href == "/traits-lock/file.txt"       ? DAVLockRoot::PathWithoutPrefix
                                                                    : static_cast<DAVLockRoot>(-1);
        EXPECT_EQ(form, t.lockRoot) << "lockRoot: " << href;
    }
    EXPECT_EQ(send(s, "UNLOCK", "traits-lock/file.txt", {{"Lock-Token", "<" + token + ">"}}).status, 204u);
    // The same token again: the UNLOCK before released it, so the server no longer knows it. That
    // makes a well-formed but unknown token without inventing one.
    EXPECT_EQ(send(s, "UNLOCK", "traits-lock/file.txt", {{"Lock-Token", "<" + token + ">"}}).status,
              static_cast<uint32_t>(t.unlockUnknownTokenStatus))
        << "unlockUnknownTokenStatus";

    Answer infinite = send(s, "LOCK", "traits-lock/file.txt", {{"Depth", "0"}, {"Timeout", "Infinite"}}, lockBody());
    ASSERT_EQ(infinite.status, 200u);
    EXPECT_TRUE(timeoutMatches(lockTimeout(infinite), t.lockTimeoutForInfinite, t.lockTimeoutCountsDown))
        << "lockTimeoutForInfinite: " << lockTimeout(infinite);
    // The exclusive lock has to be released here too, or it would still be held on file.txt after
    // this step.
    EXPECT_EQ(send(s, "UNLOCK", "traits-lock/file.txt", {{"Lock-Token", "<" + lockToken(infinite) + ">"}}).status, 204u);

    Answer unmapped = send(s, "LOCK", "traits-lock/unmapped.txt", {{"Depth", "0"}, {"Timeout", "Second-600"}}, lockBody());
    EXPECT_EQ(unmapped.status, static_cast<uint32_t>(t.lockUnmappedStatus)) << "lockUnmappedStatus";
    EXPECT_EQ(std::filesystem::exists(folder + "/unmapped.txt"), t.lockUnmappedCreatesFile) << "lockUnmappedCreatesFile";
    // The status is not checked, because a server may have refused the LOCK; the token is then
    // empty and there is nothing to release.
    send(s, "UNLOCK", "traits-lock/unmapped.txt", {{"Lock-Token", "<" + lockToken(unmapped) + ">"}});

    Answer member = send(s, "LOCK", "traits-lock/d/member.txt", {{"Depth", "0"}, {"Timeout", "Second-600"}}, lockBody());
    ASSERT_EQ(member.status, 200u);
    // The DELETE names the parent folder and carries no lock token, so the server alone decides
    // how a locked member affects it. Status and disk are checked separately, as one does not
    // settle the other.
    Answer deleted = send(s, "DELETE", "traits-lock/d/");
    EXPECT_EQ(deleted.status, static_cast<uint32_t>(t.deleteLockedMemberStatus)) << "deleteLockedMemberStatus";
    EXPECT_EQ(!std::filesystem::exists(folder + "/d"), t.deleteLockedMemberRemoves) << "deleteLockedMemberRemoves";
    // With these two statuses the body is expected to name what held up the deletion, and its
    // first entry must be the locked file.
    if (deleted.status == 424 || deleted.status == 207) {
        const auto listing = parseMultistatus(deleted.body);
        ASSERT_FALSE(listing.empty());
        EXPECT_EQ(listing.front().name, "member.txt");
    }
    // Unchecked for a similar reason: the lock may have gone together with the file.
    send(s, "UNLOCK", "traits-lock/d/member.txt", {{"Lock-Token", "<" + lockToken(member) + ">"}});
}

// Supplies the servers as parameters. Without an instantiation the TEST_P bodies above would not
// run.
QK_INSTANTIATE_DAV_SERVER_TESTS(DAVServersSmoke);

}  // namespace
