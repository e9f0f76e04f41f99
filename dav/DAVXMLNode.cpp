/*
 * Holds an XML element tree, writes it as text and searches it by path. A node reads its names
 * through one pointer, either to a process-wide entry shared by parsed nodes or to an entry of its
 * own, and a setter copies a shared entry before changing it. Writing passes one bag down the
 * subtree: the node called with a null bag acts as the root, makes the bag and declares the
 * namespaces the subtree used.
 */
#include "dav/DAVXMLNode.h"

#include <mutex>

#include "QuindleKit/StringHash.h"
#include "platform/XMLEscape.h"
#include "dav/DAVXMLNSBag.h"

namespace {

// "&", "<", ">" and the double quote escaped; the apostrophe stays, as in every body the
// library writes.
std::string quoteXML(std::string_view text) { return qk::escapeXML(text, qk::XMLQuotes::Double); }

// Null becomes the literal text (null), in attribute values and text nodes alike, not an empty
// string.
std::string textOf(const qk::Value& value) {
    if (const std::string* s = value.stringIf()) return *s;
    if (value.isNull()) return "(null)";
    return value.description();
}

// One list that is never freed, so a reference to it can be handed out for a node without a child
// list and stays valid after the node is gone.
const std::vector<ZV_DAVXMLNode::Ref>& noChildren() {
    static const auto* empty = new std::vector<ZV_DAVXMLNode::Ref>;
    return *empty;
}

const std::optional<qk::Dictionary>& noAttributes() {
    static const auto* none = new std::optional<qk::Dictionary>;
    return *none;
}

// The lock guards the map only. Entries are immutable and never removed, so a pointer handed out
// can be read later without the lock.
struct InternTable {
    std::mutex lock;
    qk::StringMap<const ZV__DAVXMLNames*> names;
};

InternTable& internTable() {
    // Never destroyed: nodes parsed on worker threads may outlive static destruction.
    static auto* table = new InternTable;
    return *table;
}

}  // namespace

// The first separator decides the split. With | standing for the separator, "DAV:|href" has cut 4
// and gives ns "DAV:", localName "href" and name "DAV:href". Without a separator ns and localName
// stay unset, which marks a plain name.
ZV__DAVXMLNames ZV__DAVXMLNames::fromRawName(std::string_view rawName, char separator) {
    ZV__DAVXMLNames names;
    const size_t cut = rawName.find(separator);
    if (cut == std::string_view::npos) {
        names.name = std::string(rawName);
        return names;
    }
    names.ns = std::string(rawName.substr(0, cut));
    names.localName = std::string(rawName.substr(cut + 1));
    names.name.reserve(rawName.size() - 1);
    names.name.append(*names.ns).append(*names.localName);
    return names;
}

// Lookup, limit check and insertion share one lock, so two threads meeting the same new name get
// the same entry.
const ZV__DAVXMLNames* ZV__DAVXMLNames::interned(std::string_view rawName, char separator) {
    // Long names stay with their nodes: what the table keeps for good stays small whatever a
    // server sends.
    if (rawName.size() > kMaxInternedNameLength) return nullptr;
    InternTable& table = internTable();
    std::lock_guard guard(table.lock);
    auto found = table.names.find(rawName);
    if (found != table.names.end()) return found->second;
    // Checked after the lookup, so a full table still answers for the names it holds and refuses
    // only new ones.
    if (table.names.size() >= kMaxInternedNames) return nullptr;
    const auto* entry = new ZV__DAVXMLNames(fromRawName(rawName, separator));
    table.names.emplace(std::string(rawName), entry);
    return entry;
}

ZV_DAVXMLNode::ZV_DAVXMLNode(std::string name, std::optional<qk::Dictionary> attributes)
    : _ownNames(std::make_unique<ZV__DAVXMLNames>()) {
    _ownNames->name = std::move(name);
    _names = _ownNames.get();
    if (attributes) _attributes = std::make_unique<std::optional<qk::Dictionary>>(std::move(attributes));
}

// Without own, names must point to an entry that outlives the node, because only the bare pointer
// is kept. With own, the owned entry wins, so pointer and owner agree.
ZV_DAVXMLNode::ZV_DAVXMLNode(_ParserKey, const ZV__DAVXMLNames* names, std::unique_ptr<ZV__DAVXMLNames> own)
    : _names(names), _ownNames(std::move(own)) {
    if (_ownNames) _names = _ownNames.get();
}

// Copy on write: the first change to a node with a shared entry copies the whole entry and
// repoints _names, so other nodes of that name are unaffected. Later calls return the same copy.
ZV__DAVXMLNames& ZV_DAVXMLNode::ownNames() {
    if (!_ownNames) {
        _ownNames = std::make_unique<ZV__DAVXMLNames>(*_names);
        _names = _ownNames.get();
    }
    return *_ownNames;
}

const std::optional<qk::Dictionary>& ZV_DAVXMLNode::attributes() const {
    return _attributes ? *_attributes : noAttributes();
}

// No dictionary drops the holder, and attributes() falls back to the shared empty value. A
// dictionary that is present but empty is still stored.
void ZV_DAVXMLNode::setAttributes(std::optional<qk::Dictionary> attributes) {
    if (attributes)
        _attributes = std::make_unique<std::optional<qk::Dictionary>>(std::move(attributes));
    else
        _attributes.reset();
}

ZV_DAVXMLNode::Ref ZV_DAVXMLNode::nodeWithName(std::string name, std::optional<qk::Dictionary> attributes) {
    return std::make_shared<ZV_DAVXMLNode>(std::move(name), std::move(attributes));
}

ZV_DAVXMLNode::~ZV_DAVXMLNode() {
    if (!_children) return;
    // The list on the heap takes the place of the call stack; its order does not matter, since
    // nodes are only released.
    std::vector<Ref> pending = std::move(*_children);
    while (!pending.empty()) {
        Ref node = std::move(pending.back());
        pending.pop_back();
        // Only a node that dies here hands its children over; one still held elsewhere keeps them.
        if (node.use_count() == 1 && node->_children) {
            // The children leave before node goes out of scope, so its own destructor finds
            // nothing to walk and returns without nesting further.
            for (auto& child : *node->_children) pending.push_back(std::move(child));
            node->_children->clear();
        }
    }
}

// The view points into the node's names entry, so it must not be kept past the node or past a
// change of its names.
std::string_view ZV_DAVXMLNode::elementLocalName() const {
    if (localName()) return *localName();
    if (name() == ZV_DAVXMLTextNodeName) return {};
    return name();
}

ZV_DAVXMLNode::Ref ZV_DAVXMLNode::collectionNode() { return nodeWithName(ZV_DAVXMLCollectionNodeName); }

const std::vector<ZV_DAVXMLNode::Ref>& ZV_DAVXMLNode::childrenEnumerator() const {
    return _children ? *_children : noChildren();
}

void ZV_DAVXMLNode::setLocalName(std::string localName) {
    // Tested on the current entry first, so a call that would store nothing does not cost a shared
    // entry its copy.
    if (!_names->localName) ownNames().localName = std::move(localName);
}

void ZV_DAVXMLNode::setNamespace(std::string ns) {
    if (!_names->ns) ownNames().ns = std::move(ns);
}

void ZV_DAVXMLNode::setContent(std::string content) {
    if (!_content) _content = std::move(content);
}

void ZV_DAVXMLNode::addChild(Ref child) {
    if (!child) return;
    if (!_children) _children.emplace();
    _children->push_back(std::move(child));
}

void ZV_DAVXMLNode::addChild(const qk::Value& child) {
    if (auto node = child.objectAs<ZV_DAVXMLNode>()) {
        addChild(std::move(node));
        return;
    }
    auto text = nodeWithName(ZV_DAVXMLTextNodeName);
    // Stored unescaped, because escaping happens when the tree is written: "a&b" is kept as it is
    // and comes out as "a&amp;b". Escaping here as well would double it.
    text->setContent(textOf(child));
    addChild(std::move(text));
}

std::string ZV_DAVXMLNode::textContent() const {
    if (name() == ZV_DAVXMLTextNodeName) return _content.value_or(std::string());
    if (!_children) return {};
    std::string out;
    for (const auto& child : *_children) out += child->textContent();
    return out;
}

// Each child gets a fresh bag, so prefixes start again at x0 and every element child carries its
// own declarations.
std::string ZV_DAVXMLNode::content() const {
    if (name() == ZV_DAVXMLTextNodeName) return _content ? quoteXML(*_content) : std::string();
    if (!_children) return {};
    std::string out;
    for (const auto& child : *_children) out += child->ZV_xmlStringWithBag(nullptr);
    return out;
}

std::string ZV_DAVXMLNode::description() const { return ZV_xmlStringWithBag(nullptr); }

// "DAV:locktoken/@DAV:href" splits into "DAV:locktoken" and "DAV:href", start moving 2 past each
// mark. The first component is matched against this node's children, not against the node itself.
ZV_DAVXMLNode::Ref ZV_DAVXMLNode::simpleTraverseWithPath(std::string_view path) const {
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        size_t at = path.find("/@", start);
        if (at == std::string_view::npos) {
            components.emplace_back(path.substr(start));
            break;
        }
        components.emplace_back(path.substr(start, at - start));
        start = at + 2;
    }
    return simpleTraverseWithPathArray(components, 0);
}

ZV_DAVXMLNode::Ref ZV_DAVXMLNode::simpleTraverseWithPathArray(const std::vector<std::string>& components,
                                                              size_t pos) const {
    // With no component left, the result is this node itself, or nullptr when no shared_ptr owns
    // it.
    if (pos >= components.size())
        return std::const_pointer_cast<ZV_DAVXMLNode>(
            std::static_pointer_cast<const ZV_DAVXMLNode>(weak_from_this().lock()));
    if (!_children) return nullptr;
    for (const auto& child : *_children) {
        if (child->name() != components[pos]) continue;
        if (pos + 1 == components.size()) return child;
        // A child that matches here but lacks the rest of the path does not end the search; the
        // next sibling of the same name is tried.
        if (Ref found = child->simpleTraverseWithPathArray(components, pos + 1)) return found;
    }
    return nullptr;
}

std::string ZV_DAVXMLNode::ZV_xmlStringWithBag(ZV_DAVXMLNSBag* bag) const {
    if (name() == ZV_DAVXMLTextNodeName) return _content ? quoteXML(*_content) : std::string();

    std::unique_ptr<ZV_DAVXMLNSBag> ownBag;
    const bool isRoot = bag == nullptr;
    if (isRoot) {
        ownBag = std::make_unique<ZV_DAVXMLNSBag>();
        bag = ownBag.get();
    }
    // Must come before the lookup: a namespace the node knows settles where the name is split, so
    // the bag need not work it out from the text.
    if (namespace_()) bag->registerLocalNSTag(name(), *namespace_());
    std::optional<std::string> prefixed = bag->tagForNSTag(name());
    // A name that cannot be split drops the element with its whole subtree, while an attribute
    // with such a name is only left out by itself.
    if (!prefixed) return {};

    std::string attributeText;
    if (const auto& attributes = this->attributes()) {
        for (const auto& [attributeName, value] : *attributes) {
            std::optional<std::string> prefixedAttribute = bag->tagForNSTag(attributeName);
            if (!prefixedAttribute) continue;
            attributeText += " " + *prefixedAttribute + "=\"" + quoteXML(textOf(value)) + "\"";
        }
    }

    std::string out;
    if (!_children) {
        out = "<" + *prefixed;
        if (isRoot) {
            if (auto declarations = bag->allXMLNSAttributes()) out += " " + *declarations;
        }
        out += attributeText + "/>";
        return out;
    }
    std::string childText;
    // Children share the bag, so a namespace met again keeps its prefix. A "DAV:propfind" root
    // holding an empty "DAV:prop" uses x0 for both, and xmlns:x0 appears once, on the root.
    for (const auto& child : *_children) childText += child->ZV_xmlStringWithBag(bag);
    out = "<" + *prefixed;
    // Taken after the children, so the root declares every namespace of the document.
    if (isRoot) {
        if (auto declarations = bag->allXMLNSAttributes()) out += " " + *declarations;
    }
    out += attributeText + ">" + childText + "</" + *prefixed + ">";
    return out;
}

qk::DataRef ZV_DAVXMLNode::dataUsingEncoding(ZV_StringEncoding encoding) const {
    // Looked up before the tree is written, since the name goes into the declaration and an
    // unknown encoding ends the call here.
    std::optional<std::string> charSet = ZV_IANACharSetNameFromEncoding(encoding);
    if (!charSet) return nullptr;
    std::string text = "<?xml version=\"1.0\" encoding=\"" + *charSet + "\" ?>\n" + ZV_xmlStringWithBag(nullptr);
    std::optional<std::string> bytes = ZV_dataUsingEncoding(text, encoding);
    if (!bytes) return nullptr;
    return std::make_shared<const qk::Data>(qk::Data::fromString(*bytes));
}
