#include "requests/QDDAVPropertyRequests.h"

#include <set>
#include <string_view>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVSession.h"
#include "dav/DAVXMLNSBag.h"
#include "requests/QDResourceProperties.h"
#include "requests/QDStatusTable.h"
#include "runtime/URLHelpers.h"

const char* const ZV__QDPropFindResults = "_QDPropFindResults";
const char* const ZV_kZVHasUnlistedChildren = "HasUnlistedChildren";
const char* const ZV__QDPropPatchFailedProperties = "_QDPropPatchFailedProperties";
const char* const ZV__QDPropPatchFailedStatuses = "_QDPropPatchFailedStatuses";

namespace {

// A copy for a new launch starts without the results of the last one.
template <class Kind>
ZV_AYOperationRef freshCopy(std::shared_ptr<Kind> copy, std::initializer_list<const char*> resultKeys) {
    for (const char* key : resultKeys) copy->removeInfoForKey(key);
    return copy;
}

// Whether a response is the target collection itself: its path, quoted as the request's own
// URI was, is no longer than that URI with a trailing slash. Both sides are in this library's
// escaping, whatever the server's.
class SelfFilter {
public:
    explicit SelfFilter(const ZV_DAVRequest& request) {
        std::string uri = request.uri();
        if (request.queryString()) uri.resize(uri.size() - request.queryString()->size() - 1);
        _length = uri.size() + ((uri.empty() || uri.back() != '/') ? 1 : 0);
    }
    bool isTarget(const std::string& quotedPath) const { return quotedPath.size() <= _length; }

private:
    size_t _length = 0;
};

std::optional<std::string> servicePathOf(const ZV_DAVMultiStatusResponse& response) {
    return ZV__removeUserName(_pathFromHref(response));
}

bool isSuccess(int32_t status) { return status >= 200 && status < 300; }

}  // namespace

std::optional<std::string> _pathFromHref(const ZV_DAVMultiStatusResponse& response) {
    const auto& href = response.href();
    if (!href) return std::nullopt;
    std::string path = href->path();
    const std::string absolute = href->absoluteString();
    if (!absolute.empty() && absolute.back() == '/' && (path.empty() || path.back() != '/')) path += '/';
    return path;
}

// --- depth-0 property fetch --------------------------------------------------------------------

ZV_QDDAVGetProps::Ref ZV_QDDAVGetProps::getPropsRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                                   const std::string& URI,
                                                                   const std::optional<qk::Array>& properties) {
    auto request = makeWithSessionPath<ZV_QDDAVGetProps>(session, ZV_DAVPROPFINDMethod, URI);
    if (!request) return nullptr;
    DAVMultiStatusRequest::_initReaderWithClass(*request, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    DAVMultiStatusRequest::_initForPropFindWithDepth(*request, ZV_DAVZeroDepth, properties);
    return request;
}

std::optional<qk::Dictionary> ZV_QDDAVGetProps::infos() const {
    auto value = infoForKey(ZV__DAVResourceInfosInfo);
    if (!value || !value->isDictionary()) return std::nullopt;
    return value->asDictionary();
}

ZV_AYOperationRef ZV_QDDAVGetProps::clone() const {
    return freshCopy(std::shared_ptr<ZV_QDDAVGetProps>(new ZV_QDDAVGetProps(*this)), {ZV__DAVResourceInfosInfo});
}

void ZV_QDDAVGetProps::finalizeOperation() {
    if (httpStatusCode() != 207) {
        ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden}, {404, ZV_kDAVErrorNotFound}});
        return;
    }
    const auto responses = DAVMultiStatusRequest::responses(*this);
    if (!responses || responses->size() != 1) {
        setError(ZV_DAVError(ZV_kDAVErrorTransport));
        return;
    }
    auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(responses->front());
    if (!response) return;
    if (auto properties = _getQDProperties(*response, servicePathOf(*response), false))
        setInfo(qk::Value(std::move(*properties)), ZV__DAVResourceInfosInfo);
}

// --- PROPFIND ---------------------------------------------------------------------------------

ZV_QDDAVPropFind::Ref ZV_QDDAVPropFind::propFindWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                            const std::string& depth, const std::string& URI,
                                                            const std::optional<qk::Array>& lookingForProps,
                                                            bool includingParent) {
    auto request = makeWithSessionPath<ZV_QDDAVPropFind>(session, ZV_ZVDAVPROPFINDMethod, URI);
    if (!request) return nullptr;
    request->_includeParent = includingParent;
    request->_initForPropFindWithDepth(depth, lookingForProps);
    return request;
}

std::optional<qk::Value> ZV_QDDAVPropFind::results() const { return infoForKey(ZV__QDPropFindResults); }

ZV_AYOperationRef ZV_QDDAVPropFind::clone() const {
    return freshCopy(std::shared_ptr<ZV_QDDAVPropFind>(new ZV_QDDAVPropFind(*this)), {ZV__QDPropFindResults});
}

void ZV_QDDAVPropFind::finalizeOperation() {
    if (httpStatusCode() != 207) {
        ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden},
                                     {404, ZV_kDAVErrorNotFound},
                                     {409, ZV_kDAVErrorConflict},
                                     {423, ZV_kDAVErrorLocked}});
        return;
    }
    const auto responses = DAVMultiStatusRequest::responses(*this);
    if (!responses || responses->empty()) return;

    // The collections below which the server stopped listing, from the first error that names any.
    std::set<std::string> depthLimited;
    if (auto errors = DAVMultiStatusRequest::errors(*this))
        for (const auto& error : *errors)
            if (const auto& paths = error->depthLimitPaths(); paths && !paths->empty()) {
                depthLimited.insert(paths->begin(), paths->end());
                break;
            }

    const SelfFilter self(*this);
    qk::Dictionary byPath;
    qk::Array inOrder;
    if (!_returnDictionary) inOrder.reserve(responses->size());
    for (const auto& entry : *responses) {
        auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(entry);
        const std::optional<std::string> hrefPath = response ? _pathFromHref(*response) : std::nullopt;
        if (!hrefPath) continue;
        if (!_includeParent && self.isTarget(ZV_stringByURLQuoting(*hrefPath))) continue;
        const std::optional<std::string> path = ZV__removeUserName(hrefPath);
        auto properties = _getQDProperties(*response, path, true);
        if (!properties) continue;
        if (depthLimited.count(*path)) properties->set(ZV_kZVHasUnlistedChildren, true);
        if (_returnDictionary)
            byPath.set(*path, std::move(*properties));
        else
            inOrder.emplace_back(std::move(*properties));
    }
    if (_returnDictionary)
        setInfo(qk::Value(std::move(byPath)), ZV__QDPropFindResults);
    else
        setInfo(qk::Value(std::move(inOrder)), ZV__QDPropFindResults);
}

// --- PROPPATCH --------------------------------------------------------------------------------

ZV_QDDAVPropPatch::Ref ZV_QDDAVPropPatch::propPatchWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                               const std::string& URI,
                                                               const qk::Dictionary& updatingProps,
                                                               const std::optional<std::string>& token,
                                                               const std::optional<std::string>& inNameSpace,
                                                               const std::optional<qk::Dictionary>& withContext) {
    auto request = makeWithSessionPath<ZV_QDDAVPropPatch>(session, ZV_ZVDAVPROPPATCHMethod, URI);
    if (!request || !request->_initForPropPatchUpdatingProps(updatingProps, inNameSpace, withContext)) return nullptr;
    if (token) request->grantRequestWithLockToken(*token);
    return request;
}

qk::Dictionary ZV_QDDAVPropPatch::failedProperties() const {
    auto value = infoForKey(ZV__QDPropPatchFailedProperties);
    return value && value->isDictionary() ? value->asDictionary() : qk::Dictionary();
}

qk::Dictionary ZV_QDDAVPropPatch::failedPropertyStatuses() const {
    auto value = infoForKey(ZV__QDPropPatchFailedStatuses);
    return value && value->isDictionary() ? value->asDictionary() : qk::Dictionary();
}

ZV_AYOperationRef ZV_QDDAVPropPatch::clone() const {
    return freshCopy(std::shared_ptr<ZV_QDDAVPropPatch>(new ZV_QDDAVPropPatch(*this)),
                     {ZV__QDPropPatchFailedProperties, ZV__QDPropPatchFailedStatuses});
}

void ZV_QDDAVPropPatch::finalizeOperation() {
    if (httpStatusCode() != 207) {
        ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden},
                                     {404, ZV_kDAVErrorNotFound},
                                     {409, ZV_kDAVErrorConflict},
                                     {423, ZV_kDAVErrorLocked}});
        return;
    }
    // A 207 says per property whether it was set: one that was not (403, 409, 424 for the others
    // of an atomic update, ...) makes the update a failure, never a success.
    qk::Dictionary names, statuses;
    bool failed = false;
    if (auto responses = DAVMultiStatusRequest::responses(*this))
        for (const auto& entry : *responses) {
            if (entry->statusCode() != 0 && !isSuccess(entry->statusCode())) failed = true;
            auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(entry);
            if (!response) continue;
            for (const auto& [status, group] : response->categorizedProperties()) {
                if (isSuccess(status)) continue;
                for (const auto& [name, value] : group) {
                    auto node = value.objectAs<ZV_DAVXMLNode>();
                    if (!node || name == ZV_DAVXMLTextNodeName) continue;
                    failed = true;
                    const std::string ns = node->namespace_().value_or("");
                    const std::string local = node->localName().value_or(name);
                    qk::Value* list = names.find(ns);
                    if (!list) {
                        names.set(ns, qk::Array());
                        statuses.set(ns, qk::Dictionary());
                        list = names.find(ns);
                    }
                    list->asMutableArray().emplace_back(local);
                    statuses.find(ns)->asMutableDictionary().set(local, status);
                }
            }
        }
    setInfo(qk::Value(std::move(names)), ZV__QDPropPatchFailedProperties);
    setInfo(qk::Value(std::move(statuses)), ZV__QDPropPatchFailedStatuses);
    if (failed) setError(ZV_DAVError(ZV_kDAVErrorMultiStatus));
}

// --- member listing ---------------------------------------------------------------------------

ZV_QDDAVListMembers::Ref ZV_QDDAVListMembers::listMembersRequestWithSession(
    const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI, bool showHidden) {
    auto request = makeWithSessionPath<ZV_QDDAVListMembers>(session, ZV_DAVPROPFINDMethod, URI);
    if (!request) return nullptr;
    DAVMultiStatusRequest::_initReaderWithClass(*request, ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
    qk::Array properties;
    for (const auto& name : ZV_DAVSession::ZV__commonProperties()) properties.emplace_back(name);
    DAVMultiStatusRequest::_initForPropFindWithDepth(*request, ZV_DAVOneDepth, properties);
    request->setShowHidden(showHidden);
    return request;
}

ZV_AYOperationRef ZV_QDDAVListMembers::clone() const {
    return freshCopy(std::shared_ptr<ZV_QDDAVListMembers>(new ZV_QDDAVListMembers(*this)), {ZV__DAVMembersInfo});
}

void ZV_QDDAVListMembers::finalizeOperation() {
    if (httpStatusCode() != 207) {
        ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden}, {404, ZV_kDAVErrorNotFound}});
        return;
    }
    const SelfFilter self(*this);
    qk::Array members;
    if (auto responses = DAVMultiStatusRequest::responses(*this)) {
        members.reserve(responses->size());
        for (const auto& entry : *responses) {
            auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(entry);
            const std::optional<std::string> hrefPath = response ? _pathFromHref(*response) : std::nullopt;
            if (!hrefPath) continue;
            const std::string quoted = ZV_stringByURLQuoting(*hrefPath);
            if (self.isTarget(quoted)) continue;
            if (!showHidden() && ZV_lastPathComponentOfPath(quoted).starts_with('.')) continue;
            if (auto properties = _getQDProperties(*response, ZV__removeUserName(hrefPath), false))
                members.emplace_back(std::move(*properties));
        }
    }
    setInfo(qk::Value(std::move(members)), ZV__DAVMembersInfo);
}
