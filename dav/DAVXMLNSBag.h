// The namespace table: every XML element and attribute in the library is named by its
// expanded name (namespace URI immediately followed by the local name, "DAV:href"). The
// class side knows the names and namespaces in use and splits expanded names; a bag serves
// one document while it is written and hands out the prefixes x0, x1, ... in first-use order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// One known name split into namespace URI and local name; fixed once made.
class ZV__DAVXMLNSTag {
public:
    ZV__DAVXMLNSTag(std::string ns, std::string tag) : ns_(std::move(ns)), tag_(std::move(tag)) {}
    const std::string& namespace_() const { return ns_; }
    const std::string& tag() const { return tag_; }

private:
    std::string ns_;
    std::string tag_;
};

class ZV_DAVXMLNSBag {
public:
    ZV_DAVXMLNSBag() = default;

    // Sets up the process-wide tables once; every class method calls it first.
    static void initialize();
    // Stores each name under the namespace (local name = the name minus the URI's length).
    // Names registered here are the library's own vocabulary and are trusted as they are.
    static void registerNSTags(const std::vector<std::string>& tags, const std::string& withNamespace);
    static std::optional<std::string> namespaceForTag(const std::string& tag);

    // Per document: a name whose namespace the caller knows. A name shorter than the
    // namespace, or whose local part is not an XML name, stores nothing.
    void registerLocalNSTag(const std::string& tag, const std::string& withNamespace);
    // "x0:href" for "DAV:href", or nullopt when the name cannot be split.
    std::optional<std::string> tagForNSTag(const std::string& tag);
    // xmlns:x0="DAV:" xmlns:x1="..." for every prefix handed out, in order; nullopt when none.
    std::optional<std::string> allXMLNSAttributes() const;

    // Whether text is an XML local name (NCName) that can stand after a prefix.
    static bool _isXMLLocalName(std::string_view text);

    // Names met in documents (servers' names) are split and remembered to spare the work next
    // time, up to these counts; past them they are split anew each time, with the same result.
    static constexpr size_t kMaxLearnedNames = 1024;
    static constexpr size_t kMaxLearnedNamespaces = 256;
    // How many are remembered now (tests).
    static size_t _learnedNameCount();
    static size_t _learnedNamespaceCount();

private:
    using TagRef = std::shared_ptr<const ZV__DAVXMLNSTag>;
    // Splits a name the table does not hold; the table's lock is held by the caller.
    static TagRef _smartTagForTag(const std::string& tag);

    std::unordered_map<std::string, std::string> tagMapping;
    std::unordered_map<std::string, TagRef> _tagObjects;
    std::vector<std::pair<std::string, std::string>> allNS;  // namespace URI -> prefix, in order
    std::unordered_map<std::string, std::string> prefixForNS;  // the same, for lookup
    uint32_t nsCounter = 0;
};

// Namespaces.
extern const char* const ZV_DAVWebDAVNameSpace;
extern const char* const ZV_DAVQuindleKitNameSpace;
extern const char* const ZV_DAVRequestInstructionNameSpace;
extern const char* const ZV_VarnellWebDAVNameSpace;

// Multistatus and property requests.
extern const char* const ZV_DAVXMLTextNodeName;
extern const char* const ZV_DAVXMLMultiStatusNodeName;
extern const char* const ZV_DAVXMLResponseNodeName;
extern const char* const ZV_DAVXMLErrorNodeName;
extern const char* const ZV_DAVXMLDepthLimitErrorNodeName;
extern const char* const ZV_DAVXMLHREFNodeName;
extern const char* const ZV_DAVXMLAllNodeName;
extern const char* const ZV_DAVXMLStatusNodeName;
extern const char* const ZV_DAVXMLPropStatNodeName;
extern const char* const ZV_DAVXMLResponseDescriptionNodeName;
extern const char* const ZV_DAVXMLPropNodeName;
extern const char* const ZV_DAVXMLAllPropNodeName;
extern const char* const ZV_DAVXMLPropFindNodeName;
extern const char* const ZV_DAVXMLPropertyUpdateNodeName;
extern const char* const ZV_DAVXMLSetNodeName;
extern const char* const ZV_DAVXMLRemoveNodeName;

// Properties.
extern const char* const ZV_DAVXMLChildCountNodeName;
extern const char* const ZV_DAVXMLCommentNodeName;
extern const char* const ZV_DAVXMLContentClassNodeName;
extern const char* const ZV_DAVXMLCollectionNodeName;
extern const char* const ZV_DAVXMLCreationDateNodeName;
extern const char* const ZV_DAVXMLDisplayNameNodeName;
extern const char* const ZV_DAVXMLGetContentLengthNodeName;
extern const char* const ZV_DAVXMLGetContentTypeNodeName;
extern const char* const ZV_DAVXMLGetLastModifiedNodeName;
extern const char* const ZV_DAVXMLHasChildrenNodeName;
extern const char* const ZV_DAVXMLHasSubsNodeName;
extern const char* const ZV_DAVXMLIdNodeName;
extern const char* const ZV_DAVXMLIsCollectionNodeName;
extern const char* const ZV_DAVXMLIsFolderNodeName;
extern const char* const ZV_DAVXMLIsHiddenNodeName;
extern const char* const ZV_DAVXMLIsReadOnlyNodeName;
extern const char* const ZV_DAVXMLNoSubsNodeName;
extern const char* const ZV_DAVXMLVisibleCountNodeName;
extern const char* const ZV_DAVXMLLockDiscoveryNodeName;
extern const char* const ZV_DAVXMLObjectCountNodeName;
extern const char* const ZV_DAVXMLSupportedLockNodeName;
extern const char* const ZV_DAVXMLResourceTypeNodeName;
extern const char* const ZV_DAVXMLUIdNodeName;
extern const char* const ZV_DAVXMLIsStructuredDocumentNodeName;
extern const char* const ZV_DAVXMLQuotaNodeName;
extern const char* const ZV_DAVXMLQuotaUsedNodeName;
extern const char* const ZV_DAVXMLVarnellDoubleHeaderNodeName;

// Locks.
extern const char* const ZV_DAVXMLActiveLockNodeName;
extern const char* const ZV_DAVXMLLockTypeNodeName;
extern const char* const ZV_DAVXMLLockScopeNodeName;
extern const char* const ZV_DAVXMLExclusiveNodeName;
extern const char* const ZV_DAVXMLDepthNodeName;
extern const char* const ZV_DAVXMLOwnerNodeName;
extern const char* const ZV_DAVXMLLockTokenNodeName;

// Access control.
extern const char* const ZV_DAVACLInfo;
extern const char* const ZV_DAVXMLGetACLNodeName;
// An element name that carries its attribute text; for empty elements only.
extern const char* const ZV_DAVXMLGetACLWithInheritanceNodeName;
extern const char* const ZV_DAVACEInfo;
extern const char* const ZV_DAVXMLGetACENodeName;
extern const char* const ZV_DAVPrincipalInfo;
extern const char* const ZV_DAVXMLGetPrincipalNodeName;
extern const char* const ZV_DAVACEGrantsInfo;
extern const char* const ZV_DAVXMLGetGrantNode;
extern const char* const ZV_DAVXMLGetGrantNodeName;
extern const char* const ZV_DAVXMLGetDenyNode;
extern const char* const ZV_DAVXMLGetDenyNodeName;
extern const char* const ZV_DAVXMLGetInheritedNode;
extern const char* const ZV_DAVXMLGetInheritedNodeName;
extern const char* const ZV_DAVXMLGetProtectedNode;
extern const char* const ZV_DAVXMLGetProtectedNodeName;
extern const char* const ZV_DAVPrivilegeInfo;
extern const char* const ZV_DAVXMLGetReadPrivilegeNode;
extern const char* const ZV_DAVXMLGetWritePrivilegeNode;
extern const char* const ZV_DAVXMLGetAllPrivilegeNode;
extern const char* const ZV_DAVXMLGetReadChildrenPrivilegeNode;
extern const char* const ZV_DAVXMLGetModifyPrivilegeNode;
extern const char* const ZV_DAVXMLGetReadExternalPrivilegeNode;
extern const char* const ZV_DAVXMLGetReadCommentsPrivilegeNode;
extern const char* const ZV_DAVXMLGetWriteCommentsPrivilegeNode;
extern const char* const ZV_DAVXMLGetCreateCommentsPrivilegeNode;
extern const char* const ZV_DAVXMLGetModifyCommentsPrivilegeNode;
extern const char* const ZV_DAVXMLGetDeleteCommentsPrivilegeNode;
extern const char* const ZV_DAVXMLInheritanceTypeNode;
extern const char* const ZV_DAVXMLGPSNode;
extern const char* const ZV_DAVXMLACRSNode;
// An element name that carries its attribute text; for empty elements only.
extern const char* const ZV_DAVXMLResetACLForAllChildrenNodeName;
extern const char* const ZV_DAVXMLAccessModeNode;

// Plain values of the access-control elements (not names).
extern const char* const ZV_DAVXMLInheritedInfo;
extern const char* const ZV_DAVXMLInheritedOnlyInfo;
extern const char* const ZV_DAVXMLInheritedInternalInfo;
extern const char* const ZV_DAVXMLCollectionAccessMode;
extern const char* const ZV__DAVXMLResourceAccessMode;

// Request instructions.
extern const char* const ZV_DAVRISetNode;
extern const char* const ZV_DAVRINode;
extern const char* const ZV_DAVRIActionNode;
extern const char* const ZV_DAVRIHrefNode;
extern const char* const ZV_DAVRISuccessCodesNode;
