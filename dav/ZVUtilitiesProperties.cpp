// The property-update tree and document of ZV_ZVUtilities: they are built from the DAV XML
// node, so they live with the WebDAV engine rather than with the runtime helpers.
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLNode.h"
#include "runtime/ZVUtilities.h"

std::shared_ptr<ZV_DAVXMLNode> ZV_ZVUtilities::_xmlNodeFromProperties(const qk::Dictionary& properties) {
    auto root = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLPropertyUpdateNodeName);
    for (const auto& [ns, names] : properties) {
        const qk::Dictionary* inNamespace = names.dictionaryIf();
        if (!inNamespace) continue;
        for (const auto& [local, value] : *inNamespace) {
            const std::string* text = value.stringIf();
            const bool remove = text && *text == ZV_kZVRemoveProp;
            auto action = ZV_DAVXMLNode::nodeWithName(remove ? ZV_DAVXMLRemoveNodeName : ZV_DAVXMLSetNodeName);
            auto prop = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLPropNodeName);
            auto element = ZV_DAVXMLNode::nodeWithName(ns + local);
            element->setNamespace(ns);
            if (!remove) element->addChild(value);
            prop->addChild(element);
            action->addChild(prop);
            root->addChild(action);
        }
    }
    return root;
}

qk::Data ZV_ZVUtilities::formattedDataFromProperties(const qk::Dictionary& properties) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                       _xmlNodeFromProperties(properties)->ZV_xmlStringWithBag(nullptr);
    return qk::Data::fromString(text);
}
