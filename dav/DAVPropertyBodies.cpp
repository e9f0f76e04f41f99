// The standard PROPFIND and PROPPATCH requests: their bodies, headers and readers.
#include "dav/DAVHeaderConstants.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVXMLNSBag.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "runtime/URLHelpers.h"

namespace DAVMultiStatusRequest {

const char* const ZV_DAVPropFindTagName = "PropFind Property Tag Name";
const char* const ZV_DAVPropFindTagAttributes = "PropFind Property Tag Attributes";

namespace {

const char* const kTextXML = "text/xml";

void logUnsplittableName(std::string_view body, const std::string& name) {
    qk::logf("%s: the property name %@ has no namespace and XML name to write; it is left out",
             std::string(body).c_str(), name);
}

}  // namespace

std::string _propFindBody(const std::optional<qk::Array>& properties) {
    if (!properties)
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a:propfind xmlns:a=\"DAV:\"><a:allprop/></a:propfind>";

    ZV_DAVXMLNSBag bag;
    // Taken first, so that "DAV:" is always x0.
    const std::string propfind = bag.tagForNSTag(ZV_DAVXMLPropFindNodeName).value_or("propfind");
    const std::string prop = bag.tagForNSTag(ZV_DAVXMLPropNodeName).value_or("prop");

    std::string lines;
    for (const qk::Value& item : *properties) {
        if (const std::string* name = item.stringIf()) {
            std::optional<std::string> prefixed = bag.tagForNSTag(*name);
            if (!prefixed) {
                logUnsplittableName("PROPFIND", *name);
                continue;
            }
            lines += "  <" + *prefixed + "/>\n";
        } else if (const qk::Dictionary* tag = item.dictionaryIf()) {
            const std::string* name = tag->stringFor(ZV_DAVPropFindTagName);
            if (!name) continue;
            std::optional<std::string> prefixed = bag.tagForNSTag(*name);
            if (!prefixed) {
                logUnsplittableName("PROPFIND", *name);
                continue;
            }
            lines += "  <" + *prefixed;
            if (const qk::Array* attributes = tag->arrayFor(ZV_DAVPropFindTagAttributes)) {
                for (const qk::Value& attribute : *attributes)
                    if (const std::string* text = attribute.stringIf()) lines += " " + *text;
            }
            lines += "/>\n";
        }
    }
    return qk::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<%@ %@>\n <%@>\n%@ </%@>\n</%@>", propfind,
                      bag.allXMLNSAttributes().value_or(""), prop, lines, prop, propfind);
}

void _initForPropFindWithDepth(ZV_DAVRequest& request, const std::string& depth,
                               const std::optional<qk::Array>& properties) {
    request.setHeader(ZV_DAVDepthHeader, depth);
    request.setHeader(ZV_DAVContentTypeHeader, std::string(kTextXML));
    request.setRequestBodyWithString(_propFindBody(properties), ZV_kStringEncodingUTF8);
}

qk::DataRef _propPatchBody(const std::optional<qk::Dictionary>& patch, const std::optional<qk::Array>& remove) {
    ZV_DAVXMLNSBag names;  // only asked whether a name can be written
    auto root = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLPropertyUpdateNodeName);
    if (patch) {
        auto set = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLSetNodeName);
        auto prop = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLPropNodeName);
        for (const auto& [name, value] : *patch) {
            if (!names.tagForNSTag(name)) {
                logUnsplittableName("PROPPATCH", name);
                continue;
            }
            auto element = ZV_DAVXMLNode::nodeWithName(name);
            if (const qk::Array* items = value.arrayIf()) {
                for (const qk::Value& item : *items) element->addChild(item);
            } else {
                element->addChild(value);
            }
            prop->addChild(element);
        }
        if (prop->childrenCount() > 0) {
            set->addChild(prop);
            root->addChild(set);
        }
    }
    if (remove) {
        auto removal = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLRemoveNodeName);
        auto prop = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLPropNodeName);
        for (const qk::Value& item : *remove) {
            const std::string* name = item.stringIf();
            if (!name) continue;
            if (!names.tagForNSTag(*name)) {
                logUnsplittableName("PROPPATCH", *name);
                continue;
            }
            prop->addChild(ZV_DAVXMLNode::nodeWithName(*name));
        }
        if (prop->childrenCount() > 0) {
            removal->addChild(prop);
            root->addChild(removal);
        }
    }
    return root->dataUsingEncoding(ZV_kStringEncodingUTF8);
}

void _initForPropPatchWithPatchDict(ZV_DAVRequest& request, const std::optional<qk::Dictionary>& patch,
                                    const std::optional<qk::Array>& remove) {
    request.setHeader(ZV_DAVContentTypeHeader, std::string(kTextXML));
    request.setRequestBodyWithData(_propPatchBody(patch, remove));
}

ZV_DAVRequestRef propFindRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& depth,
                                            const std::string& path, const std::optional<qk::Array>& properties) {
    auto request = multiStatusRequestWithSession(session, ZV_DAVPROPFINDMethod, path,
                                                 ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    if (request) _initForPropFindWithDepth(*request, depth, properties);
    return request;
}

ZV_DAVRequestRef propFindRequestWithURL(const qk::URL& url, const std::string& depth,
                                        const std::optional<qk::Array>& properties) {
    auto request = multiStatusRequestWithURL(url, ZV_DAVPROPFINDMethod, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    if (request) _initForPropFindWithDepth(*request, depth, properties);
    return request;
}

ZV_DAVRequestRef propPatchRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                             const std::optional<qk::Dictionary>& patch,
                                             const std::optional<qk::Array>& remove) {
    auto request = multiStatusRequestWithSession(session, ZV_DAVPROPPATCHMethod, path,
                                                 ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    if (request) _initForPropPatchWithPatchDict(*request, patch, remove);
    return request;
}

ZV_DAVRequestRef propPatchRequestWithURL(const qk::URL& url, const std::optional<qk::Dictionary>& patch,
                                         const std::optional<qk::Array>& remove) {
    auto request = multiStatusRequestWithURL(url, ZV_DAVPROPPATCHMethod, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    if (request) _initForPropPatchWithPatchDict(*request, patch, remove);
    return request;
}

}  // namespace DAVMultiStatusRequest
