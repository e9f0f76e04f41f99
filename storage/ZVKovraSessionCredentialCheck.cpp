// The credential check of the storage session: before the first request goes out, one HEAD
// of the owner's Documents/ tells whether the member's credentials open the owner's area; when
// they are refused, the owner's Public/ is tried as the public user, and on success that
// session becomes the storage session. The index host gets a check of its own, without the
// fallback. Each check runs under its own lock, so that many transactions starting together
// send one probe.
#include "QuindleKit/ZVKovraSession.h"

#include <mutex>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "platform/Log.h"
#include "QuindleKit/ZVTransaction.h"
#include "QuindleKit/AYError.h"

namespace {

constexpr const char* kPublicUsername = "public";

// An empty password opens nothing: it counts as none, so no probe goes out for it.
bool hasPassword(const ZV_ZVCredentialRef& credentials) {
    if (!credentials) return false;
    const auto password = credentials->password();
    return password && !password->empty();
}

bool signsInAsPublic(const std::shared_ptr<ZV_DAVSession>& session) {
    return session && session->username() == kPublicUsername;
}

// The code of an ended probe's error; 0 when the error leaves the answer to the status.
int32_t codeForProbeError(const ZV_AYError& error) {
    const std::string& domain = error.domain();
    if (domain == ZV_DAVErrorDomain) {
        switch (error.code()) {
            case ZV_kDAVErrorProxyAuthenticationFailed: return 109;
            case ZV_kDAVErrorRedirectionRefused: return 152;
            case ZV_kDAVErrorTransport: return 110;
            default: return 0;
        }
    }
    // The same network set as a transaction's error type, kept in one place.
    if ((domain == ZV_AYPOSIXErrorDomain || domain == ZV_AYNetDBErrorDomain) && ZV__errorTypeForError(error) == 103)
        return 103;
    return 0;
}

int32_t codeForProbeStatus(int32_t status) {
    if (status >= 200 && status <= 299) return 1;
    if (status >= 300 && status <= 399) return 101;
    // A missing Documents/ still proves that the credentials were taken.
    if (status >= 400 && status <= 499) return status == 404 ? 1 : 101;
    return status >= 500 ? 108 : 100;
}

}  // namespace

int32_t ZV_ZVKovraSession::_validateCredentialsWithPath(const std::string& path,
                                                         const std::shared_ptr<ZV_DAVSession>& andDAVSession) {
    if (!andDAVSession) return 100;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return 100;
    auto request = ZV_DAVRequest::requestWithSession(andDAVSession, ZV_DAVHEADMethod, *servicePath);
    if (!request) return 100;
    request->dispatch();

    int32_t code = 0;
    if (auto error = request->error()) code = codeForProbeError(*error);
    if (code == 0) code = codeForProbeStatus(static_cast<int32_t>(request->httpStatusCode()));
    if (code != 1)
        qk::logf("ZVKovraSession: the credential check of %@ as %@ answered %d (status %u)", *servicePath,
                 andDAVSession->username().value_or("(none)"), code, request->httpStatusCode());
    return code;
}

int32_t ZV_ZVKovraSession::_validateSessionCredentials() {
    int32_t code = 100;
    const auto creds = credentials();
    auto storage = _sessionData();
    if (hasPassword(creds) && storage && !signsInAsPublic(storage))
        code = _validateCredentialsWithPath("/Documents/", storage);

    if (code == 101) {
        // Refused on the owner's area: the service opens the owner's public area to the
        // member's password under the public user name.
        auto publicSession = ZV_DAVSession::sessionWithScheme(storage->scheme(), storage->host(), storage->port());
        if (!publicSession) return 101;  // not done: the next transaction tries again
        publicSession->setUsername(kPublicUsername, creds->password());
        publicSession->setUserAgent(creds->_userAgent());
        if (_validateCredentialsWithPath("/Public/", publicSession) == 1 && publicSession->hasCredentials()) {
            code = 1;
            _setSessionData(publicSession);
            qk::logf("ZVKovraSession: %@ works on the public area of %@", creds->name().value_or("(none)"),
                     owner().value_or("(none)"));
        }
    }
    _setIsChecked(true);
    return code;
}

int32_t ZV_ZVKovraSession::_validateIndexingCredentials() {
    int32_t code = 100;
    if (hasPassword(credentials()) && !signsInAsPublic(_sessionData()))
        code = _validateCredentialsWithPath("/Documents/", _indexSession());
    _setIsIndexingAuthChecked(true);
    return code;
}

void ZV_ZVKovraSession::_checkPreAuth(const ZV_ZVTransactionRef&) {
    if (!_doCheckPreAuth() || !hasPassword(credentials())) return;
    if (!isSynchronous() && _contentType()) return;
    std::lock_guard lock(_authLock());
    if (!_isChecked()) _validateSessionCredentials();
}

void ZV_ZVKovraSession::_checkIndexingPreAuth(const ZV_ZVTransactionRef&) {
    if (!_doCheckPreAuth() || !hasPassword(credentials())) return;
    if (!isSynchronous() && _contentType()) return;
    std::lock_guard lock(_indexingAuthLock());
    if (!_isIndexingAuthChecked()) _validateIndexingCredentials();
}

int32_t ZV_ZVKovraSession::validateAccess() {
    std::lock_guard lock(_authLock());
    return _validateSessionCredentials();
}

bool ZV_ZVKovraSession::_hasPublicUsername() { return signsInAsPublic(_sessionData()); }
