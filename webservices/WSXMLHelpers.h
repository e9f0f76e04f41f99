// Reading the XML tree of a web-services document: parsing bytes into it, searching it,
// joining text runs, entities, namespace scopes and dispatching child elements to handlers.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webservices/WSHolders.h"
#include "webservices/WSTextEncoding.h"
#include "webservices/WSXMLTree.h"

// Parses a document. The bytes are taken from the first "<?xml" on (any case of "xml"; the
// bytes before it are dropped; UTF-16 text, recognised by its byte-order mark or its first
// "<", is searched as UTF-16). Without a declaration, one naming the encoding is put in front
// when addDeclaration is set (a UTF-8 byte-order mark then goes), and otherwise the parse
// fails with "No valid XML data in response". A parse failure writes "XML Parse error
// occurred: %@" to standard error and sets the error to the parser's description followed by
// " (line %d, pos %d, status %d)". The error is reset to none on entry. Never throws.
QD_XMLTreeRef QD_parseXML(std::string_view data, bool addDeclaration, QD_TextEncoding encoding,
                          std::optional<std::string>* error, QD_XMLTreeBuildHooks* hooks = nullptr);

// Tree access; a null tree gives null (and "" for the name).
inline const QD_XMLNode* QD_treeGetNode(const QD_XMLTreeRef& tree) { return tree ? &tree->node() : nullptr; }
inline const QD_XMLElementInfo* QD_treeGetElementInfo(const QD_XMLTreeRef& tree) {
    return tree && tree->node().type == kKXXMLNodeTypeElement && tree->node().elementInfo ? &*tree->node().elementInfo
                                                                                         : nullptr;
}
inline bool QD_treeIsElement(const QD_XMLTreeRef& tree) { return tree && tree->node().type == kKXXMLNodeTypeElement; }
inline std::string QD_getElementName(const QD_XMLTreeRef& tree) { return tree ? tree->node().string : std::string(); }

// The first element below the tree (not the tree itself), depth first, whose name equals the
// name ignoring case, or whose part after the first ":" does; null when there is none.
QD_XMLTreeRef QD_findNamedElement(const QD_XMLTreeRef& tree, std::string_view name);

// The text run that starts at the node: its text, CDATA, whitespace and entity-reference
// nodes and those of its following siblings, joined, up to the first node of another kind;
// nullopt when the node itself is none of these.
std::optional<std::string> QD_copyXMLStringFromTree(const QD_XMLTreeRef& node);

// The character of a predefined entity ("lt" gives "<"); "&name;" for another name;
// "<<Unknown Escape>>" for none.
std::string QD_decodeEntityReference(std::optional<std::string_view> name);
// The same for a whole reference ("&lt;" gives "<"); "&text;" for another text.
std::string QD_decodeUnparsedEntityReference(std::optional<std::string_view> text);
// "&" as "&amp;" first, then "'", '"', "<" and ">" as "&apos;", "&quot;", "&lt;", "&gt;".
std::string QD_entityEncodeString(std::string_view text);
// Replaces every occurrence of find, left to right, without rescanning replaced text.
void QD_findReplaceAll(std::string& text, std::string_view find, std::string_view replace);

// Namespace scopes are QD_AutoDict holders from prefix to namespace name; the default namespace
// is kept under "__defaultNamespace".
inline constexpr const char* QD_kDefaultNamespaceKey = "__defaultNamespace";

// Adds the element's "xmlns" and "xmlns:prefix" declarations (any case) to the scope.
void QD_xmlQD_GetElementNamespaces(const QD_XMLTreeRef& element, QD_AutoDict& scope);

struct QD_QualifiedName {
    std::optional<std::string> namespaceName;  // none when the prefix (or default) is undeclared
    std::string localName;
};
// "prefix:local" in the scope, or an unprefixed name in the default namespace.
QD_QualifiedName QD_xmlNamespaceQualify(const QD_AutoDict& scope, std::string_view qualifiedName);
// "namespace|local" split at the first "|"; without one (or with it first) the namespace is "".
QD_QualifiedName QD_xmlBurstFullyQualifiedName(std::string_view fullyQualifiedName);
// Rewrites the name as "namespace|local" when both are known in the scope.
void QD_fullyQualify(std::optional<std::string>& name, const QD_AutoDict& scope);

// One row of an element dispatch: elements of that namespace (any namespace when none) and local
// name, both compared ignoring case, go to the handler. A handler receives the element, its
// scope (the given one plus the element's own declarations) and returns an error or nullopt.
using QD_XMLElementHandler =
    std::function<std::optional<std::string>(const QD_XMLTreeRef& element, const QD_AutoDict& scope)>;
struct QD_XMLElementInterrogator {
    std::optional<std::string> namespaceName;
    std::string elementName;
    QD_XMLElementHandler handler;
};

// Runs the first matching row for each child element of the tree, in order, and stops at the
// first error, which it returns. Elements without a matching row are appended to unmatched
// when it is given.
std::optional<std::string> QD_xmlInterrogateElements(const QD_XMLTreeRef& tree, const QD_AutoDict& scope,
                                                     std::span<const QD_XMLElementInterrogator> rows,
                                                     std::vector<QD_XMLTreeRef>* unmatched);
