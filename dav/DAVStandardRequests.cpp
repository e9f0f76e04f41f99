#include "dav/DAVStandardRequests.h"

#include <initializer_list>
#include <string_view>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVSession.h"
#include "dav/DAVXMLNode.h"
#include "dav/DAVXMLNSBag.h"
#include "platform/http/HTTPMessage.h"
#include "runtime/URLHelpers.h"

const char* const ZV_DAVPathInfo = "URI";
const char* const ZV_DAVContentLengthInfo = "DAV:getcontentlength";
const char* const ZV_DAVDisplayNameInfo = "DAV:displayname";
const char* const ZV_DAVContentTypeInfo = "DAV:getcontenttype";
const char* const ZV_DAVLockTokenInfo = "LockToken";
const char* const ZV_DAVLockOwnerInfo = "LockOwner";
const char* const ZV_DAVIsLockedInfo = "IsLocked";
const char* const ZV_DAVIsCollectionInfo = "IsCollection";
const char* const ZV_DAVQuotaInfo = "DAVQuotaInfo";
const char* const ZV_DAVQuotaUsedInfo = "DAVQuotaUsedInfo";
const char* const ZV_DAVStatusMajorVersion = "DAVStatusMajorVersion";
const char* const ZV_DAVStatusMinorVersion = "DAVStatusMinorVersion";
const char* const ZV_DAVStatusCode = "DAVStatusCode";
const char* const ZV_DAVStatusClass = "DAVStatusClass";
const char* const ZV_DAVStatusReason = "DAVStatusReason";

namespace {

template <class Kind>
std::shared_ptr<Kind> withGetReader(std::shared_ptr<Kind> request) {
    if (!request) return nullptr;
    auto reader = ZV_DAVGetReader::reader();
    request->addResponseBodyReader(reader);
    request->setInfo(qk::Value(reader), ZV__DAVGetReaderInfo);
    return request;
}

template <class Kind>
std::shared_ptr<Kind> withMultiStatusReader(std::shared_ptr<Kind> request) {
    if (!request) return nullptr;
    DAVMultiStatusRequest::_initReaderWithClass(*request, ZV_DAVMakeResponse<ZV_DAVMultiStatusResponse>);
    return request;
}

template <class Kind>
std::shared_ptr<Kind> withPropFind(std::shared_ptr<Kind> request, const char* depth) {
    if (!request) return nullptr;
    DAVMultiStatusRequest::_initReaderWithClass(*request, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    qk::Array properties;
    for (const auto& name : ZV_DAVSession::ZV__commonProperties()) properties.emplace_back(name);
    DAVMultiStatusRequest::_initForPropFindWithDepth(*request, depth, properties);
    return request;
}

template <class Kind>
std::shared_ptr<Kind> withFileReader(std::shared_ptr<Kind> request, qk::FileDescriptor fileHandle) {
    // Without a request the descriptor is closed here, as the caller handed it over.
    if (!request) return nullptr;
    auto reader = ZV__DAVGetToFileReader::initWithFileHandle(std::move(fileHandle));
    request->addResponseBodyReader(reader);
    request->setInfo(qk::Value(reader), ZV__DAVGetReaderInfo);
    return request;
}

template <class Kind>
std::shared_ptr<Kind> withBody(std::shared_ptr<Kind> request, qk::DataRef data) {
    if (request) request->setRequestBodyWithData(std::move(data));
    return request;
}

// What a kind makes of the final status: the success statuses, then the "DAVErrorDomain" code
// of each status the tables name (0 for success) and of every other status.
struct StatusTable {
    std::initializer_list<uint32_t> success;
    int32_t on207, on304, on403, on404, on409, on423, on424, other;
};

int32_t errorCodeForStatus(const StatusTable& table, uint32_t status) {
    for (uint32_t code : table.success)
        if (code == status) return 0;
    switch (status) {
        case 207: return table.on207;
        case 304: return table.on304;
        case 403: return table.on403;
        case 404: return table.on404;
        case 409: return table.on409;
        case 423: return table.on423;
        case 424: return table.on424;
        default: return table.other;
    }
}

void applyStatusTable(ZV_DAVRequest& request, const StatusTable& table) {
    if (int32_t code = errorCodeForStatus(table, request.httpStatusCode())) request.setError(ZV_DAVError(code));
}

const StatusTable kDeleteTable{{200, 204}, 13, 30, 11, 10, 30, 12, 13, 30};
const StatusTable kMakePathTable{{200, 201, 204, 207}, 0, 30, 11, 10, 30, 12, 13, 30};
const StatusTable kMakeCollectionTable{{201}, 30, 30, 11, 30, 30, 12, 30, 30};
const StatusTable kPropFindTable{{207}, 0, 30, 11, 10, 30, 30, 30, 30};
const StatusTable kGetTable{{200}, 30, 20, 11, 10, 30, 30, 30, 30};
const StatusTable kPostTable{{200}, 30, 30, 30, 10, 30, 30, 30, 30};
const StatusTable kPutTable{{200, 201, 204}, 30, 30, 11, 10, 14, 12, 30, 30};

std::vector<std::string> hrefPaths(const ZV_DAVRequest& request) {
    std::vector<std::string> paths;
    if (auto responses = DAVMultiStatusRequest::responses(request))
        for (const auto& response : *responses)
            if (auto path = response->hrefPath()) paths.push_back(*path);
    return paths;
}

// The request's path with its escapes replaced (no query string).
std::string unescapedRequestPath(const ZV_DAVRequest& request) {
    std::string uri = request.uri();
    const auto query = uri.find('?');
    if (query != std::string::npos) uri.resize(query);
    return ZV_stringByURLUnquoting(uri);
}

ZV_DAVGetReader::Ref getReaderOf(const ZV_DAVRequest& request) {
    return request.readerForKey<ZV_DAVGetReader>(ZV__DAVGetReaderInfo);
}

// A copy for a new launch starts without the results of the last one.
template <class Kind>
ZV_AYOperationRef freshCopy(std::shared_ptr<Kind> copy) {
    copy->removeInfoForKey(ZV__DAVMembersInfo);
    copy->removeInfoForKey(ZV__DAVResourceInfosInfo);
    return copy;
}

}  // namespace

// --- Resource information ----------------------------------------------------------------------

qk::Dictionary ZV__getInfosFromPoperties(const ZV_DAVPropFindResponse& response, const std::string& path) {
    // The names looked up, made once rather than for every member.
    static const std::string kLength(ZV_DAVXMLGetContentLengthNodeName), kName(ZV_DAVXMLDisplayNameNodeName),
        kType(ZV_DAVXMLGetContentTypeNodeName), kDiscovery(ZV_DAVXMLLockDiscoveryNodeName),
        kResourceType(ZV_DAVXMLResourceTypeNodeName);
    qk::Dictionary infos;
    infos.set(ZV_DAVPathInfo, path);

    if (auto length = response.propertyForKey(kLength))
        infos.set(ZV_DAVContentLengthInfo, qk::Value::int64(ZV_DAVIntegerFromCLiteral(length->textContent())));

    if (auto name = response.propertyForKey(kName))
        infos.set(ZV_DAVDisplayNameInfo, name->textContent());
    else
        infos.set(ZV_DAVDisplayNameInfo, std::string(ZV_lastPathComponentOfPath(path)));

    if (auto type = response.propertyForKey(kType)) {
        const std::string text = type->textContent();
        std::string_view trimmed = ZV_trimmedText(text);
        const auto semicolon = trimmed.find(';');
        if (semicolon != std::string_view::npos) trimmed = ZV_trimmedText(trimmed.substr(0, semicolon));
        infos.set(ZV_DAVContentTypeInfo, std::string(trimmed));
    }

    if (auto discovery = response.propertyForKey(kDiscovery)) {
        auto active = discovery->simpleTraverseWithPath("DAV:activelock");
        if (active) {
            auto tokenHref = active->simpleTraverseWithPath("DAV:locktoken/@DAV:href");
            const std::string token(tokenHref ? ZV_trimmedText(tokenHref->textContent()) : std::string_view());
            if (tokenHref && qk::HTTPMessage::isSafeFieldValue(token)) {
                infos.set(ZV_DAVLockTokenInfo, token);
                if (auto ownerHref = active->simpleTraverseWithPath("DAV:owner/@DAV:href"))
                    infos.set(ZV_DAVLockOwnerInfo, std::string(ZV_trimmedText(ownerHref->textContent())));
            }
        }
        infos.set(ZV_DAVIsLockedInfo, active != nullptr);
    }

    auto type = response.propertyForKey(kResourceType);
    infos.set(ZV_DAVIsCollectionInfo, type && type->simpleTraverseWithPath("DAV:collection") != nullptr);
    return infos;
}

// --- delete ------------------------------------------------------------------------------------

ZV_DAVDelete::Ref ZV_DAVDelete::deleteRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                         const std::string& path) {
    return withMultiStatusReader(makeWithSessionPath<ZV_DAVDelete>(session, ZV_DAVDELETEMethod, path));
}

ZV_DAVDelete::Ref ZV_DAVDelete::deleteRequestWithURL(const qk::URL& url) {
    return withMultiStatusReader(makeWithURL<ZV_DAVDelete>(url, ZV_DAVDELETEMethod));
}

std::vector<std::string> ZV_DAVDelete::dependenciesList() const { return hrefPaths(*this); }
ZV_AYOperationRef ZV_DAVDelete::clone() const { return freshCopy(std::shared_ptr<ZV_DAVDelete>(new ZV_DAVDelete(*this))); }
void ZV_DAVDelete::finalizeOperation() { applyStatusTable(*this, kDeleteTable); }

// --- make path ---------------------------------------------------------------------------------

ZV_DAVMakePath::Ref ZV_DAVMakePath::makePathRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                               const std::string& path) {
    return withMultiStatusReader(makeWithSessionPath<ZV_DAVMakePath>(session, ZV_DAVMKPATHMethod, path));
}

ZV_DAVMakePath::Ref ZV_DAVMakePath::makePathRequestWithURL(const qk::URL& url) {
    return withMultiStatusReader(makeWithURL<ZV_DAVMakePath>(url, ZV_DAVMKPATHMethod));
}

std::vector<std::string> ZV_DAVMakePath::dependenciesList() const { return hrefPaths(*this); }
ZV_AYOperationRef ZV_DAVMakePath::clone() const {
    return freshCopy(std::shared_ptr<ZV_DAVMakePath>(new ZV_DAVMakePath(*this)));
}
void ZV_DAVMakePath::finalizeOperation() { applyStatusTable(*this, kMakePathTable); }

// --- make collection ---------------------------------------------------------------------------

ZV_DAVMakeCollection::Ref ZV_DAVMakeCollection::makeCollectionRequestWithSession(
    const std::shared_ptr<ZV_DAVSession>& session, const std::string& path) {
    return makeWithSessionPath<ZV_DAVMakeCollection>(session, ZV_DAVMKCOLMethod, path);
}

ZV_DAVMakeCollection::Ref ZV_DAVMakeCollection::makeCollectionRequestWithURL(const qk::URL& url) {
    return makeWithURL<ZV_DAVMakeCollection>(url, ZV_DAVMKCOLMethod);
}

ZV_AYOperationRef ZV_DAVMakeCollection::clone() const {
    return freshCopy(std::shared_ptr<ZV_DAVMakeCollection>(new ZV_DAVMakeCollection(*this)));
}
void ZV_DAVMakeCollection::finalizeOperation() { applyStatusTable(*this, kMakeCollectionTable); }

// --- list members ------------------------------------------------------------------------------

ZV_DAVListMembers::Ref ZV_DAVListMembers::listMembersRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                                        const std::string& path, bool showHidden) {
    auto request =
        withPropFind(makeWithSessionPath<ZV_DAVListMembers>(session, ZV_DAVPROPFINDMethod, path), ZV_DAVOneDepth);
    if (request) request->setShowHidden(showHidden);
    return request;
}

ZV_DAVListMembers::Ref ZV_DAVListMembers::listMembersRequestWithURL(const qk::URL& url, bool showHidden) {
    auto request = withPropFind(makeWithURL<ZV_DAVListMembers>(url, ZV_DAVPROPFINDMethod), ZV_DAVOneDepth);
    if (request) request->setShowHidden(showHidden);
    return request;
}

std::optional<qk::Array> ZV_DAVListMembers::members() const {
    auto value = infoForKey(ZV__DAVMembersInfo);
    if (!value || !value->isArray()) return std::nullopt;
    return value->asArray();
}

ZV_AYOperationRef ZV_DAVListMembers::clone() const {
    return freshCopy(std::shared_ptr<ZV_DAVListMembers>(new ZV_DAVListMembers(*this)));
}

void ZV_DAVListMembers::finalizeOperation() {
    if (httpStatusCode() != 207) {
        applyStatusTable(*this, kPropFindTable);
        return;
    }
    // The collection's own entry is the one whose path is no longer than the collection's
    // path with a trailing slash. Both sides are compared unescaped: an escaped name is longer
    // than its href path, which would drop short member names.
    const std::string own = unescapedRequestPath(*this);
    const size_t ownLength = own.size() + ((own.empty() || own.back() != '/') ? 1 : 0);
    qk::Array members;
    if (auto responses = DAVMultiStatusRequest::responses(*this)) {
        members.reserve(responses->size());
        for (const auto& response : *responses) {
            auto properties = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(response);
            auto path = response->hrefPath();
            if (!properties || !path || path->size() <= ownLength) continue;
            if (!_showHidden && ZV_lastPathComponentOfPath(*path).starts_with('.')) continue;
            members.emplace_back(ZV__getInfosFromPoperties(*properties, *path));
        }
    }
    setInfo(qk::Value(std::move(members)), ZV__DAVMembersInfo);
}

// --- resource information ----------------------------------------------------------------------

ZV_DAVGetInfos::Ref ZV_DAVGetInfos::getInfosRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                               const std::string& path) {
    return withPropFind(makeWithSessionPath<ZV_DAVGetInfos>(session, ZV_DAVPROPFINDMethod, path), ZV_DAVZeroDepth);
}

ZV_DAVGetInfos::Ref ZV_DAVGetInfos::getInfosRequestWithURL(const qk::URL& url) {
    return withPropFind(makeWithURL<ZV_DAVGetInfos>(url, ZV_DAVPROPFINDMethod), ZV_DAVZeroDepth);
}

std::optional<qk::Dictionary> ZV_DAVGetInfos::infos() const {
    auto value = infoForKey(ZV__DAVResourceInfosInfo);
    if (!value || !value->isDictionary()) return std::nullopt;
    return value->asDictionary();
}

ZV_AYOperationRef ZV_DAVGetInfos::clone() const {
    return freshCopy(std::shared_ptr<ZV_DAVGetInfos>(new ZV_DAVGetInfos(*this)));
}

void ZV_DAVGetInfos::finalizeOperation() {
    if (httpStatusCode() != 207) {
        applyStatusTable(*this, kPropFindTable);
        return;
    }
    auto responses = DAVMultiStatusRequest::responses(*this);
    if (!responses || responses->size() != 1) {
        setError(ZV_DAVError(ZV_kDAVErrorTransport));
        return;
    }
    auto properties = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(responses->front());
    if (!properties) {
        setError(ZV_DAVError(ZV_kDAVErrorTransport));
        return;
    }
    const std::string path = properties->hrefPath().value_or(unescapedRequestPath(*this));
    setInfo(qk::Value(ZV__getInfosFromPoperties(*properties, path)), ZV__DAVResourceInfosInfo);
}

// --- head --------------------------------------------------------------------------------------

ZV_DAVHead::Ref ZV_DAVHead::headRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                   const std::string& URI) {
    return withGetReader(makeWithSessionPath<ZV_DAVHead>(session, ZV_DAVGETMethod, URI));
}

ZV_DAVHead::Ref ZV_DAVHead::headRequestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session,
                                                       const std::string& path) {
    return headRequestWithSession(session, path);
}

ZV_DAVHead::Ref ZV_DAVHead::headRequestWithURL(const qk::URL& url) {
    return withGetReader(makeWithURL<ZV_DAVHead>(url, ZV_DAVGETMethod));
}

ZV_AYOperationRef ZV_DAVHead::clone() const { return freshCopy(std::shared_ptr<ZV_DAVHead>(new ZV_DAVHead(*this))); }
void ZV_DAVHead::finalizeOperation() { applyStatusTable(*this, kGetTable); }

// --- post --------------------------------------------------------------------------------------

ZV_DAVPost::Ref ZV_DAVPost::postRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                   const std::string& path, qk::DataRef data) {
    return withGetReader(withBody(makeWithSessionPath<ZV_DAVPost>(session, ZV_DAVPOSTMethod, path), std::move(data)));
}

ZV_DAVPost::Ref ZV_DAVPost::postRequestWithURL(const qk::URL& url, qk::DataRef data) {
    return withGetReader(withBody(makeWithURL<ZV_DAVPost>(url, ZV_DAVPOSTMethod), std::move(data)));
}

qk::DataRef ZV_DAVPost::data() {
    auto reader = getReaderOf(*this);
    return reader ? reader->data() : nullptr;
}

ZV_AYOperationRef ZV_DAVPost::clone() const { return freshCopy(std::shared_ptr<ZV_DAVPost>(new ZV_DAVPost(*this))); }
void ZV_DAVPost::finalizeOperation() { applyStatusTable(*this, kPostTable); }

// --- get to file -------------------------------------------------------------------------------

ZV_DAVGetToFile::Ref ZV_DAVGetToFile::getRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                            const std::string& URI, qk::FileDescriptor toFileHandle) {
    return withFileReader(makeWithSessionPath<ZV_DAVGetToFile>(session, ZV_DAVGETMethod, URI), std::move(toFileHandle));
}

ZV_DAVGetToFile::Ref ZV_DAVGetToFile::getRequestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session,
                                                                const std::string& path,
                                                                qk::FileDescriptor toFileHandle) {
    return getRequestWithSession(session, path, std::move(toFileHandle));
}

ZV_DAVGetToFile::Ref ZV_DAVGetToFile::getRequestWithURL(const qk::URL& url, qk::FileDescriptor toFileHandle) {
    return withFileReader(makeWithURL<ZV_DAVGetToFile>(url, ZV_DAVGETMethod), std::move(toFileHandle));
}

ZV__DAVGetToFileReader::Ref ZV_DAVGetToFile::fileReader() const {
    return readerForKey<ZV__DAVGetToFileReader>(ZV__DAVGetReaderInfo);
}

ZV_AYOperationRef ZV_DAVGetToFile::clone() const {
    return freshCopy(std::shared_ptr<ZV_DAVGetToFile>(new ZV_DAVGetToFile(*this)));
}
void ZV_DAVGetToFile::finalizeOperation() { applyStatusTable(*this, kGetTable); }

// --- get ---------------------------------------------------------------------------------------

ZV_DAVGet::Ref ZV_DAVGet::getRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI) {
    return withGetReader(makeWithSessionPath<ZV_DAVGet>(session, ZV_DAVGETMethod, URI));
}

ZV_DAVGet::Ref ZV_DAVGet::getRequestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session,
                                                    const std::string& path) {
    return getRequestWithSession(session, path);
}

ZV_DAVGet::Ref ZV_DAVGet::getRequestWithURL(const qk::URL& url) {
    return withGetReader(makeWithURL<ZV_DAVGet>(url, ZV_DAVGETMethod));
}

qk::DataRef ZV_DAVGet::data() {
    auto reader = getReaderOf(*this);
    return reader ? reader->data() : nullptr;
}

ZV_AYOperationRef ZV_DAVGet::clone() const { return freshCopy(std::shared_ptr<ZV_DAVGet>(new ZV_DAVGet(*this))); }
void ZV_DAVGet::finalizeOperation() { applyStatusTable(*this, kGetTable); }

// --- put ---------------------------------------------------------------------------------------

ZV_DAVPut::Ref ZV_DAVPut::putRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                                qk::DataRef data) {
    return withBody(makeWithSessionPath<ZV_DAVPut>(session, ZV_DAVPUTMethod, path), std::move(data));
}

ZV_DAVPut::Ref ZV_DAVPut::putRequestWithURL(const qk::URL& url, qk::DataRef data) {
    return withBody(makeWithURL<ZV_DAVPut>(url, ZV_DAVPUTMethod), std::move(data));
}

ZV_AYOperationRef ZV_DAVPut::clone() const { return freshCopy(std::shared_ptr<ZV_DAVPut>(new ZV_DAVPut(*this))); }
void ZV_DAVPut::finalizeOperation() { applyStatusTable(*this, kPutTable); }
