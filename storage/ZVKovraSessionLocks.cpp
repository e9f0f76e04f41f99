// The storage session's locks and the process-wide cache of the tokens they obtained.
#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVLock.h"
#include "dav/DAVSession.h"
#include "dav/DAVStandardRequests.h"
#include "platform/http/HTTPMessage.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDResourceProperties.h"
#include "QuindleKit/AYError.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "runtime/URLHelpers.h"
#include "storage/ZVLockTokenCache.h"

namespace {

const char* const kIfMatchHeader = "If-Match";

ZV_LockTokenCache& cache() { return ZV_LockTokenCache::shared(); }

// The service path a request was made for: its URI with the escapes undone.
std::string servicePathOf(const ZV_DAVRequest& request) { return ZV_stringByURLUnquoting(request.uri()); }

}  // namespace

ZV_ThreadSafeMutableDictionary& ZV_ZVKovraSession::_recentLockTokens() { return cache().dictionary(); }

// --- The cache ----------------------------------------------------------------------------

std::string ZV_ZVKovraSession::_lockIdentifierForURI(const std::string& uri) const {
    const ZV_ZVCredentialRef creds = credentials();
    return ZV_LockTokenCache::keyForPath(creds ? creds->name() : std::nullopt, creds ? creds->owner() : std::nullopt,
                                         uri);
}

void ZV_ZVKovraSession::_setLockToken(const std::optional<std::string>& token, const std::optional<std::string>& forURI,
                                      double withDuration) {
    if (!token || !forURI) return;
    cache().storeToken(_lockIdentifierForURI(*forURI), *token, withDuration);
}

void ZV_ZVKovraSession::_removeLockTokenForURI(const std::optional<std::string>& uri) {
    if (!uri) return;
    cache().removeToken(_lockIdentifierForURI(*uri));
}

std::optional<std::string> ZV_ZVKovraSession::_lockTokenForURI(const std::optional<std::string>& uri,
                                                               bool orForParent) const {
    if (!uri) return std::nullopt;
    return cache().tokenForKey(_lockIdentifierForURI(*uri), orForParent);
}

std::optional<std::string> ZV_ZVKovraSession::_lockTokenForURI(const std::optional<std::string>& uri) const {
    return _lockTokenForURI(uri, true);
}

std::optional<std::string> ZV_ZVKovraSession::_queryServerForLockToken(const std::string& uri) {
    qk::Array properties;
    for (const auto& name : ZV__extendedAttributes()) properties.emplace_back(name);
    const auto request = ZV_QDDAVGetProps::getPropsRequestWithSession(_sessionData(), uri, properties);
    if (!request) return std::nullopt;
    request->dispatch();
    const auto infos = request->infos();
    if (!infos) return std::nullopt;
    const std::string* token = infos->stringFor(ZV_DAVLockTokenInfo);
    if (!token || token->empty()) return std::nullopt;
    return *token;
}

// --- Lock operations ----------------------------------------------------------------------

// No owner, no entity tag. A named empty value rather than temporaries made from std::nullopt,
// which GCC 12 wrongly reports as read uninitialised once the calls are inlined.
const std::optional<std::string> kNoText;

ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>& path) {
    return _lockResourceAtPathWithETag(path, defaultLockDuration(), kNoText, kNoText);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>& path,
                                                          const std::string& withETag) {
    return _lockResourceAtPathWithETag(path, defaultLockDuration(), kNoText, withETag);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>& path, double withDuration) {
    return _lockResourceAtPathWithETag(path, withDuration, kNoText, kNoText);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>& path, double withDuration,
                                                          const std::string& andETag) {
    return _lockResourceAtPathWithETag(path, withDuration, kNoText, andETag);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_lockResourceAtPath(const std::optional<std::string>& path, double withDuration,
                                                           const std::optional<std::string>& andOwner) {
    if (const auto session = _sessionData()) session->setLockOwner(andOwner);
    return lockResourceAtPath(path, withDuration);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::relockResourceAtPath(const std::optional<std::string>& path) {
    return _relockOrUnlock(path, defaultLockDuration());
}

ZV_ZVTransactionRef ZV_ZVKovraSession::relockResourceAtPath(const std::optional<std::string>& path,
                                                            double withDuration) {
    return _relockOrUnlock(path, withDuration);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_relockResourceAtPath(const std::optional<std::string>& path,
                                                             double withDuration,
                                                             const std::optional<std::string>& andOwner) {
    if (const auto session = _sessionData()) session->setLockOwner(andOwner);
    return relockResourceAtPath(path, withDuration);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::unlockResourceAtPath(const std::optional<std::string>& path) {
    return _relockOrUnlock(path, std::nullopt);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_lockResourceAtPathWithETag(const std::optional<std::string>& path,
                                                                   double duration,
                                                                   const std::optional<std::string>& owner,
                                                                   const std::optional<std::string>& eTag) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    // A tag that would end its header cannot be sent.
    if (eTag && !qk::HTTPMessage::isSafeFieldValue(*eTag)) return nullptr;
    const auto request = ZV_QDDAVLock::lockRequestWithSession(_sessionData(), *servicePath, duration, owner);
    if (!request) return nullptr;
    if (eTag) request->setHeader(kIfMatchHeader, *eTag);
    return _dispatchRequest(request, &ZV_ZVKovraSession::_lockRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_relockOrUnlock(const std::optional<std::string>& path,
                                                       std::optional<double> relockDuration) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto session = _sessionData();
    if (!session) return nullptr;

    std::optional<std::string> token = _lockTokenForURI(*servicePath, false);
    if (!token) token = _queryServerForLockToken(*servicePath);

    // Without a token the request is made only to stand for the call in the failed
    // transaction; it is never sent.
    const std::string tokenText = token.value_or(std::string());
    std::shared_ptr<ZV_DAVRequest> request;
    if (relockDuration)
        request = ZV_QDDAVLock::relockRequestWithSession(session, *servicePath, tokenText, *relockDuration);
    else
        request = ZV_QDDAVUnlock::unlockRequestWithSession(session, *servicePath, tokenText);
    if (!request) return nullptr;

    if (!token)
        return _failedTransactionWithRequest(request, ZV_AYError::errorWithDomain(ZV_kZVGeneralErrorDomain, 100));
    return _dispatchRequest(
        request,
        relockDuration ? &ZV_ZVKovraSession::_lockRequestPostHandler : &ZV_ZVKovraSession::_unlockRequestPostHandler,
        false);
}

// --- Post-handlers ------------------------------------------------------------------------

void ZV_ZVKovraSession::_lockRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction) return;
    const auto request = std::dynamic_pointer_cast<ZV_DAVLock>(transaction->_request());
    if (!request) return;
    const ZV_AYErrorRef error = request->error();
    if (!error) {
        if (!transaction->_receivedSuccessResponse()) return;
        const std::optional<std::string> token = request->lockToken();
        const double timeout = request->lockTimeout();
        qk::Dictionary result;
        if (token) result.set(ZV_kZVLockToken, *token);
        result.set(ZV_kZVLockTimeout, timeout);
        transaction->_setResult(qk::Value(std::move(result)));
        // An infinite lock (0), or one whose time-out is not given in seconds (-1), holds
        // until it is unlocked: without its token, the host's own writes below it would be
        // refused.
        if (token) _setLockToken(token, servicePathOf(*request), timeout > 0 ? timeout : ZV_LockTokenCache::kNoExpiry);
        return;
    }
    if (error->domain() == ZV_DAVErrorDomain && error->code() == 13) {
        const auto list = request->dependenciesList();
        if (!list) return;
        qk::Array blocking;
        for (const auto& path : *list) blocking.emplace_back(path);
        transaction->_setResult(qk::Value(std::move(blocking)));
    }
}

void ZV_ZVKovraSession::_unlockRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_DAVRequest>(transaction->_request());
    if (!request || request->error()) return;
    _removeLockTokenForURI(servicePathOf(*request));
}
