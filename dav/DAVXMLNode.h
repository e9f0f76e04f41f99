// The library's XML element tree. Nodes are named by expanded names ("DAV:href"); text lives
// in child nodes named "#TEXT". Request bodies are built as trees and written as compact XML
// with the prefixes x0, x1, ... declared on the root; response bodies are parsed into trees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"
#include "runtime/URLHelpers.h"

class ZV_DAVXMLNSBag;
class ZV__DAVXMLTreeBuilder;

// The names of an element: its expanded name and, when known, its namespace and local name.
// Parsed elements share one immutable entry per distinct name (see ZV__DAVXMLNames::interned).
struct ZV__DAVXMLNames {
    std::string name;
    std::optional<std::string> localName;
    std::optional<std::string> ns;

    // The shared entry for a name as the parser reports it (namespace URI, the separator, the
    // local name; or a plain name), or nullptr for a long name or once the process-wide table
    // is full (the caller then gives the node its own entry). Entries live as long as the
    // process: a document's nodes may outlive it, and the table is bounded.
    static const ZV__DAVXMLNames* interned(std::string_view rawName, char separator);
    static ZV__DAVXMLNames fromRawName(std::string_view rawName, char separator);
    static constexpr size_t kMaxInternedNames = 4096;
    static constexpr size_t kMaxInternedNameLength = 256;  // bytes of the raw name
};

class ZV_DAVXMLNode : public qk::Object {
public:
    using Ref = std::shared_ptr<ZV_DAVXMLNode>;

    // initWithName:attributes: a node with no children, content, local name or namespace.
    explicit ZV_DAVXMLNode(std::string name, std::optional<qk::Dictionary> attributes = std::nullopt);
    static Ref nodeWithName(std::string name, std::optional<qk::Dictionary> attributes = std::nullopt);
    // Tears the subtree down without recursion, so a deep tree cannot exhaust the stack.
    ~ZV_DAVXMLNode() override;

    // An empty node named "DAV:collection".
    static Ref collectionNode();

    const std::string& name() const { return _names->name; }
    const std::optional<std::string>& localName() const { return _names->localName; }
    const std::optional<std::string>& namespace_() const { return _names->ns; }
    // The name readers match on: the local name, or the whole name of an element without a
    // namespace; empty for a text node.
    std::string_view elementLocalName() const;
    const std::optional<qk::Dictionary>& attributes() const;
    size_t childrenCount() const { return _children ? _children->size() : 0; }
    // The children in order; empty without a child list.
    const std::vector<Ref>& childrenEnumerator() const;
    bool hasChildList() const { return _children.has_value(); }

    void setAttributes(std::optional<qk::Dictionary> attributes);
    // Write-once: a value is stored only while the field is unset.
    void setLocalName(std::string localName);
    void setNamespace(std::string ns);
    void setContent(std::string content);
    void addChild(Ref child);
    // A child that is not a node is written as the escaped text of its description (a
    // string as itself); it is kept as a text node holding that text.
    void addChild(const qk::Value& child);

    // The unescaped text of the subtree.
    std::string textContent() const;
    // The children as XML text, each written as its own root.
    std::string content() const;
    // The node written as a root.
    std::string description() const override;
    std::string className() const override { return "ZV_DAVXMLNode"; }

    // The first descendant the path reaches ("DAV:locktoken/@DAV:href"), or nullptr.
    Ref simpleTraverseWithPath(std::string_view path) const;
    Ref simpleTraverseWithPathArray(const std::vector<std::string>& components, size_t pos) const;

    // XML text of the node and its subtree; a null bag makes this node the document's root.
    std::string ZV_xmlStringWithBag(ZV_DAVXMLNSBag* bag) const;
    // <?xml version="1.0" encoding="NAME" ?> (the encoding's IANA name), a newline, then the
    // node written as a root, all in that encoding; nullptr for an unknown encoding or text
    // that the encoding cannot hold.
    qk::DataRef dataUsingEncoding(ZV_StringEncoding encoding) const;

    // For the parser: a node named by a shared entry (or by its own when `own` is set).
    class _ParserKey {
        friend class ZV__DAVXMLTreeBuilder;
        _ParserKey() = default;
    };
    ZV_DAVXMLNode(_ParserKey, const ZV__DAVXMLNames* names, std::unique_ptr<ZV__DAVXMLNames> own);

private:
    friend class ZV__DAVXMLTreeBuilder;
    // Names are shared or owned; a setter on a shared entry copies it first.
    ZV__DAVXMLNames& ownNames();

    std::optional<std::vector<Ref>> _children;
    // Only elements that carry attributes pay for a dictionary.
    std::unique_ptr<std::optional<qk::Dictionary>> _attributes;
    std::optional<std::string> _content;
    const ZV__DAVXMLNames* _names;
    std::unique_ptr<ZV__DAVXMLNames> _ownNames;
};
