#include "requests/QDBatchRequests.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "platform/Log.h"
#include "QuindleKit/URL.h"
#include "platform/http/HTTPMessage.h"
#include "requests/QDResourceErrors.h"
#include "QuindleKit/ZVKeys.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

namespace {

const char* const kMakePathsMethod = "QDMKPATHS";
const char* const kPatchPathsMethod = "QDPATCHPATHS";
const char* const kMakePathAction = "QDMKPATH";
const char* const kPropPatchAction = "PROPPATCH";
const char* const kSuccessCodes = "207";
const char* const kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

ZV_DAVXMLNode::Ref firstChildNamed(const ZV_DAVXMLNode& node, std::string_view name) {
    for (const auto& child : node.childrenEnumerator())
        if (child->name() == name) return child;
    return nullptr;
}

// The path an href names, without the member name and with its escapes undone; nullopt when
// it names none. An absolute href (legal in DAV:href) names the path after its authority.
std::optional<std::string> pathOfHref(const ZV_DAVXMLNode& href) {
    std::string text(ZV_trimmedText(href.textContent()));
    if (text.empty()) return std::nullopt;
    if (auto url = qk::URL::URLWithString(text); url && url->isAbsolute()) text = url->rawPath();
    auto path = ZV__removeUserName(text);
    if (!path || path->empty()) return std::nullopt;
    return ZV_stringByURLUnquoting(*path);
}

// The code of a status line; 0 when it holds none, or more digits than a status has.
int32_t statusCodeOf(std::string_view text) {
    const int32_t code = ZV_DAVStatusCodeFromStatusText(text);
    return code > 999 ? 0 : code;
}

qk::Dictionary failureRecord(int32_t code) {
    qk::Dictionary record;
    record.set(ZV_kZVHttpStatusCode, qk::Value::int32(code));
    return record;
}

// Appends the record to the path's array; make-paths lists each code of a path once.
void addFailure(qk::Dictionary& errors, const std::string& path, qk::Dictionary record, ZV_QDBatchKind kind) {
    qk::Value* slot = errors.find(path);
    if (!slot) {
        errors.set(path, qk::Array{});
        slot = errors.find(path);
    }
    qk::Array* records = slot->mutableArrayIf();
    if (kind == ZV_QDBatchKind::MakePaths) {
        const qk::Value* code = record.find(ZV_kZVHttpStatusCode);
        for (const auto& known : *records)
            if (const qk::Dictionary* existing = known.dictionaryIf())
                if (const qk::Value* theirs = existing->find(ZV_kZVHttpStatusCode); theirs && code && *theirs == *code)
                    return;
    }
    records->emplace_back(std::move(record));
}

// namespace URI -> local names of the properties a failed propstat lists (elements without
// a namespace under "").
qk::Dictionary failedProperties(const ZV_DAVXMLNode& prop) {
    qk::Dictionary byNamespace;
    for (const auto& child : prop.childrenEnumerator()) {
        const std::string_view local = child->elementLocalName();
        if (local.empty()) continue;
        const std::string ns = child->namespace_().value_or("");
        qk::Value* names = byNamespace.find(ns);
        if (!names) {
            byNamespace.set(ns, qk::Array{});
            names = byNamespace.find(ns);
        }
        names->mutableArrayIf()->emplace_back(std::string(local));
    }
    return byNamespace;
}

// Reads one "response" into the errors. A status text that holds no code fails the path with
// `unreadableCode`: the reply does not say the path succeeded, and the responses after it are still read.
void readResponse(const ZV_DAVXMLNode& response, ZV_QDBatchKind kind, int32_t unreadableCode, qk::Dictionary& errors) {
    static const std::string kHref(ZV_DAVXMLHREFNodeName), kStatus(ZV_DAVXMLStatusNodeName),
        kPropStat(ZV_DAVXMLPropStatNodeName), kProp(ZV_DAVXMLPropNodeName);
    auto href = firstChildNamed(response, kHref);
    auto status = firstChildNamed(response, kStatus);
    ZV_DAVXMLNode::Ref propStat;
    if (!status && kind == ZV_QDBatchKind::SetProperties) {
        propStat = firstChildNamed(response, kPropStat);
        if (propStat) status = firstChildNamed(*propStat, kStatus);
    }
    if (!status) return;
    int32_t code = statusCodeOf(status->textContent());
    const bool readable = code > 0;
    if (!readable) code = unreadableCode;
    const auto path = href ? pathOfHref(*href) : std::nullopt;
    if (!path || (readable && code >= 200 && code <= 299)) return;
    qk::Dictionary record = failureRecord(code);
    if (propStat)
        if (auto prop = firstChildNamed(*propStat, kProp)) {
            qk::Dictionary properties = failedProperties(*prop);
            if (!properties.empty()) record.set(ZV_kZVProperties, std::move(properties));
        }
    addFailure(errors, *path, std::move(record), kind);
}

}  // namespace

std::optional<qk::Dictionary> ZV__batchErrorsFromReply(const qk::Data* body, ZV_QDBatchKind kind,
                                                       int32_t unreadableCode) {
    if (!body || body->empty()) return std::nullopt;
    ZV_DAVXMLTree tree(body);
    auto root = tree.root();
    if (!root || root->elementLocalName() != "response-status-set") return std::nullopt;
    qk::Dictionary errors;
    for (const auto& multistatus : root->childrenEnumerator()) {
        if (multistatus->elementLocalName() != "multistatus") continue;
        for (const auto& response : multistatus->childrenEnumerator()) {
            if (response->elementLocalName() != "response") continue;
            readResponse(*response, kind, unreadableCode, errors);
        }
    }
    return errors;
}

// --- shared ------------------------------------------------------------------------------------

std::optional<std::string> ZV_QDBatchRequest::_lockHeaderWithTokens(const std::vector<std::string>& tokens) {
    std::string value;
    for (const auto& token : tokens)
        if (!token.empty() && qk::HTTPMessage::isSafeFieldValue(token)) value += "(<" + token + ">)";
    if (value.empty()) return std::nullopt;
    return value;
}

qk::Dictionary ZV_QDBatchRequest::_errorsFromResponse() {
    const qk::DataRef body = data();
    const uint32_t status = httpStatusCode();
    if (auto errors = ZV__batchErrorsFromReply(body.get(), _batchKind(), static_cast<int32_t>(status)))
        return std::move(*errors);
    qk::Dictionary errors;
    if (status < 200 || status > 299) return errors;
    // The service took the batch but its answer does not say what became of each path.
    for (const auto& servicePath : _servicePaths)
        addFailure(errors, ZV__removeUserName(servicePath).value_or(servicePath),
                   failureRecord(static_cast<int32_t>(status)), _batchKind());
    return errors;
}

std::optional<std::string> ZV_QDBatchRequest::_servicePathNotingToken(const std::string& path) {
    auto servicePath = _kovraSession->_kovraPathForURI(path);
    if (!servicePath) return std::nullopt;
    _servicePaths.push_back(*servicePath);
    auto token = _kovraSession->_lockTokenForURI(*servicePath);
    if (!token || token->empty()) return servicePath;
    if (!qk::HTTPMessage::isSafeFieldValue(*token)) {
        qk::logf("%@: a lock token holding CR, LF or NUL is left out of the If header", description());
        return servicePath;
    }
    for (const auto& known : _lockTokens)
        if (known == *token) return servicePath;
    _lockTokens.push_back(*token);
    return servicePath;
}

qk::DataRef ZV_QDBatchRequest::_bodyWithInstructions(const ZV_DAVXMLNode& set) {
    const std::string text = qk::format("%@\n%@", kXMLDeclaration, set.ZV_xmlStringWithBag(nullptr));
    return std::make_shared<const qk::Data>(qk::Data::fromString(text));
}

bool ZV_QDBatchRequest::_initBatchWithMethod(const char* method) {
    auto body = _generateRequestBody();
    if (!body) return false;
    initPostWithData(std::move(body));
    if (auto value = _lockHeaderWithTokens(_lockTokens)) setHeader(ZV_DAVIfHeader, *value);
    setHeader(ZV_ZVMethodHeader, std::string(method));
    setHeader(ZV_DAVContentTypeHeader, std::string("text/xml"));
    return true;
}

namespace {

ZV_DAVXMLNode::Ref textElement(const char* name, std::string text) {
    auto node = ZV_DAVXMLNode::nodeWithName(name);
    node->addChild(qk::Value(std::move(text)));
    return node;
}

ZV_DAVXMLNode::Ref instruction(const char* action, const std::string& servicePath, ZV_DAVXMLNode::Ref update) {
    auto node = ZV_DAVXMLNode::nodeWithName(ZV_DAVRINode);
    node->addChild(textElement(ZV_DAVRIActionNode, action));
    node->addChild(textElement(ZV_DAVRIHrefNode, ZV_stringByURLQuoting(servicePath)));
    node->addChild(textElement(ZV_DAVRISuccessCodesNode, kSuccessCodes));
    if (update) node->addChild(std::move(update));
    return node;
}

// The application root of the member, on the storage session's WebDAV session.
template <class Kind>
std::shared_ptr<Kind> postToRoot(const ZV_ZVKovraSessionServicesRef& kovraSession) {
    if (!kovraSession) return nullptr;
    auto root = kovraSession->_kovraPathForURI(std::string("/"));
    if (!root) return nullptr;
    return ZV_DAVRequest::makeWithSessionPath<Kind>(kovraSession->_sessionData(), ZV_DAVPOSTMethod, *root);
}

}  // namespace

// --- make paths --------------------------------------------------------------------------------

ZV_QDMkpathsRequest::Ref ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(
    const ZV_ZVKovraSessionServicesRef& kovraSession, const std::vector<std::string>& paths) {
    auto request = postToRoot<ZV_QDMkpathsRequest>(kovraSession);
    if (!request) return nullptr;
    request->_kovraSession = kovraSession;
    request->_paths = paths;
    if (!request->_initBatchWithMethod(kMakePathsMethod)) return nullptr;
    return request;
}

qk::DataRef ZV_QDMkpathsRequest::_generateRequestBody() {
    _servicePaths.clear();
    _lockTokens.clear();
    auto set = ZV_DAVXMLNode::nodeWithName(ZV_DAVRISetNode);
    for (const auto& path : _paths) {
        auto servicePath = _servicePathNotingToken(path);
        if (!servicePath) return nullptr;
        set->addChild(instruction(kMakePathAction, *servicePath, nullptr));
    }
    return _bodyWithInstructions(*set);
}

ZV_AYOperationRef ZV_QDMkpathsRequest::clone() const {
    return std::shared_ptr<ZV_QDMkpathsRequest>(new ZV_QDMkpathsRequest(*this));
}

// --- set properties ----------------------------------------------------------------------------

ZV_QDSetPropertiesRequest::Ref ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(
    const ZV_ZVKovraSessionServicesRef& kovraSession, const qk::Dictionary& propsByPath) {
    auto request = postToRoot<ZV_QDSetPropertiesRequest>(kovraSession);
    if (!request) return nullptr;
    request->_kovraSession = kovraSession;
    request->_propsByPath = propsByPath;
    if (!request->_initBatchWithMethod(kPatchPathsMethod)) return nullptr;
    return request;
}

qk::DataRef ZV_QDSetPropertiesRequest::_generateRequestBody() {
    _servicePaths.clear();
    _lockTokens.clear();
    auto set = ZV_DAVXMLNode::nodeWithName(ZV_DAVRISetNode);
    for (const auto& [path, value] : _propsByPath) {
        const qk::Dictionary* properties = value.dictionaryIf();
        if (!properties) return nullptr;
        auto servicePath = _servicePathNotingToken(path);
        if (!servicePath) return nullptr;
        set->addChild(instruction(kPropPatchAction, *servicePath, ZV_ZVUtilities::_xmlNodeFromProperties(*properties)));
    }
    return _bodyWithInstructions(*set);
}

ZV_AYOperationRef ZV_QDSetPropertiesRequest::clone() const {
    return std::shared_ptr<ZV_QDSetPropertiesRequest>(new ZV_QDSetPropertiesRequest(*this));
}
