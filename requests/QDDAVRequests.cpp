// The service's request kinds that act on resources and locks: lock, unlock, delete, MKCOL,
// make-path, move, copy, head, put-from, unzip and overlay (GET, PUT and create are in
// QDDAVTransferRequests.cpp).
#include "requests/QDDAVRequests.h"

#include <cctype>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVSession.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/http/HTTPMessage.h"
#include "requests/QDDAVDataReader.h"
#include "requests/QDStatusTable.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVConfig.h"

namespace {

// The statuses most kinds that change a resource fail on.
constexpr ZV_QDStatusTable kChangeTable{{403, ZV_kDAVErrorForbidden},
                                        {404, ZV_kDAVErrorNotFound},
                                        {409, ZV_kDAVErrorConflict},
                                        {423, ZV_kDAVErrorLocked}};

void applyChangeTable(ZV_DAVRequest& request) { ZV__applyStatusTable(request, kChangeTable); }

// The same with 207 (a multistatus where a plain success was wanted) as "any other status".
void applyChangeTableWithMultiStatus(ZV_DAVRequest& request) {
    ZV__applyStatusTable(request, {{207, ZV_kDAVErrorUnexpectedStatus},
                                   {403, ZV_kDAVErrorForbidden},
                                   {404, ZV_kDAVErrorNotFound},
                                   {409, ZV_kDAVErrorConflict},
                                   {423, ZV_kDAVErrorLocked}});
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones as "%XX" (upper-case hex), so that neither "+" nor "^"
// (the separators of the property header) nor anything unfit for a header survives in clear.
std::string percentEncoded(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80 && isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The multistatus reader the service's multi-resource methods answer with.
template <class Kind>
std::shared_ptr<Kind> withMultiStatusReader(std::shared_ptr<Kind> request) {
    if (request) DAVMultiStatusRequest::_initReaderWithClass(*request, ZV_DAVMakeResponse<ZV_DAVMultiStatusResponse>);
    return request;
}

// The kinds with one optional token: nullptr when the token cannot be sent.
template <class Kind>
std::shared_ptr<Kind> grantedOrNull(std::shared_ptr<Kind> request, const std::optional<std::string>& token) {
    if (request && !ZV__grantRequestWithLockTokens(*request, token)) return nullptr;
    return request;
}

}  // namespace

// --- Header values -----------------------------------------------------------------------------

std::string ZV__destinationURLForPath(const ZV_DAVSession& session, const std::string& path) {
    std::optional<std::string> scheme = session.scheme();
    std::optional<std::string> host = session.host();
    int64_t port = session.port();
    if (!host || host->empty()) {
        // A session without an endpoint of its own stands for the storage host.
        auto url = ZV_ZVConfig::sharedInstance()->_secureKovraURL();
        scheme = url ? std::optional<std::string>(url->scheme()) : std::nullopt;
        host = url ? url->host() : std::string();
        port = url ? url->port().value_or(0) : 0;
    }
    const std::string schemeText = lowercased(scheme && !scheme->empty() ? *scheme : std::string(ZV_DAVHTTPScheme));
    std::string text = schemeText + "://";
    // IPv6 literals are kept without their brackets; a URL needs them.
    text += host->find(':') != std::string::npos ? "[" + *host + "]" : *host;
    if (port != 0 && port != ZV_classicPortForScheme(schemeText)) text += ":" + std::to_string(port);
    text += ZV_stringByURLQuoting(path);
    return text;
}

std::optional<std::string> ZV__resourcePropertyHeaderValue(const qk::Dictionary& properties) {
    std::string value;
    bool any = false;
    for (const auto& [key, entry] : properties) {
        const std::string* text = entry.stringIf();
        if (!text) continue;
        if (any) value += "^";
        value += percentEncoded(key) + "+" + percentEncoded(*text);
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

bool ZV__grantRequestWithLockTokens(ZV_DAVRequest& request, const std::optional<std::string>& first,
                                    const std::optional<std::string>& second) {
    if (first && second) {
        // The two-token form has no blank between the lists; the check is the engine's.
        if (!qk::HTTPMessage::isSafeFieldValue(*first) || !qk::HTTPMessage::isSafeFieldValue(*second)) {
            qk::logf("%@: a lock token holding CR, LF or NUL is not sent", request.description());
            return false;
        }
        request.setHeader(ZV_DAVIfHeader, qk::format("(<%@>)(<%@>)", *first, *second));
        return true;
    }
    if (first) return request.grantRequestWithLockToken(*first);
    if (second) return request.grantRequestWithLockToken(*second);
    return true;
}

// --- LOCK --------------------------------------------------------------------------------------

ZV_QDDAVLock::ZV_QDDAVLock(Private, const ZV_DAVLock& made, double duration)
    : ZV_DAVLock(made), _lockDuration(duration) {
    setHeader(ZV_DAVTimeoutHeader, qk::format("Second-%1.f", duration));
}

// The standard creators build the message and readers; the request is carried over into this
// class with them, so the lock body and its readers stay defined in one place.
ZV_QDDAVLock::Ref ZV_QDDAVLock::_carryOver(const ZV_DAVLock::Ref& made, double duration) {
    if (!made) return nullptr;
    return std::make_shared<ZV_QDDAVLock>(Private{}, *made, duration);
}

ZV_QDDAVLock::Ref ZV_QDDAVLock::lockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                       const std::string& URI, double duration,
                                                       const std::optional<std::string>& owner) {
    return _carryOver(ZV_DAVLock::lockRequestWithSession(session, URI, owner), duration);
}

ZV_QDDAVLock::Ref ZV_QDDAVLock::relockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                         const std::string& URI, const std::string& lockToken,
                                                         double duration) {
    auto request = _carryOver(ZV_DAVLock::relockRequestWithSession(session, URI, lockToken), duration);
    if (!request) return nullptr;
    auto reader = ZV__QDDAVDataReader::reader();
    request->addResponseBodyReader(reader);
    request->setInfo(qk::Value(qk::ObjectRef(reader)), ZV__ZVDAVDataReaderInfo);
    return request;
}

ZV_AYOperationRef ZV_QDDAVLock::clone() const { return std::shared_ptr<ZV_QDDAVLock>(new ZV_QDDAVLock(*this)); }

// --- UNLOCK ------------------------------------------------------------------------------------

ZV_QDDAVUnlock::Ref ZV_QDDAVUnlock::unlockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                             const std::string& URI, const std::string& lockToken) {
    auto made = ZV_DAVUnlock::unlockRequestWithSession(session, URI, lockToken);
    if (!made) return nullptr;
    return std::make_shared<ZV_QDDAVUnlock>(Private{}, *made);
}

ZV_AYOperationRef ZV_QDDAVUnlock::clone() const {
    return std::shared_ptr<ZV_QDDAVUnlock>(new ZV_QDDAVUnlock(*this));
}
void ZV_QDDAVUnlock::finalizeOperation() { applyChangeTable(*this); }

// --- DELETE ------------------------------------------------------------------------------------

ZV_QDDAVDelete::Ref ZV_QDDAVDelete::deleteRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                             const std::string& URI,
                                                             const std::optional<std::string>& token) {
    return grantedOrNull(withMultiStatusReader(makeWithSessionPath<ZV_QDDAVDelete>(session, ZV_DAVDELETEMethod, URI)),
                         token);
}

ZV_AYOperationRef ZV_QDDAVDelete::clone() const {
    return std::shared_ptr<ZV_QDDAVDelete>(new ZV_QDDAVDelete(*this));
}
void ZV_QDDAVDelete::finalizeOperation() { applyChangeTableWithMultiStatus(*this); }

// --- MKCOL -------------------------------------------------------------------------------------

ZV_QDDAVMkcol::Ref ZV_QDDAVMkcol::mkcolRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                          const std::string& URI,
                                                          const std::optional<std::string>& token) {
    return grantedOrNull(makeWithSessionPath<ZV_QDDAVMkcol>(session, ZV_DAVMKCOLMethod, URI), token);
}

ZV_AYOperationRef ZV_QDDAVMkcol::clone() const { return std::shared_ptr<ZV_QDDAVMkcol>(new ZV_QDDAVMkcol(*this)); }
void ZV_QDDAVMkcol::finalizeOperation() { applyChangeTable(*this); }

// --- QDMKPATH ----------------------------------------------------------------------------------

ZV_QDDAVMkpath::Ref ZV_QDDAVMkpath::mkpathRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                             const std::string& URI,
                                                             const std::optional<std::string>& token) {
    auto request = grantedOrNull(
        withMultiStatusReader(makeWithSessionPath<ZV_QDDAVMkpath>(session, ZV_DAVMKPATHMethod, URI)), token);
    if (request) request->setDoIncludeMethodHeader(true);
    return request;
}

ZV_AYOperationRef ZV_QDDAVMkpath::clone() const {
    return std::shared_ptr<ZV_QDDAVMkpath>(new ZV_QDDAVMkpath(*this));
}

// --- MOVE and COPY -----------------------------------------------------------------------------

ZV_QDDAVMove::Ref ZV_QDDAVMove::moveRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                       const std::string& sourceURI,
                                                       const std::optional<std::string>& destinationURI,
                                                       const std::optional<std::string>& sourceToken,
                                                       const std::optional<std::string>& destinationToken) {
    if (!destinationURI) return nullptr;
    auto request = makeWithSessionPath<ZV_QDDAVMove>(session, ZV_DAVMOVEMethod, sourceURI);
    if (!request || !ZV__grantRequestWithLockTokens(*request, sourceToken, destinationToken)) return nullptr;
    request->setHeader(ZV_ZVDestinationHeader, ZV__destinationURLForPath(*session, *destinationURI));
    return request;
}

ZV_AYOperationRef ZV_QDDAVMove::clone() const { return std::shared_ptr<ZV_QDDAVMove>(new ZV_QDDAVMove(*this)); }
void ZV_QDDAVMove::finalizeOperation() { applyChangeTableWithMultiStatus(*this); }

ZV_QDDAVCopy::Ref ZV_QDDAVCopy::copyRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                       const std::string& sourceURI,
                                                       const std::optional<std::string>& destinationURI,
                                                       const std::optional<std::string>& token) {
    if (!destinationURI) return nullptr;
    auto request = grantedOrNull(makeWithSessionPath<ZV_QDDAVCopy>(session, ZV_DAVCOPYMethod, sourceURI), token);
    if (!request) return nullptr;
    request->setHeader(ZV_ZVDestinationHeader, ZV__destinationURLForPath(*session, *destinationURI));
    return request;
}

ZV_AYOperationRef ZV_QDDAVCopy::clone() const { return std::shared_ptr<ZV_QDDAVCopy>(new ZV_QDDAVCopy(*this)); }
void ZV_QDDAVCopy::finalizeOperation() { applyChangeTableWithMultiStatus(*this); }

// --- HEAD --------------------------------------------------------------------------------------

ZV_QDDAVHead::Ref ZV_QDDAVHead::headRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                       const std::string& URI) {
    return makeWithSessionPath<ZV_QDDAVHead>(session, ZV_DAVHEADMethod, URI);
}

ZV_AYOperationRef ZV_QDDAVHead::clone() const { return std::shared_ptr<ZV_QDDAVHead>(new ZV_QDDAVHead(*this)); }

void ZV_QDDAVHead::finalizeOperation() {
    ZV__applyStatusTable(*this,
                         {{304, ZV_kDAVErrorNotModified}, {403, ZV_kDAVErrorForbidden}, {404, ZV_kDAVErrorNotFound}});
}

// --- QDPUTFROM ---------------------------------------------------------------------------------

ZV_QDDAVPutFrom::Ref ZV_QDDAVPutFrom::initPutFromWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                             const std::string& sourceURI,
                                                             const std::string& destinationURI,
                                                             const std::optional<std::string>& sourceToken,
                                                             const std::optional<std::string>& destinationToken) {
    auto request = makeWithSessionPath<ZV_QDDAVPutFrom>(session, ZV_ZVPutFromMethod, destinationURI);
    if (!request || !ZV__grantRequestWithLockTokens(*request, sourceToken, destinationToken)) return nullptr;
    request->setHeader(ZV_ZVXSourceHrefHeader, ZV_stringByURLQuoting(sourceURI));
    request->setDoIncludeMethodHeader(true);
    return request;
}

ZV_AYOperationRef ZV_QDDAVPutFrom::clone() const {
    return std::shared_ptr<ZV_QDDAVPutFrom>(new ZV_QDDAVPutFrom(*this));
}
void ZV_QDDAVPutFrom::finalizeOperation() { applyChangeTable(*this); }

// --- QDUNZIP and QDOVERLAY ---------------------------------------------------------------------

ZV_QDUnzipRequest::Ref ZV_QDUnzipRequest::initWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                          const std::string& sourceURI,
                                                          const std::string& destinationURI,
                                                          const std::optional<std::string>& sourceToken,
                                                          const std::optional<std::string>& destinationToken) {
    auto request = withMultiStatusReader(makeWithSessionPath<ZV_QDUnzipRequest>(session, ZV_ZVUnzipMethod, sourceURI));
    if (!request || !ZV__grantRequestWithLockTokens(*request, sourceToken, destinationToken)) return nullptr;
    request->setHeader(ZV_ZVDestinationHeader, ZV_stringByURLQuoting(destinationURI));
    request->setHeader(ZV_ZVXUnzipApplyMetaHeader, std::string("T"));
    request->setDoIncludeMethodHeader(true);
    return request;
}

ZV_AYOperationRef ZV_QDUnzipRequest::clone() const {
    return std::shared_ptr<ZV_QDUnzipRequest>(new ZV_QDUnzipRequest(*this));
}

ZV_QDOverlayRequest::Ref ZV_QDOverlayRequest::initWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                              const std::string& sourceURI,
                                                              const std::optional<std::string>& destinationURI,
                                                              const std::optional<std::string>& sourceToken,
                                                              const std::optional<std::string>& destinationToken) {
    if (!destinationURI) return nullptr;
    auto request =
        withMultiStatusReader(makeWithSessionPath<ZV_QDOverlayRequest>(session, ZV_ZVOverlayMethod, sourceURI));
    if (!request || !ZV__grantRequestWithLockTokens(*request, sourceToken, destinationToken)) return nullptr;
    request->setHeader(ZV_ZVXTargetHrefHeader, ZV_stringByURLQuoting(*destinationURI));
    request->setDoIncludeMethodHeader(true);
    return request;
}

ZV_AYOperationRef ZV_QDOverlayRequest::clone() const {
    return std::shared_ptr<ZV_QDOverlayRequest>(new ZV_QDOverlayRequest(*this));
}
