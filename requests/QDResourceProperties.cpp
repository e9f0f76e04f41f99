/*
 * Turns the property nodes of one PROPFIND response into the dictionary a host reads.
 * _getQDProperties walks the properties and hands each known one to a helper that gives a plain
 * value, a list or a nested dictionary; a value that cannot be read is usually left out, but an
 * access control list with an unusable entry makes the whole result nullopt. The privilege tables
 * translate element names to public names and also fix the order of the listed names. _rawData
 * turns a node back into markup for properties passed on as text.
 */
#include "requests/QDResourceProperties.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "dav/DAVXMLNSBag.h"
#include "QuindleKit/Date.h"
#include "platform/http/HTTPMessage.h"
#include "runtime/URLHelpers.h"

// Keys of the dictionary _getQDProperties returns. Hosts look values up by these strings, so
// changing a text breaks the lookup.
const char* const ZV_kZVURI = "URI";
const char* const ZV_kZVDisplayName = "DAV:displayname";
const char* const ZV_kZVContentLength = "DAV:getcontentlength";
const char* const ZV_kZVLastModified = "DAV:getlastmodified";
const char* const ZV_kZVDateCreated = "DAV:creationdate";
const char* const ZV_kZVContentType = "DAV:getcontenttype";
const char* const ZV_kZVACL = "ACL";
const char* const ZV_kZVGPSPrivilegeInfo = "GPS Privilege";
const char* const ZV_kZVLockToken = "LockToken";
const char* const ZV_kZVLockOwner = "LockOwner";
const char* const ZV_kZVLockTimeout = "LockTimeout";
const char* const ZV_kZVIsLocked = "IsLocked";
// The same text as ZV_DAVXMLVarnellDoubleHeaderNodeName, written out so that it does not
// depend on another file's initialisation order.
const char* const ZV_kZVVarnellDoubleHeader = "http://www.varnell.com/webdav/varnelldoubleheader";

// Keys of one access control entry, except "all", which stands for every principal: it is both the
// entry's Principal value and the key its entries are filed under.
const char* const ZV_kZVACEPrincipal = "Principal";
const char* const ZV_kZVAllPrincipals = "all";
const char* const ZV_kZVACEGrantInfo = "Grant";
const char* const ZV_kZVACEDenyInfo = "Deny";
const char* const ZV_kZVACEInheritedInfo = "Inherited";
const char* const ZV_kZVACEProtectedInfo = "Protected";

// Grant and Deny arrays hold names from this group. An "all" element in the document is not listed
// as itself but spread out into the names given to privilegeNames.
const char* const ZV_kZVRead = "Read Privilege";
const char* const ZV_kZVWrite = "Write Privilege";
const char* const ZV_kZVDiscover = "Discover Privilege";
const char* const ZV_kZVReadComments = "Read Comments Privilege";
const char* const ZV_kZVWriteComments = "Write Comments Privilege";
const char* const ZV_kZVCreateComments = "Create Comments Privilege";
const char* const ZV_kZVModifyComments = "Modify Comments Privilege";
const char* const ZV_kZVDeleteComments = "Delete Comments Privilege";
const char* const ZV_kZVAllPrivilege = "All Privilege";
const char* const ZV_kZVDenyReadComments = "Deny Read Comments Privilege";

namespace {

const char* const kTimeoutNodeName = "DAV:timeout";

// Pairs the element name looked for in the document with the name listed for the host. Both
// pointers are borrowed and must outlive the table.
struct Privilege {
    const char* element;
    const char* name;
};

// What a grant may hold, in the order the names are listed.
const std::vector<Privilege>& grantPrivileges() {
    // Built on the first call, not at start-up, so the element names defined in other files are
    // already set by then.
    static const std::vector<Privilege> list{
        {ZV_DAVXMLGetReadPrivilegeNode, ZV_kZVRead},
        {ZV_DAVXMLGetWritePrivilegeNode, ZV_kZVWrite},
        {ZV_DAVXMLGetReadExternalPrivilegeNode, ZV_kZVDiscover},
        {ZV_DAVXMLGetReadCommentsPrivilegeNode, ZV_kZVReadComments},
        {ZV_DAVXMLGetWriteCommentsPrivilegeNode, ZV_kZVWriteComments},
        {ZV_DAVXMLGetCreateCommentsPrivilegeNode, ZV_kZVCreateComments},
        {ZV_DAVXMLGetModifyCommentsPrivilegeNode, ZV_kZVModifyComments},
        {ZV_DAVXMLGetDeleteCommentsPrivilegeNode, ZV_kZVDeleteComments}};
    return list;
}

// A deny of the finer modify and delete comment privileges is not read.
const std::vector<Privilege>& denyPrivileges() {
    // Takes the first six entries, read up to create comments. The number depends on the order of
    // the grant table: an entry inserted among those six would push the last of them out of the
    // deny table.
    static const std::vector<Privilege> list(grantPrivileges().begin(), grantPrivileges().begin() + 6);
    return list;
}

// The granted privilege set knows neither read-external nor all.
const std::vector<Privilege>& grantedSetPrivileges() {
    static const std::vector<Privilege> list{
        {ZV_DAVXMLGetReadPrivilegeNode, ZV_kZVRead},
        {ZV_DAVXMLGetWritePrivilegeNode, ZV_kZVWrite},
        {ZV_DAVXMLGetReadCommentsPrivilegeNode, ZV_kZVReadComments},
        {ZV_DAVXMLGetWriteCommentsPrivilegeNode, ZV_kZVWriteComments},
        {ZV_DAVXMLGetCreateCommentsPrivilegeNode, ZV_kZVCreateComments},
        {ZV_DAVXMLGetModifyCommentsPrivilegeNode, ZV_kZVModifyComments},
        {ZV_DAVXMLGetDeleteCommentsPrivilegeNode, ZV_kZVDeleteComments}};
    return list;
}

std::string trimmed(std::string_view text) { return std::string(ZV_trimmedText(text)); }

// The raw text between a property element's own tags. Cut at the known length of the opening
// tag rather than at the first ">": a namespace URI may hold ">" (it is an attribute value in
// the document). An element without children keeps the whole text, as ZV__stripOuterTags does.
std::string innerRawData(const ZV_DAVXMLNode& node) {
    std::string inner;
    // Joins the children's markup: an owner href holding only the text "bob" gives "bob", without
    // the href tags.
    for (const auto& child : node.childrenEnumerator()) inner += _rawData(*child);
    if (inner.empty()) return _rawData(node);
    return inner;
}

bool holdsPrivilege(const ZV_DAVXMLNode& grantOrDeny, const char* element) {
    return grantOrDeny.simpleTraverseWithPath(std::string(ZV_DAVPrivilegeInfo) + "/@" + element) != nullptr;
}

// Write Comments covers its three finer parts: a list holding it leaves them out.
void foldCommentWrites(qk::Array& names) {
    // Read, Write Comments and Create Comments become Read and Write Comments. Without Write
    // Comments in the list the finer names are the only record of what was given, so they stay.
    const qk::Value whole(ZV_kZVWriteComments);
    if (std::find(names.begin(), names.end(), whole) == names.end()) return;
    const qk::Value finer[] = {qk::Value(ZV_kZVCreateComments), qk::Value(ZV_kZVModifyComments),
                               qk::Value(ZV_kZVDeleteComments)};
    std::erase_if(names, [&finer](const qk::Value& name) {
        return std::find(std::begin(finer), std::end(finer), name) != std::end(finer);
    });
}

qk::Array privilegeNames(const ZV_DAVXMLNode& grantOrDeny, const std::vector<Privilege>& known,
                         std::initializer_list<const char*> forAll) {
    qk::Array names;
    // An "all" element settles the list at once and other privileges beside it are not looked at.
    // For a grant it gives read, write, read comments and write comments; for a deny only read and
    // write.
    if (holdsPrivilege(grantOrDeny, ZV_DAVXMLGetAllPrivilegeNode)) {
        for (const char* name : forAll) names.emplace_back(name);
        return names;
    }
    // The names follow the order of the table, not that of the document, and each appears at most
    // once.
    for (const auto& privilege : known)
        if (holdsPrivilege(grantOrDeny, privilege.element)) names.emplace_back(privilege.name);
    foldCommentWrites(names);
    return names;
}

// principal -> ACE dictionaries; nullopt when an entry names no principal to file it under.
std::optional<qk::Dictionary> accessControlList(const ZV_DAVXMLNode& acl) {
    qk::Dictionary byPrincipal;
    for (const auto& ace : acl.childrenEnumerator()) {
        if (ace->name() != ZV_DAVXMLGetACENodeName) continue;
        qk::Dictionary entry;
        std::optional<std::string> key;
        if (auto principal = ace->simpleTraverseWithPath(ZV_DAVXMLGetPrincipalNodeName)) {
            if (principal->simpleTraverseWithPath(ZV_DAVXMLAllNodeName)) {
                entry.set(ZV_kZVACEPrincipal, ZV_kZVAllPrincipals);
                key = ZV_kZVAllPrincipals;
            } else if (auto href = principal->simpleTraverseWithPath(ZV_DAVXMLHREFNodeName)) {
                // An href with blank text still gives a key, the empty string: its entry is filed
                // under that and carries no Principal.
                key = trimmed(href->textContent());
                if (!key->empty()) entry.set(ZV_kZVACEPrincipal, *key);
            }
        }
        // Gives up on the whole list, not just this entry, when there is no principal or it holds
        // neither an "all" element nor an href.
        if (!key) return std::nullopt;

        if (auto grant = ace->simpleTraverseWithPath(ZV_DAVXMLGetGrantNodeName))
            entry.set(ZV_kZVACEGrantInfo, privilegeNames(*grant, grantPrivileges(),
                                                         {ZV_kZVRead, ZV_kZVWrite, ZV_kZVReadComments,
                                                          ZV_kZVWriteComments}));
        if (auto deny = ace->simpleTraverseWithPath(ZV_DAVXMLGetDenyNodeName))
            entry.set(ZV_kZVACEDenyInfo, privilegeNames(*deny, denyPrivileges(), {ZV_kZVRead, ZV_kZVWrite}));
        if (auto inherited = ace->simpleTraverseWithPath(ZV_DAVXMLGetInheritedNodeName))
            if (auto href = inherited->simpleTraverseWithPath(ZV_DAVXMLHREFNodeName)) {
                std::string text = trimmed(href->textContent());
                if (!text.empty()) entry.set(ZV_kZVACEInheritedInfo, std::move(text));
            }
        // A mere marker: the key's own text serves as the value, and an unprotected entry lacks
        // the key.
        if (ace->simpleTraverseWithPath(ZV_DAVXMLGetProtectedNodeName))
            entry.set(ZV_kZVACEProtectedInfo, ZV_kZVACEProtectedInfo);

        // A principal may have several entries, say a grant and a separate deny. They are
        // collected in document order in one array, so the second does not overwrite the first.
        if (qk::Value* list = byPrincipal.find(*key))
            list->asMutableArray().emplace_back(std::move(entry));
        else
            byPrincipal.set(*key, qk::Array{qk::Value(std::move(entry))});
    }
    return byPrincipal;
}

qk::Array grantedPrivilegeSet(const ZV_DAVXMLNode& set) {
    qk::Array names;
    for (const auto& privilege : set.childrenEnumerator()) {
        if (privilege->name() != ZV_DAVPrivilegeInfo) continue;
        // Here the names follow the document's order, and a privilege given twice is listed twice.
        for (const auto& known : grantedSetPrivileges())
            if (privilege->simpleTraverseWithPath(known.element)) names.emplace_back(known.name);
    }
    foldCommentWrites(names);
    // Wrapped as an array with one Grant dictionary, the same shape as a principal's entries in
    // the access control list. The Grant array is empty when no known privilege was found.
    return qk::Array{qk::Value(qk::Dictionary{{ZV_kZVACEGrantInfo, std::move(names)}})};
}

// The seconds of a "Second-N" timeout: the number after the first "-"; 0 when none leads the
// text; nullopt for anything that is no finite number of seconds.
std::optional<double> timeoutSeconds(const std::string& text) {
    // "Second-3600" has its dash at 6, so "3600" is read and gives 3600. "Infinite" has no dash
    // and "Second-" nothing after it: both give nullopt.
    const auto dash = text.find('-');
    if (dash == std::string::npos || dash + 1 >= text.size()) return std::nullopt;
    std::string_view rest = ZV_trimmedText(std::string_view(text).substr(dash + 1));
    // from_chars does not accept a leading plus sign.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    (void)end;
    // "Second-abc" ends here with 0. Text after a number is ignored, so "Second-60, Infinite"
    // gives 60.
    if (ec == std::errc::invalid_argument) return 0.0;
    // Catches numbers out of range for a double, and also "inf" and "nan", which from_chars reads
    // as valid.
    if (ec != std::errc() || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

void readLockDiscovery(const ZV_DAVXMLNode& discovery, qk::Dictionary& properties) {
    auto active = discovery.simpleTraverseWithPath(ZV_DAVXMLActiveLockNodeName);
    if (!active) {
        properties.set(ZV_kZVIsLocked, false);
        return;
    }
    // Set before the token is looked for, so a lock without a token href is still reported as
    // locked, though without token, owner or timeout.
    properties.set(ZV_kZVIsLocked, true);
    auto tokenHref = active->simpleTraverseWithPath(std::string(ZV_DAVXMLLockTokenNodeName) + "/@" + ZV_DAVXMLHREFNodeName);
    if (!tokenHref) return;
    // The token goes back to the server in an "If" header: one that could not stand in a
    // header is not handed out.
    std::string token = trimmed(tokenHref->textContent());
    // A refused token leaves out only its own key; owner and timeout are still read.
    if (qk::HTTPMessage::isSafeFieldValue(token)) properties.set(ZV_kZVLockToken, std::move(token));
    if (auto ownerHref = active->simpleTraverseWithPath(std::string(ZV_DAVXMLOwnerNodeName) + "/@" + ZV_DAVXMLHREFNodeName))
        properties.set(ZV_kZVLockOwner, innerRawData(*ownerHref));
    if (auto timeout = active->simpleTraverseWithPath(kTimeoutNodeName))
        if (auto seconds = timeoutSeconds(trimmed(innerRawData(*timeout)))) properties.set(ZV_kZVLockTimeout, *seconds);
}

std::optional<int64_t> contentLength(const std::string& text) {
    const int64_t length = ZV_DAVIntegerFromCLiteral(text);
    // Zero is a valid length and is kept; a negative one leaves the key out.
    if (length < 0) return std::nullopt;
    return length;
}

// The part of a media type before its parameters.
std::string mediaType(const std::string& text) {
    std::string_view type = text;
    // "text/html; charset=utf-8" becomes "text/html"; a type without a semicolon is only trimmed.
    const auto semicolon = type.find(';');
    if (semicolon != std::string_view::npos) type = type.substr(0, semicolon);
    return trimmed(type);
}

}  // namespace

std::string _rawData(const ZV_DAVXMLNode& node) {
    // Text nodes end the recursion and come out without tags.
    if (node.name() == ZV_DAVXMLTextNodeName) return node.textContent();
    std::string attributes;
    if (const auto& dictionary = node.attributes())
        for (const auto& [name, value] : *dictionary) {
            const std::string* text = value.stringIf();
            // Quoted so that a quotation mark or angle bracket in the value cannot end the
            // attribute or tag early. A value that is not a string is written by its description.
            attributes += " " + name + "=\"" + ZV_stringByXMLQuoting(text ? *text : value.description()) + "\"";
        }
    std::string children;
    for (const auto& child : node.childrenEnumerator()) children += _rawData(*child);
    return "<" + node.name() + attributes + ">" + children + "</" + node.name() + ">";
}

std::optional<std::string> ZV__stripOuterTags(const std::optional<std::string>& text) {
    if (!text || text->empty()) return text;
    // In "<a>hi</a>" the first ">" is at 2 and the last "<" at 5, so the two characters from 3 on
    // are kept: "hi".
    const auto first = text->find('>');
    const auto last = text->rfind('<');
    if (first == std::string::npos || last == std::string::npos) return text;
    const size_t start = first + 1;
    // Returns the text whole when nothing lies between the tags: "<a></a>" gives start 3 and last
    // 3. Testing last for 0 first keeps the unsigned last - 1 from wrapping.
    if (last == 0 || start > last - 1) return text;
    return text->substr(start, last - start);
}

std::optional<qk::Dictionary> _getQDProperties(const ZV_DAVPropFindResponse& response,
                                              const std::optional<std::string>& path, bool raw) {
    // Stands in when the response has no properties, so the code below needs no null check; the
    // result then holds at most the URI and a name taken from the path.
    static const ZV_DAVPropertyMap kNone;
    const ZV_DAVPropertyMap* found = response.properties();
    const ZV_DAVPropertyMap& properties = found ? *found : kNone;

    qk::Dictionary out;
    if (path) out.set(ZV_kZVURI, *path);

    // The server's name comes URL-quoted and is unquoted here. The last path component is used
    // only when the property is missing or is not a node; an empty name from the server is kept.
    if (const qk::Value* name = properties.find(ZV_DAVXMLDisplayNameNodeName); name && name->objectAs<ZV_DAVXMLNode>())
        out.set(ZV_kZVDisplayName, ZV_stringByURLUnquoting(name->objectAs<ZV_DAVXMLNode>()->textContent()));
    else if (path && !path->empty())
        out.set(ZV_kZVDisplayName, std::string(ZV_lastPathComponentOfPath(*path)));

    for (const auto& [name, value] : properties) {
        auto node = value.objectAs<ZV_DAVXMLNode>();
        // Values that are not nodes, and stray text between the properties, carry nothing to
        // report.
        if (!node || name == ZV_DAVXMLTextNodeName) continue;
        if (name == ZV_DAVXMLGetContentLengthNodeName) {
            if (auto length = contentLength(node->textContent())) out.set(ZV_kZVContentLength, qk::Value::int64(*length));
        } else if (name == ZV_DAVXMLGetLastModifiedNodeName) {
            if (auto date = qk::Date::parseRFC1123(ZV_trimmedText(node->textContent())))
                out.set(ZV_kZVLastModified, *date);
        } else if (name == ZV_DAVXMLCreationDateNodeName) {
            // An RFC 3339 date-time, fractions and numeric offsets included; a text in another
            // form (an HTTP date) is no creation date.
            if (auto date = qk::Date::parseISO8601(ZV_trimmedText(node->textContent())))
                out.set(ZV_kZVDateCreated, *date);
        } else if (name == ZV_DAVXMLGetContentTypeNodeName) {
            out.set(ZV_kZVContentType, mediaType(node->textContent()));
        } else if (name == ZV_DAVXMLGetACLNodeName) {
            auto acl = accessControlList(*node);
            // A partial list could hide a deny, so the caller gets no properties at all, not even
            // those already read.
            if (!acl) return std::nullopt;
            out.set(ZV_kZVACL, std::move(*acl));
        } else if (name == ZV_DAVXMLGPSNode) {
            out.set(ZV_kZVGPSPrivilegeInfo, grantedPrivilegeSet(*node));
        } else if (name == ZV_DAVXMLLockDiscoveryNodeName) {
            readLockDiscovery(*node, out);
        } else if (name == ZV_DAVXMLResourceTypeNodeName) {
            // Set to false for a plain resource; without a resource type property the key is
            // absent, so unknown and false stay apart.
            out.set(ZV_kZVIsCollection, node->simpleTraverseWithPath(ZV_DAVXMLCollectionNodeName) != nullptr);
        } else if (raw || name == ZV_kZVVarnellDoubleHeader) {
            out.set(name, innerRawData(*node));
        }
    }
    return out;
}
