#include "dav/DAVXMLNSBag.h"

#include <mutex>
#include <set>

#include "platform/Format.h"
#include "QuindleKit/StringHash.h"
#include "platform/XMLEscape.h"

#define QK_DAV "DAV:"
#define QK_SERVICE_NS "http://kovra.zolvane.com/_namespace"
#define QK_RI_NS QK_SERVICE_NS "/set/"
#define QK_MAKER_NS "http://www.varnell.com/webdav/"

const char* const ZV_DAVWebDAVNameSpace = QK_DAV;
const char* const ZV_DAVQuindleKitNameSpace = QK_SERVICE_NS;
const char* const ZV_DAVRequestInstructionNameSpace = QK_RI_NS;
const char* const ZV_VarnellWebDAVNameSpace = QK_MAKER_NS;

const char* const ZV_DAVXMLTextNodeName = "#TEXT";
const char* const ZV_DAVXMLMultiStatusNodeName = QK_DAV "multistatus";
const char* const ZV_DAVXMLResponseNodeName = QK_DAV "response";
const char* const ZV_DAVXMLErrorNodeName = QK_DAV "error";
const char* const ZV_DAVXMLDepthLimitErrorNodeName = QK_DAV "propfind-infinite-depth-forbidden";
const char* const ZV_DAVXMLHREFNodeName = QK_DAV "href";
const char* const ZV_DAVXMLAllNodeName = QK_DAV "all";
const char* const ZV_DAVXMLStatusNodeName = QK_DAV "status";
const char* const ZV_DAVXMLPropStatNodeName = QK_DAV "propstat";
const char* const ZV_DAVXMLResponseDescriptionNodeName = QK_DAV "responsedescription";
const char* const ZV_DAVXMLPropNodeName = QK_DAV "prop";
const char* const ZV_DAVXMLAllPropNodeName = QK_DAV "allprop";
const char* const ZV_DAVXMLPropFindNodeName = QK_DAV "propfind";
const char* const ZV_DAVXMLPropertyUpdateNodeName = QK_DAV "propertyupdate";
const char* const ZV_DAVXMLSetNodeName = QK_DAV "set";
const char* const ZV_DAVXMLRemoveNodeName = QK_DAV "remove";

const char* const ZV_DAVXMLChildCountNodeName = QK_DAV "childcount";
const char* const ZV_DAVXMLCommentNodeName = QK_DAV "comment";
const char* const ZV_DAVXMLContentClassNodeName = QK_DAV "contentclass";
const char* const ZV_DAVXMLCollectionNodeName = QK_DAV "collection";
const char* const ZV_DAVXMLCreationDateNodeName = QK_DAV "creationdate";
const char* const ZV_DAVXMLDisplayNameNodeName = QK_DAV "displayname";
const char* const ZV_DAVXMLGetContentLengthNodeName = QK_DAV "getcontentlength";
const char* const ZV_DAVXMLGetContentTypeNodeName = QK_DAV "getcontenttype";
const char* const ZV_DAVXMLGetLastModifiedNodeName = QK_DAV "getlastmodified";
const char* const ZV_DAVXMLHasChildrenNodeName = QK_DAV "haschildren";
const char* const ZV_DAVXMLHasSubsNodeName = QK_DAV "hassubs";
const char* const ZV_DAVXMLIdNodeName = QK_DAV "id";
const char* const ZV_DAVXMLIsCollectionNodeName = QK_DAV "iscollection";
const char* const ZV_DAVXMLIsFolderNodeName = QK_DAV "isfolder";
const char* const ZV_DAVXMLIsHiddenNodeName = QK_DAV "ishidden";
const char* const ZV_DAVXMLIsReadOnlyNodeName = QK_DAV "isreadonly";
const char* const ZV_DAVXMLNoSubsNodeName = QK_DAV "nosubs";
const char* const ZV_DAVXMLVisibleCountNodeName = QK_DAV "visiblecount";
const char* const ZV_DAVXMLLockDiscoveryNodeName = QK_DAV "lockdiscovery";
const char* const ZV_DAVXMLObjectCountNodeName = QK_DAV "objectcount";
const char* const ZV_DAVXMLSupportedLockNodeName = QK_DAV "supportedlock";
const char* const ZV_DAVXMLResourceTypeNodeName = QK_DAV "resourcetype";
const char* const ZV_DAVXMLUIdNodeName = QK_DAV "uid";
const char* const ZV_DAVXMLIsStructuredDocumentNodeName = QK_DAV "isstructureddocument";
const char* const ZV_DAVXMLQuotaNodeName = QK_DAV "quota";
const char* const ZV_DAVXMLQuotaUsedNodeName = QK_DAV "quotaused";
const char* const ZV_DAVXMLVarnellDoubleHeaderNodeName = QK_MAKER_NS "varnelldoubleheader";

const char* const ZV_DAVXMLActiveLockNodeName = QK_DAV "activelock";
const char* const ZV_DAVXMLLockTypeNodeName = QK_DAV "locktype";
const char* const ZV_DAVXMLLockScopeNodeName = QK_DAV "lockscope";
const char* const ZV_DAVXMLExclusiveNodeName = QK_DAV "exclusive";
const char* const ZV_DAVXMLDepthNodeName = QK_DAV "depth";
const char* const ZV_DAVXMLOwnerNodeName = QK_DAV "owner";
const char* const ZV_DAVXMLLockTokenNodeName = QK_DAV "locktoken";

const char* const ZV_DAVACLInfo = QK_DAV "acl";
const char* const ZV_DAVXMLGetACLNodeName = QK_DAV "acl";
const char* const ZV_DAVXMLGetACLWithInheritanceNodeName = QK_DAV "acl include=\"inheritance-type\"";
const char* const ZV_DAVACEInfo = QK_DAV "ace";
const char* const ZV_DAVXMLGetACENodeName = QK_DAV "ace";
const char* const ZV_DAVPrincipalInfo = QK_DAV "principal";
const char* const ZV_DAVXMLGetPrincipalNodeName = QK_DAV "principal";
const char* const ZV_DAVACEGrantsInfo = QK_DAV "grant";
const char* const ZV_DAVXMLGetGrantNode = QK_DAV "grant";
const char* const ZV_DAVXMLGetGrantNodeName = QK_DAV "grant";
const char* const ZV_DAVXMLGetDenyNode = QK_DAV "deny";
const char* const ZV_DAVXMLGetDenyNodeName = QK_DAV "deny";
const char* const ZV_DAVXMLGetInheritedNode = QK_DAV "inherited";
const char* const ZV_DAVXMLGetInheritedNodeName = QK_DAV "inherited";
const char* const ZV_DAVXMLGetProtectedNode = QK_DAV "protected";
const char* const ZV_DAVXMLGetProtectedNodeName = QK_DAV "protected";
const char* const ZV_DAVPrivilegeInfo = QK_DAV "privilege";
const char* const ZV_DAVXMLGetReadPrivilegeNode = QK_DAV "read";
const char* const ZV_DAVXMLGetWritePrivilegeNode = QK_DAV "write";
const char* const ZV_DAVXMLGetAllPrivilegeNode = QK_DAV "all";
const char* const ZV_DAVXMLGetReadChildrenPrivilegeNode = QK_SERVICE_NS "child-read";
const char* const ZV_DAVXMLGetModifyPrivilegeNode = QK_SERVICE_NS "child-write";
const char* const ZV_DAVXMLGetReadExternalPrivilegeNode = QK_SERVICE_NS "read-external";
const char* const ZV_DAVXMLGetReadCommentsPrivilegeNode = QK_SERVICE_NS "comment-read";
const char* const ZV_DAVXMLGetWriteCommentsPrivilegeNode = QK_SERVICE_NS "comment-write";
const char* const ZV_DAVXMLGetCreateCommentsPrivilegeNode = QK_SERVICE_NS "comment-write-create";
const char* const ZV_DAVXMLGetModifyCommentsPrivilegeNode = QK_SERVICE_NS "comment-write-modify";
const char* const ZV_DAVXMLGetDeleteCommentsPrivilegeNode = QK_SERVICE_NS "comment-write-delete";
const char* const ZV_DAVXMLInheritanceTypeNode = QK_SERVICE_NS "inheritance-type";
const char* const ZV_DAVXMLGPSNode = QK_SERVICE_NS "granted-privilege-set";
const char* const ZV_DAVXMLACRSNode = QK_SERVICE_NS "access-control-resource-set";
const char* const ZV_DAVXMLResetACLForAllChildrenNodeName =
    QK_SERVICE_NS "access-control-resource-set scope=\"descendants-only\"";
const char* const ZV_DAVXMLAccessModeNode = QK_SERVICE_NS "access-mode";

const char* const ZV_DAVXMLInheritedInfo = "inherited";
const char* const ZV_DAVXMLInheritedOnlyInfo = "inherited-only";
const char* const ZV_DAVXMLInheritedInternalInfo = "inherited-internal";
const char* const ZV_DAVXMLCollectionAccessMode = "collection";
const char* const ZV__DAVXMLResourceAccessMode = "resource";

const char* const ZV_DAVRISetNode = QK_RI_NS "request-instructions-set";
const char* const ZV_DAVRINode = QK_RI_NS "request-instructions";
const char* const ZV_DAVRIActionNode = QK_RI_NS "action";
const char* const ZV_DAVRIHrefNode = QK_RI_NS "href";
const char* const ZV_DAVRISuccessCodesNode = QK_RI_NS "success-codes";

namespace {

using TagRef = std::shared_ptr<const ZV__DAVXMLNSTag>;

struct Tables {
    std::mutex lock;  // _xmlBagLock
    // The library's own names (registered), kept whatever their number.
    std::unordered_map<std::string, TagRef> allTagsMapping;
    // Names met in documents, split once; bounded.
    std::unordered_map<std::string, TagRef> learnedTags;
    // Every namespace known, registered or learned, and the distinct lengths among them
    // (longest first): a name is split by probing its prefixes of those lengths.
    qk::StringSet namespaceSet;  // looked up by a string view, without a copy
    std::set<size_t, std::greater<>> namespaceLengths;
    size_t learnedNamespaces = 0;

    void addNamespace(const std::string& ns) {
        if (namespaceSet.insert(ns).second) namespaceLengths.insert(ns.size());
    }

    const TagRef* find(const std::string& tag) const {
        auto it = allTagsMapping.find(tag);
        if (it != allTagsMapping.end()) return &it->second;
        auto learned = learnedTags.find(tag);
        if (learned != learnedTags.end()) return &learned->second;
        return nullptr;
    }
};

Tables& tables() {
    // Never destroyed: writers on worker threads may outlive static destruction.
    static Tables* t = new Tables;
    return *t;
}

void registerLocked(Tables& t, const std::vector<std::string>& tags, const std::string& ns) {
    for (const auto& tag : tags) {
        std::string local = tag.size() >= ns.size() ? tag.substr(ns.size()) : std::string();
        t.allTagsMapping[tag] = std::make_shared<const ZV__DAVXMLNSTag>(ns, std::move(local));
    }
    t.addNamespace(ns);
}

bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }

bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

void ZV_DAVXMLNSBag::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        Tables& t = tables();
        std::lock_guard<std::mutex> guard(t.lock);
        std::vector<std::string> dav;
        for (const char* local :
             {"multistatus", "response", "error", "propfind-infinite-depth-forbidden", "href", "all", "status",
              "propstat", "responsedescription", "prop", "allprop", "propfind", "propertyupdate", "acl", "ace",
              "principal", "grant", "privilege", "grant", "deny", "inherited", "protected", "read", "write", "all",
              "set", "remove", "childcount", "comment", "contentclass", "collection", "creationdate",
              "displayname", "getcontentlength", "getcontenttype", "getlastmodified", "haschildren", "hassubs",
              "id", "iscollection", "isfolder", "ishidden", "isreadonly", "nosubs", "visiblecount",
              "lockdiscovery", "objectcount", "supportedlock", "resourcetype", "uid", "isstructureddocument",
              "quota", "quotaused"})
            dav.push_back(std::string(QK_DAV) + local);
        // The element names that carry their own attribute text are the library's vocabulary:
        // registered here so they pass, while learned names must be plain XML names.
        dav.push_back(ZV_DAVXMLGetACLWithInheritanceNodeName);
        registerLocked(t, dav, ZV_DAVWebDAVNameSpace);
        registerLocked(t, {ZV_DAVXMLVarnellDoubleHeaderNodeName}, ZV_VarnellWebDAVNameSpace);
        registerLocked(t,
                       {ZV_DAVXMLInheritanceTypeNode, ZV_DAVXMLGPSNode, ZV_DAVXMLACRSNode,
                        ZV_DAVXMLResetACLForAllChildrenNodeName},
                       ZV_DAVQuindleKitNameSpace);
        registerLocked(t,
                       {ZV_DAVRISetNode, ZV_DAVRINode, ZV_DAVRIActionNode, ZV_DAVRIHrefNode,
                        ZV_DAVRISuccessCodesNode},
                       ZV_DAVRequestInstructionNameSpace);
    });
}

void ZV_DAVXMLNSBag::registerNSTags(const std::vector<std::string>& tags, const std::string& withNamespace) {
    initialize();
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    registerLocked(t, tags, withNamespace);
}

std::optional<std::string> ZV_DAVXMLNSBag::namespaceForTag(const std::string& tag) {
    initialize();
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    if (const TagRef* known = t.find(tag)) return (*known)->namespace_();
    if (TagRef value = _smartTagForTag(tag)) return value->namespace_();
    return std::nullopt;
}

size_t ZV_DAVXMLNSBag::_learnedNameCount() {
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.learnedTags.size();
}

size_t ZV_DAVXMLNSBag::_learnedNamespaceCount() {
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.learnedNamespaces;
}

bool ZV_DAVXMLNSBag::_isXMLLocalName(std::string_view text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(i == 0 ? isNameStart(c) : isNameChar(c))) return false;
    }
    return true;
}

ZV_DAVXMLNSBag::TagRef ZV_DAVXMLNSBag::_smartTagForTag(const std::string& tag) {
    Tables& t = tables();
    auto remember = [&t, &tag](TagRef value) {
        if (t.learnedTags.size() < kMaxLearnedNames) t.learnedTags.emplace(tag, value);
        return value;
    };
    // The longest known namespace wins, so a name in a nested namespace (the request
    // instructions inside the service namespace) splits after the inner one; a known
    // namespace whose rest is not an XML name (a learned "http:" before "//host/...") is
    // passed over. The rest is a name only where it starts inside the name characters that
    // end the tag, so only lengths from there on are probed.
    size_t nameRun = tag.size();
    while (nameRun > 0 && isNameChar(static_cast<unsigned char>(tag[nameRun - 1]))) --nameRun;
    for (size_t length : t.namespaceLengths) {
        if (length >= tag.size()) continue;
        if (length < nameRun) break;
        if (!isNameStart(static_cast<unsigned char>(tag[length]))) continue;
        auto ns = t.namespaceSet.find(std::string_view(tag).substr(0, length));
        if (ns != t.namespaceSet.end())
            return remember(std::make_shared<const ZV__DAVXMLNSTag>(*ns, tag.substr(length)));
    }
    size_t cut = tag.rfind('/');
    if (cut == std::string::npos || cut + 1 == tag.size()) {
        cut = tag.rfind(':');
        if (cut == std::string::npos || cut + 1 == tag.size()) return nullptr;
    }
    std::string ns = tag.substr(0, cut + 1);
    std::string local = tag.substr(cut + 1);
    // A rest that is not an XML name would carry text into the document's markup.
    if (!_isXMLLocalName(local)) return nullptr;
    // Learning the namespace changes no later split: a learned namespace ends in the "/" or
    // ":" this split cuts at, so any name it could take splits the same way without it. A
    // full table therefore costs only the repeated work.
    if (t.learnedNamespaces < kMaxLearnedNamespaces && !t.namespaceSet.count(std::string_view(ns))) {
        t.addNamespace(ns);
        ++t.learnedNamespaces;
    }
    return remember(std::make_shared<const ZV__DAVXMLNSTag>(std::move(ns), std::move(local)));
}

void ZV_DAVXMLNSBag::registerLocalNSTag(const std::string& tag, const std::string& withNamespace) {
    if (tag.size() < withNamespace.size()) return;
    std::string local = tag.substr(withNamespace.size());
    if (!_isXMLLocalName(local)) return;
    _tagObjects[tag] = std::make_shared<const ZV__DAVXMLNSTag>(withNamespace, std::move(local));
}

std::optional<std::string> ZV_DAVXMLNSBag::tagForNSTag(const std::string& tag) {
    auto known = tagMapping.find(tag);
    if (known != tagMapping.end()) return known->second;
    initialize();
    TagRef value;
    {
        auto local = _tagObjects.find(tag);
        if (local != _tagObjects.end()) value = local->second;
        Tables& t = tables();
        std::lock_guard<std::mutex> guard(t.lock);
        if (!value) {
            if (const TagRef* known = t.find(tag)) value = *known;
        }
        if (!value) value = _smartTagForTag(tag);
    }
    if (!value) return std::nullopt;
    auto [slot, added] = prefixForNS.try_emplace(value->namespace_());
    if (added) {
        slot->second = qk::format("x%u", nsCounter);
        allNS.emplace_back(value->namespace_(), slot->second);
        ++nsCounter;
    }
    const std::string& prefix = slot->second;
    std::string result = prefix + ":" + value->tag();
    tagMapping[tag] = result;
    return result;
}

std::optional<std::string> ZV_DAVXMLNSBag::allXMLNSAttributes() const {
    if (allNS.empty()) return std::nullopt;
    std::string out;
    for (const auto& [ns, prefix] : allNS) {
        if (!out.empty()) out += ' ';
        // The URI may come from a server's document: quoted so it cannot end the attribute.
        out += "xmlns:" + prefix + "=\"" + qk::escapeXML(ns, qk::XMLQuotes::Double) + "\"";
    }
    return out;
}
