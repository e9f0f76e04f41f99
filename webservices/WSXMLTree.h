// The XML tree of the web-services layer: every node of a document as the codecs read it,
// built on expat without namespace processing (names stay as written, "SOAP-ENV:Body").
//
// What the tree holds:
// - a document node (type 1) at the root; its children are the top-level comments,
//   processing instructions, the document type (when the text has one) and the root element;
// - elements (2) named by their qualified name, with their attributes in document order and
//   a flag telling "<a/>" from "<a></a>";
// - character data as one node per run between two other nodes: a run of white space only is
//   a whitespace node (12), any other run a text node (6). Character references (&#65;) and
//   the predefined entities (&lt; &gt; &amp; &apos; &quot;) are expanded into the run they
//   stand in, however many pieces the parser delivered it in;
// - CDATA sections (7) with their text, comments (5) with their text, processing
//   instructions (4) named by their target;
// - an entity reference node (10), named by the entity, for a reference to an entity that is
//   not declared in the document (possible only with an external DTD, which is never read).
// Documents that declare entities are refused (no entity expansion bombs), external entities
// and DTDs are never loaded, and elements may nest at most QD_kXMLMaxDepth deep.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum QD_XMLNodeType : int {
    kKXXMLNodeTypeDocument = 1,
    kKXXMLNodeTypeElement = 2,
    kKXXMLNodeTypeAttribute = 3,
    kKXXMLNodeTypeProcessingInstruction = 4,
    kKXXMLNodeTypeComment = 5,
    kKXXMLNodeTypeText = 6,
    kKXXMLNodeTypeCDATASection = 7,
    kKXXMLNodeTypeDocumentFragment = 8,
    kKXXMLNodeTypeEntity = 9,
    kKXXMLNodeTypeEntityReference = 10,
    kKXXMLNodeTypeDocumentType = 11,
    kKXXMLNodeTypeWhitespace = 12,
    kKXXMLNodeTypeNotation = 13,
    kKXXMLNodeTypeElementTypeDeclaration = 14,
    kKXXMLNodeTypeAttributeListDeclaration = 15,
};

inline constexpr size_t QD_kXMLMaxDepth = 256;

// What an element carries besides its name.
struct QD_XMLElementInfo {
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    bool isEmpty = false;                                         // written as "<a/>"

    // The value of the attribute of that name (exact), or null.
    const std::string* attribute(std::string_view name) const;
};

struct QD_XMLNode {
    QD_XMLNodeType type = kKXXMLNodeTypeDocument;
    // An element's qualified name; the text of a text, whitespace, CDATA or comment node; an
    // entity reference's entity name; a processing instruction's target; "" for the document.
    std::string string;
    std::optional<QD_XMLElementInfo> elementInfo;  // elements only
};

class QD_XMLTree;
using QD_XMLTreeRef = std::shared_ptr<const QD_XMLTree>;

// One node and its children. Trees are immutable once built and may be shared between threads.
// A subtree knows its parent (weakly), so a text run can go on through its following siblings
// for as long as the tree it was taken from is alive.
class QD_XMLTree : public std::enable_shared_from_this<QD_XMLTree> {
public:
    explicit QD_XMLTree(QD_XMLNode node) : node_(std::move(node)) {}

    const QD_XMLNode& node() const { return node_; }
    const std::vector<QD_XMLTreeRef>& children() const { return children_; }
    size_t childCount() const { return children_.size(); }
    QD_XMLTreeRef childAt(size_t index) const { return index < children_.size() ? children_[index] : nullptr; }
    QD_XMLTreeRef firstChild() const { return childAt(0); }
    // The next child of the same parent, or null (also when the parent is gone).
    QD_XMLTreeRef nextSibling() const;

    // Building only (before the tree is shared): the node, and appending a subtree that has no
    // parent yet (a subtree already placed is copied).
    QD_XMLNode& mutableNode() { return node_; }
    void appendChild(std::shared_ptr<QD_XMLTree> child);
    // Appends every subtree of the list, in order, as appendChild does, and empties the list.
    void appendChildren(std::vector<std::shared_ptr<QD_XMLTree>>& children);
    // A deep copy without a parent.
    std::shared_ptr<QD_XMLTree> copyTree() const;

private:
    QD_XMLNode node_;
    std::vector<QD_XMLTreeRef> children_;
    std::weak_ptr<const QD_XMLTree> parent_;
    size_t indexInParent_ = 0;
    bool placed_ = false;
};

// Callbacks while a tree is built (the WSDL reader resolves its imports through them). They run
// on the parsing thread, inside the parse; they must not throw.
class QD_XMLTreeBuildHooks {
public:
    virtual ~QD_XMLTreeBuildHooks() = default;
    // An element's start tag was read (its attributes are known, its children not yet).
    virtual void elementStarted(const QD_XMLNode& /*element*/, size_t /*depth*/) {}
    // A node is complete (an element with all its children) and is about to join its parent.
    // Returning a tree puts that one in its place; null keeps the node.
    virtual std::shared_ptr<QD_XMLTree> nodeCompleted(const std::shared_ptr<QD_XMLTree>& /*node*/) { return nullptr; }
};

// Why a parse failed: the parser's description, the line and byte position of the failure
// (1-based line, 0-based position) and the expat error code.
struct QD_XMLParseError {
    std::string description;
    long line = -1;
    long position = -1;
    int status = -1;
    bool hasDetails = true;  // false when no parser could be made at all
};

struct QD_XMLParseResult {
    QD_XMLTreeRef tree;                    // the document node; null on failure
    std::optional<QD_XMLParseError> error;  // set exactly when there is no tree
};

// Parses a whole document (the encoding as its declaration or byte-order mark gives, UTF-8
// otherwise). Never throws.
QD_XMLParseResult QD_parseXMLTree(std::string_view bytes, QD_XMLTreeBuildHooks* hooks = nullptr);
