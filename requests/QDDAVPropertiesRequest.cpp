#include "requests/QDDAVPropertiesRequest.h"

#include <cstdint>
#include <string_view>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVXMLNSBag.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/UTF8.h"
#include "platform/XMLEscape.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

const char* const ZV_ZVDAVPROPFINDMethod = "PROPFIND";
const char* const ZV_ZVDAVPROPPATCHMethod = "PROPPATCH";
// ZV_DAVQuindleKitNameSpace + "/search/", written out so that it does not depend on another
// file's initialisation order.
const char* const ZV_kZVSearchNamespace = "http://kovra.zolvane.com/_namespace/search/";
const char* const kZVSearchScopes = "searchScopes";
const char* const ZV_kZVIndexParts = "indexParts";

namespace {

const char* const kTextXML = "text/xml";

// XML 1.0 (fifth edition) name characters, without ":" (names here stand after a prefix).
bool isNameStartCodePoint(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameCodePoint(uint32_t c) {
    return isNameStartCodePoint(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes the next code point of valid UTF-8 text.
uint32_t nextCodePoint(std::string_view text, size_t& at) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    const uint32_t lead = byte(at);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
    at += length;
    return c;
}

// Whether the text can stand as the local part of an element name (an XML NCName).
bool isNCName(std::string_view text) {
    if (text.empty() || !qk::isValidUTF8(text)) return false;
    size_t at = 0;
    if (!isNameStartCodePoint(nextCodePoint(text, at))) return false;
    while (at < text.size())
        if (!isNameCodePoint(nextCodePoint(text, at))) return false;
    return true;
}

// The prefixed name of an expanded name whose local part is an XML name; nullopt (and no
// prefix handed out) otherwise. The bag's own test lets any non-ASCII byte through, which would
// make the body malformed or no UTF-8 at all.
std::optional<std::string> writableName(ZV_DAVXMLNSBag& bag, const std::string& name) {
    const std::optional<std::string> ns = ZV_DAVXMLNSBag::namespaceForTag(name);
    if (!ns || ns->size() >= name.size() || !isNCName(std::string_view(name).substr(ns->size()))) return std::nullopt;
    return bag.tagForNSTag(name);
}

// The text a property value is sent as.
std::string valueText(const qk::Value& value) {
    switch (value.kind()) {
        case qk::Value::Kind::String: return value.asString();
        case qk::Value::Kind::Date: return value.asDate().rfc1123();
        case qk::Value::Kind::Bool: return value.asBool() ? "1" : "0";
        case qk::Value::Kind::Int32:
        case qk::Value::Kind::Int64:
        case qk::Value::Kind::Double: return value.description();
        case qk::Value::Kind::Null: return {};
        default: return value.description();
    }
}

std::string contextText(const qk::Dictionary& context, const char* key) {
    const qk::Value* value = context.find(key);
    return value ? valueText(*value) : std::string();
}

}  // namespace

// --- PROPFIND --------------------------------------------------------------------------------------

std::string ZV_QDDAVPropertiesRequest::_propFindBody(const std::optional<qk::Array>& lookingForProps) {
    if (!lookingForProps)
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a:propfind xmlns:a=\"DAV:\"><a:allprop/></a:propfind>";
    ZV_DAVXMLNSBag bag;
    // Asked first, so that both are x0.
    const std::string propfind = bag.tagForNSTag(ZV_DAVXMLPropFindNodeName).value_or("x0:propfind");
    const std::string prop = bag.tagForNSTag(ZV_DAVXMLPropNodeName).value_or("x0:prop");
    std::string lines;
    for (const qk::Value& item : *lookingForProps) {
        const std::string* name = item.stringIf();
        if (!name) continue;
        // A plain word ("getlastmodified") is a name in "DAV:".
        std::optional<std::string> prefixed = writableName(bag, *name);
        if (!prefixed) prefixed = writableName(bag, std::string(ZV_DAVWebDAVNameSpace) + *name);
        if (!prefixed) {
            qk::logf("The service's PROPFIND leaves out the property %@: it is no element name",
                     qk::oldStyleTextQuoted(*name));
            continue;
        }
        lines += "  <" + *prefixed + "/>\n";
    }
    return qk::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<%@ %@>\n <%@>\n%@ </%@>\n</%@>", propfind,
                      bag.allXMLNSAttributes().value_or(""), prop, lines, prop, propfind);
}

void ZV_QDDAVPropertiesRequest::_initForPropFindWithDepth(const std::string& depth,
                                                          const std::optional<qk::Array>& lookingForProps) {
    DAVMultiStatusRequest::_initReaderWithClass(*this, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    setHeader(ZV_DAVDepthHeader, depth);
    setHeader(ZV_DAVContentTypeHeader, std::string(kTextXML));
    setRequestBodyWithString(_propFindBody(lookingForProps), ZV_kStringEncodingUTF8);
}

ZV_QDDAVPropertiesRequest::Ref ZV_QDDAVPropertiesRequest::propFindRequestWithSession(
    const std::shared_ptr<ZV_DAVSession>& session, const std::string& depth, const std::string& URI,
    const std::optional<qk::Array>& lookingForProps) {
    auto request = makeWithSessionPath<ZV_QDDAVPropertiesRequest>(session, ZV_ZVDAVPROPFINDMethod, URI);
    if (request) request->_initForPropFindWithDepth(depth, lookingForProps);
    return request;
}

// --- PROPPATCH -------------------------------------------------------------------------------------

std::optional<std::string> ZV_QDDAVPropertiesRequest::_propPatchBody(const qk::Dictionary& updatingProps,
                                                                     const std::optional<std::string>& inNameSpace,
                                                                     const std::optional<qk::Dictionary>& withContext) {
    // Without a namespace the properties are written in "DAV:" (b declared like a, so that the
    // document is well-formed). An empty namespace URI cannot be bound to a prefix.
    if (inNameSpace && inNameSpace->empty()) {
        qk::logf("The service's PROPPATCH is not made: the properties' namespace is empty");
        return std::nullopt;
    }
    const std::string declarations =
        inNameSpace ? qk::format("xmlns:a=\"DAV:\" xmlns:b=\"%@\"", qk::escapeXML(*inNameSpace, qk::XMLQuotes::Double))
                    : std::string("xmlns:a='DAV:' xmlns:b='DAV:'");

    std::string instruction;
    if (inNameSpace && *inNameSpace == ZV_kZVSearchNamespace) {
        if (!withContext) {
            instruction = "<b:index><b:remove/></b:index>\n";
        } else {
            const std::string parts = contextText(*withContext, ZV_kZVIndexParts);
            if (!parts.empty())
                instruction = qk::format("<b:index><b:add scope=\"%@\" part=\"%@\"/></b:index>\n",
                                         ZV_ZVUtilities::_escapeXMLString(contextText(*withContext, kZVSearchScopes)),
                                         ZV_ZVUtilities::_escapeXMLString(parts));
        }
    }

    std::string sets, removes;
    for (const auto& [name, value] : updatingProps) {
        // The name is written as markup: one that is no XML name would make the document
        // malformed, or put the caller's text into its structure.
        if (!isNCName(name)) {
            qk::logf("The service's PROPPATCH is not made: the property name %@ is no XML name",
                     qk::oldStyleTextQuoted(name));
            return std::nullopt;
        }
        const std::string text = valueText(value);
        if (text == ZV_kZVRemoveProp)
            removes += qk::format("<a:remove><a:prop><b:%@/></a:prop></a:remove>\n", name);
        else
            sets += qk::format("<a:set><a:prop><b:%@>%@</b:%@></a:prop></a:set>\n", name,
                               ZV_ZVUtilities::_escapeXMLString(text), name);
    }
    return qk::format("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<a:propertyupdate %@>\n%@%@%@</a:propertyupdate>",
                      declarations, instruction, sets, removes);
}

bool ZV_QDDAVPropertiesRequest::_initForPropPatchUpdatingProps(const qk::Dictionary& updatingProps,
                                                               const std::optional<std::string>& inNameSpace,
                                                               const std::optional<qk::Dictionary>& withContext) {
    const std::optional<std::string> body = _propPatchBody(updatingProps, inNameSpace, withContext);
    if (!body) return false;
    // Read as PROPFIND responses: their propstat groups say which properties failed.
    DAVMultiStatusRequest::_initReaderWithClass(*this, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    setHeader(ZV_DAVContentTypeHeader, std::string(kTextXML));
    setRequestBodyWithString(*body, ZV_kStringEncodingUTF8);
    return true;
}

ZV_QDDAVPropertiesRequest::Ref ZV_QDDAVPropertiesRequest::propPatchWithSession(
    const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI, const qk::Dictionary& updatingProps,
    const std::optional<std::string>& inNameSpace, const std::optional<qk::Dictionary>& withContext) {
    auto request = makeWithSessionPath<ZV_QDDAVPropertiesRequest>(session, ZV_ZVDAVPROPPATCHMethod, URI);
    if (request && !request->_initForPropPatchUpdatingProps(updatingProps, inNameSpace, withContext)) return nullptr;
    return request;
}

ZV_AYOperationRef ZV_QDDAVPropertiesRequest::clone() const {
    return std::shared_ptr<ZV_QDDAVPropertiesRequest>(new ZV_QDDAVPropertiesRequest(*this));
}
