// The storage session's resource operations: delete, copy, move, put-from, overlay, unzip,
// make collection and path, and the two batches, with their per-path failures.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuindleKit/AYError.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/ZVErrors.h"
#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVStandardRequests.h"
#include "requests/QDBatchRequests.h"
#include "requests/QDDAVRequests.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

namespace {

// The service's make-path fails on no status by itself, so a whole-request refusal (a file in
// the way, 409) would end without an error the host can read: this one fails the request as
// the standard make-path does (403 11, 404 10, 423 12, 424 13, any other non-success 30) and
// leaves the per-path answers of a multistatus to the post-handler.
class SessionMakePathRequest : public ZV_QDDAVMkpath {
public:
    explicit SessionMakePathRequest(const ZV_QDDAVMkpath& made) : ZV_QDDAVMkpath(made) {}

    ZV_AYOperationRef clone() const override {
        return std::shared_ptr<SessionMakePathRequest>(new SessionMakePathRequest(*this));
    }
    void finalizeOperation() override { ZV_DAVMakePath::finalizeOperation(); }
};

ZV_AYErrorRef partialFailure() { return ZV_AYError::errorWithDomain(ZV_kZVGeneralErrorDomain, 150); }

bool isSuccessStatus(int32_t status) { return status >= 200 && status <= 299; }

// The escaped path an href names: the path after the authority of an absolute URL, else the
// text up to a query or fragment; white space around it is not part of it.
std::string rawPathOfHref(std::string_view href) {
    const std::string text(ZV_trimmedText(href));
    if (const auto url = ZV_URLWithDirtyString(text); url && url->isAbsolute()) return url->rawPath();
    const size_t end = text.find_first_of("?#");
    return end == std::string::npos ? text : text.substr(0, end);
}

// The length of a path's first segment with its leading "/" ("/members" of "/members/bob");
// 0 when the path has a single segment.
size_t firstSegmentLength(const std::string& path) {
    const size_t slash = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    return slash == std::string::npos ? 0 : slash;
}

bool isAtOrBelow(const std::string& path, const std::string& root) {
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

// The collection that holds a path with a leading "/" (one trailing "/" ignored); "/" for a
// path at the top.
std::string parentCollectionOf(const std::string& path) {
    std::string parent = _removeTrailingSlash(path).value_or(std::string());
    _getPathPrefix(parent);
    return parent.empty() ? "/" : parent;
}

// How the hrefs of this session's answers become the caller's paths.
struct CallerPaths {
    // "/prefix/owner" (no trailing "/"); nullopt when paths go out as the caller gave them.
    std::optional<std::string> root;

    static CallerPaths of(const ZV_ZVKovraSession& session) {
        CallerPaths paths;
        if (session._doNormalizePaths()) paths.root = session._kovraPathForURI(std::string());
        return paths;
    }

    // The caller's path of an unescaped service path: the service root taken off ("/" for the
    // root itself). A path outside the root loses its first segment, as a member name.
    std::string ofServicePath(const std::string& servicePath) const {
        if (!root) return servicePath;
        if (!root->empty() && isAtOrBelow(servicePath, *root)) {
            const std::string rest = servicePath.substr(root->size());
            if (rest.empty()) return "/";
            return rest.front() == '/' ? rest : "/" + rest;
        }
        return ZV__removeUserName(servicePath).value_or(servicePath);
    }

    std::optional<std::string> ofURL(const qk::URLRef& url) const {
        if (!url) return std::nullopt;
        const std::string raw = url->rawPath();
        if (raw.empty()) return std::nullopt;
        return ofServicePath(ZV_stringByURLUnquoting(raw));
    }

    // A batch answer names each path without its first segment: the segment comes back from
    // the service path the path was sent as (or lies below), else from the service root.
    std::string ofBatchKey(const std::string& key, const std::vector<std::string>& servicePaths) const {
        for (const auto& servicePath : servicePaths) {
            const size_t cut = firstSegmentLength(servicePath);
            if (cut == 0) continue;
            const std::string below = servicePath.substr(cut);
            if (isAtOrBelow(below, key) || isAtOrBelow(key, below)) return ofServicePath(servicePath.substr(0, cut) + key);
        }
        if (root) {
            const size_t cut = firstSegmentLength(*root);
            if (cut != 0) return ofServicePath(root->substr(0, cut) + key);
        }
        return key;
    }
};

// The service paths of an operation's source and destination (each caller path given a leading
// "/" first when asked), or the transaction that refuses one of them.
struct ServicePathPair {
    std::string source;
    std::string destination;
};

std::optional<ServicePathPair> servicePathPair(ZV_ZVKovraSession& session, const std::string& path,
                                               const std::string& toPath, bool leadingSlashFirst,
                                               ZV_ZVTransactionRef& refusal) {
    const auto source = session._kovraPathForURI(leadingSlashFirst ? ZV__ensureLeadingSlash(path) : path);
    if (!source) {
        refusal = session._refusedPathTransaction(path);
        return std::nullopt;
    }
    const auto destination = session._kovraPathForURI(leadingSlashFirst ? ZV__ensureLeadingSlash(toPath) : toPath);
    if (!destination) {
        refusal = session._refusedPathTransaction(toPath);
        return std::nullopt;
    }
    return ServicePathPair{*source, *destination};
}

// The request's multistatus responses; nullopt without an ended multistatus body.
std::optional<ZV_DAVMultiStatusBodyReader::Responses> responsesOf(const ZV_ZVTransactionRef& transaction) {
    const auto request = transaction ? std::dynamic_pointer_cast<ZV_DAVRequest>(transaction->_request()) : nullptr;
    if (!request) return std::nullopt;
    return DAVMultiStatusRequest::responses(*request);
}

void failWithPerPathResult(const ZV_ZVTransactionRef& transaction, qk::Dictionary result) {
    if (result.empty()) return;
    transaction->_setError(partialFailure());
    transaction->_setResult(qk::Value(std::move(result)));
}

}  // namespace

// --- Operations -----------------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::deleteResourceAtPath(const std::optional<std::string>& path) {
    // A missing path would name the owner's whole area.
    if (!path) return nullptr;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request =
        ZV_QDDAVDelete::deleteRequestWithSession(_sessionData(), *servicePath, _lockTokenForURI(*servicePath));
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_deleteRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::copyResourceAtPath(const std::optional<std::string>& path,
                                                          const std::optional<std::string>& toPath) {
    if (!path || !toPath) return nullptr;
    ZV_ZVTransactionRef refusal;
    const auto paths = servicePathPair(*this, *path, *toPath, false, refusal);
    return paths ? _copySource(paths->source, paths->destination) : refusal;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::moveResourceAtPath(const std::optional<std::string>& path,
                                                          const std::optional<std::string>& toPath) {
    if (!path || !toPath) return nullptr;
    ZV_ZVTransactionRef refusal;
    const auto paths = servicePathPair(*this, *path, *toPath, false, refusal);
    return paths ? _moveSource(paths->source, paths->destination) : refusal;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_copySource(const std::string& source, const std::string& toDestination) {
    const std::string from = ZV__ensureLeadingSlash(source);
    const std::string to = ZV__ensureLeadingSlash(toDestination);
    const auto request = ZV_QDDAVCopy::copyRequestWithSession(_sessionData(), from, to, _lockTokenForURI(to));
    if (!request) return nullptr;
    return _dispatchRequest(request, nullptr, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_moveSource(const std::string& source, const std::string& toDestination) {
    const std::string from = ZV__ensureLeadingSlash(source);
    const std::string to = ZV__ensureLeadingSlash(toDestination);
    const auto request = ZV_QDDAVMove::moveRequestWithSession(_sessionData(), from, to, _lockTokenForURI(from),
                                                              _lockTokenForURI(to));
    if (!request) return nullptr;
    // The source goes as a delete's target does, and its lock with it.
    return _dispatchRequest(request, &ZV_ZVKovraSession::_deleteRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putResourceAtPath(const std::optional<std::string>& path,
                                                         const std::optional<std::string>& toPath) {
    if (!path || !toPath) return nullptr;
    ZV_ZVTransactionRef refusal;
    const auto paths = servicePathPair(*this, *path, *toPath, true, refusal);
    if (!paths) return refusal;
    const auto request = ZV_QDDAVPutFrom::initPutFromWithSession(_sessionData(), paths->source, paths->destination,
                                                                 _lockTokenForURI(paths->source),
                                                                 _lockTokenForURI(paths->destination));
    if (!request) return nullptr;
    return _dispatchRequest(request, nullptr, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::overlayResourceAtPath(const std::optional<std::string>& path,
                                                             const std::optional<std::string>& ontoPath) {
    if (!path || !ontoPath) return nullptr;
    ZV_ZVTransactionRef refusal;
    const auto paths = servicePathPair(*this, *path, *ontoPath, true, refusal);
    if (!paths) return refusal;
    const auto request = ZV_QDOverlayRequest::initWithSession(_sessionData(), paths->source, paths->destination,
                                                              _lockTokenForURI(paths->source),
                                                              _lockTokenForURI(paths->destination));
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_overlayRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::unzipArchiveAtPath(const std::optional<std::string>& path) {
    if (!path) return nullptr;
    const std::string archive = ZV__ensureLeadingSlash(path);
    const std::string parent = parentCollectionOf(archive);
    const auto source = _kovraPathForURI(archive);
    if (!source) return _refusedPathTransaction(path);
    const auto destination = _kovraPathForURI(parent);
    if (!destination) return _refusedPathTransaction(parent);
    const auto request = ZV_QDUnzipRequest::initWithSession(_sessionData(), *source, *destination,
                                                            _lockTokenForURI(*source), _lockTokenForURI(*destination));
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_unzipRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::makeCollectionAtPath(const std::optional<std::string>& path) {
    if (!path) return nullptr;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request =
        ZV_QDDAVMkcol::mkcolRequestWithSession(_sessionData(), *servicePath, _lockTokenForURI(*servicePath));
    if (!request) return nullptr;
    return _dispatchRequest(request, nullptr, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::makeCollectionAtPath(const std::optional<std::string>& path,
                                                            bool includingIntermediateCollections) {
    if (!includingIntermediateCollections) return makeCollectionAtPath(path);
    if (!path) return nullptr;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto made =
        ZV_QDDAVMkpath::mkpathRequestWithSession(_sessionData(), *servicePath, _lockTokenForURI(*servicePath));
    if (!made) return nullptr;
    const auto request = std::make_shared<SessionMakePathRequest>(*made);
    return _dispatchRequest(request, &ZV_ZVKovraSession::_makePathRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_makeCollectionsAtPaths(const std::vector<std::string>& paths) {
    const auto request = ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(_services(), paths);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_makeCollectionsRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_setPropertiesForResourcesAtPaths(const qk::Dictionary& propertiesForPaths) {
    const auto request = ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(_services(), propertiesForPaths);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_setPropertiesRequestPostHandler, false);
}

std::string ZV_ZVKovraSession::_pathFromHref(const std::string& href) {
    const std::string raw = rawPathOfHref(href);
    // A path of one segment is the member's area itself.
    const size_t cut = firstSegmentLength(raw);
    return ZV_stringByURLUnquoting(cut == 0 ? std::string("/") : raw.substr(cut));
}

// --- Post-handlers --------------------------------------------------------------------------

// Also the post-handler of a move, for its source.
void ZV_ZVKovraSession::_deleteRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction) return;
    if (transaction->_receivedSuccessResponse()) {
        // A lock goes with its resource: a token kept for the path would make every later
        // request there carry it, and the server refuse them (412) until it expired.
        if (const auto gone = std::dynamic_pointer_cast<ZV_DAVRequest>(transaction->_request()))
            _removeLockTokenForURI(ZV_stringByURLUnquoting(gone->uri()));
        return;
    }
    const auto request = std::dynamic_pointer_cast<ZV_DAVDelete>(transaction->_request());
    if (!request) return;
    const ZV_AYErrorRef error = request->error();
    if (!error || error->domain() != ZV_DAVErrorDomain) return;
    if (error->code() != 13 && error->code() != ZV_kDAVErrorUnexpectedStatus) return;
    const std::vector<std::string> blocking = request->dependenciesList();
    if (blocking.empty()) return;
    qk::Array list;
    for (const auto& path : blocking) list.emplace_back(path);
    transaction->_setResult(qk::Value(std::move(list)));
}

void ZV_ZVKovraSession::_makePathRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto responses = responsesOf(transaction);
    if (!responses) return;
    for (const auto& response : *responses)
        if (response && !isSuccessStatus(response->statusCode())) {
            transaction->_setError(ZV_AYError::errorWithDomain(ZV_DAVErrorDomain, ZV_kDAVErrorUnexpectedStatus));
            return;
        }
}

namespace {

// The batch's per-path errors keyed by the caller's paths.
void reportBatchErrors(const ZV_ZVKovraSession& session, const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDBatchRequest>(transaction->_request());
    if (!request) return;
    const qk::Dictionary errors = request->_errorsFromResponse();
    const CallerPaths paths = CallerPaths::of(session);
    qk::Dictionary result;
    for (const auto& [key, records] : errors) result.set(paths.ofBatchKey(key, request->servicePaths()), records);
    failWithPerPathResult(transaction, std::move(result));
}

}  // namespace

void ZV_ZVKovraSession::_makeCollectionsRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    reportBatchErrors(*this, transaction);
}

void ZV_ZVKovraSession::_setPropertiesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    reportBatchErrors(*this, transaction);
}

void ZV_ZVKovraSession::_overlayRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto responses = responsesOf(transaction);
    if (!responses) return;
    const CallerPaths paths = CallerPaths::of(*this);
    qk::Dictionary result;
    for (const auto& response : *responses) {
        if (!response) continue;
        const int32_t status = response->statusCode();
        // A failed dependency follows from a failure reported on its own.
        if (isSuccessStatus(status) || status == 424) continue;
        std::optional<std::string> source = paths.ofURL(response->sourceHref());
        const std::optional<std::string> target = paths.ofURL(response->targetHref());
        const std::optional<std::string> key = target ? target : source ? source : paths.ofURL(response->href());
        if (!key) continue;
        if (source && target && target->ends_with('/') && !source->ends_with('/')) *source += "/";
        qk::Dictionary record;
        record.set(ZV_kZVHttpStatusCode, qk::Value::int32(status));
        if (source) record.set(ZV_kZVSourceUri, *source);
        result.set(*key, qk::Value(std::move(record)));
    }
    failWithPerPathResult(transaction, std::move(result));
}

void ZV_ZVKovraSession::_unzipRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto responses = responsesOf(transaction);
    if (!responses) return;
    const CallerPaths paths = CallerPaths::of(*this);
    qk::Dictionary result;
    for (const auto& response : *responses) {
        if (!response) continue;
        const int32_t status = response->statusCode();
        if (status < 1 || isSuccessStatus(status)) continue;
        const auto key = paths.ofURL(response->href());
        if (!key) continue;
        qk::Dictionary record;
        record.set(ZV_kZVHttpStatusCode, qk::Value::int32(status));
        result.set(*key, qk::Value(std::move(record)));
    }
    failWithPerPathResult(transaction, std::move(result));
}
