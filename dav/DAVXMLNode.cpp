#include "dav/DAVXMLNode.h"

#include "platform/XMLEscape.h"
#include "dav/DAVXMLNSBag.h"

namespace {

// "&", "<", ">" and the double quote escaped; the apostrophe stays, as in every body the
// library writes.
std::string quoteXML(std::string_view text) { return qk::escapeXML(text, qk::XMLQuotes::Double); }

std::string textOf(const qk::Value& value) {
    if (const std::string* s = value.stringIf()) return *s;
    if (value.isNull()) return "(null)";
    return value.description();
}

const std::vector<ZV_DAVXMLNode::Ref>& noChildren() {
    static const auto* empty = new std::vector<ZV_DAVXMLNode::Ref>;
    return *empty;
}

}  // namespace

ZV_DAVXMLNode::ZV_DAVXMLNode(std::string name, std::optional<qk::Dictionary> attributes)
    : _attributes(std::move(attributes)), _name(std::move(name)) {}

ZV_DAVXMLNode::Ref ZV_DAVXMLNode::nodeWithName(std::string name, std::optional<qk::Dictionary> attributes) {
    return std::make_shared<ZV_DAVXMLNode>(std::move(name), std::move(attributes));
}

ZV_DAVXMLNode::~ZV_DAVXMLNode() {
    if (!_children) return;
    std::vector<Ref> pending = std::move(*_children);
    while (!pending.empty()) {
        Ref node = std::move(pending.back());
        pending.pop_back();
        // Only a node that dies here hands its children over; one still held elsewhere keeps them.
        if (node.use_count() == 1 && node->_children) {
            for (auto& child : *node->_children) pending.push_back(std::move(child));
            node->_children->clear();
        }
    }
}

ZV_DAVXMLNode::Ref ZV_DAVXMLNode::collectionNode() { return nodeWithName(ZV_DAVXMLCollectionNodeName); }

const std::vector<ZV_DAVXMLNode::Ref>& ZV_DAVXMLNode::childrenEnumerator() const {
    return _children ? *_children : noChildren();
}

void ZV_DAVXMLNode::setLocalName(std::string localName) {
    if (!_localName) _localName = std::move(localName);
}

void ZV_DAVXMLNode::setNamespace(std::string ns) {
    if (!_namespace) _namespace = std::move(ns);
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
    text->setContent(textOf(child));
    addChild(std::move(text));
}

std::string ZV_DAVXMLNode::textContent() const {
    if (_name == ZV_DAVXMLTextNodeName) return _content.value_or(std::string());
    if (!_children) return {};
    std::string out;
    for (const auto& child : *_children) out += child->textContent();
    return out;
}

std::string ZV_DAVXMLNode::content() const {
    if (_name == ZV_DAVXMLTextNodeName) return _content ? quoteXML(*_content) : std::string();
    if (!_children) return {};
    std::string out;
    for (const auto& child : *_children) out += child->ZV_xmlStringWithBag(nullptr);
    return out;
}

std::string ZV_DAVXMLNode::description() const { return ZV_xmlStringWithBag(nullptr); }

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
    if (pos >= components.size())
        return std::const_pointer_cast<ZV_DAVXMLNode>(
            std::static_pointer_cast<const ZV_DAVXMLNode>(weak_from_this().lock()));
    if (!_children) return nullptr;
    for (const auto& child : *_children) {
        if (child->_name != components[pos]) continue;
        if (pos + 1 == components.size()) return child;
        if (Ref found = child->simpleTraverseWithPathArray(components, pos + 1)) return found;
    }
    return nullptr;
}

std::string ZV_DAVXMLNode::ZV_xmlStringWithBag(ZV_DAVXMLNSBag* bag) const {
    if (_name == ZV_DAVXMLTextNodeName) return _content ? quoteXML(*_content) : std::string();

    std::unique_ptr<ZV_DAVXMLNSBag> ownBag;
    const bool isRoot = bag == nullptr;
    if (isRoot) {
        ownBag = std::make_unique<ZV_DAVXMLNSBag>();
        bag = ownBag.get();
    }
    if (_namespace) bag->registerLocalNSTag(_name, *_namespace);
    std::optional<std::string> prefixed = bag->tagForNSTag(_name);
    if (!prefixed) return {};

    std::string attributeText;
    if (_attributes) {
        for (const auto& [attributeName, value] : *_attributes) {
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
    std::optional<std::string> charSet = ZV_IANACharSetNameFromEncoding(encoding);
    if (!charSet) return nullptr;
    std::string text = "<?xml version=\"1.0\" encoding=\"" + *charSet + "\" ?>\n" + ZV_xmlStringWithBag(nullptr);
    std::optional<std::string> bytes = ZV_dataUsingEncoding(text, encoding);
    if (!bytes) return nullptr;
    return std::make_shared<const qk::Data>(qk::Data::fromString(*bytes));
}
