// The storage session core: creation, settings, the four WebDAV sessions, service paths and
// the dispatch every operation goes through. The credential check and the locks live in
// ZVKovraSessionCredentialCheck.cpp and ZVKovraSessionLocks.cpp.
//
// Locks: _sessionsLock may be held while _stateLock is taken (never the other way round);
// _stateLock is held only to read or write the plain fields, never while the credentials, the
// configuration or a WebDAV session are asked anything.
#include "QuindleKit/ZVKovraSession.h"

#include <cctype>
#include <functional>

#include "dav/DAVSession.h"
#include "dav/DAVXMLNSBag.h"
#include "platform/Format.h"
#include "platform/http/HTTPURL.h"
#include "requests/KovraSessionServices.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVConfig.h"
#include "runtime/ZVUtilities.h"
#include "storage/KovraSessionPaths.h"
#include "storage/KovraSessionRefusal.h"

const char* const ZV_kZVPxappsTrustGroup = "PXAPPS";

// The lists live for the process: requests on worker threads may read them while it exits.
const std::vector<std::string>& ZV__extendedAttributes() {
    static const auto* list = new std::vector<std::string>{"DAV:getlastmodified", "DAV:getcontentlength",
                                                           "DAV:getcontenttype",  "DAV:lockdiscovery",
                                                           "DAV:resourcetype",    "DAV:displayname"};
    return *list;
}
const std::vector<std::string>& ZV__aclAttributes() {
    static const auto* list = new std::vector<std::string>{ZV_DAVXMLGetACLWithInheritanceNodeName};
    return *list;
}
const std::vector<std::string>& ZV__gpsAttributes() {
    static const auto* list = new std::vector<std::string>{ZV_DAVXMLGPSNode};
    return *list;
}
const std::vector<std::string>& ZV__basicAttributes() {
    static const auto* list = new std::vector<std::string>{"DAV:getlastmodified", "DAV:getcontentlength"};
    return *list;
}

namespace {

bool isHTTPS(const std::optional<std::string>& scheme) {
    return scheme && qk::http::equalsIgnoringCase(*scheme, "https");
}

bool isWebScheme(const std::optional<std::string>& scheme) {
    return scheme && (qk::http::equalsIgnoringCase(*scheme, "http") || isHTTPS(scheme));
}

// A host name or address literal that can stand in a URL's authority as it is.
bool isUsableHost(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '@') return false;
    }
    return true;
}

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The storage host's session for the credentials, or nullptr when the endpoint cannot be
// used. A nil host gives a session without an endpoint (the caller points it at the
// configuration).
std::shared_ptr<ZV_DAVSession> makeStorageSession(const ZV_ZVCredentialRef& credentials,
                                                  const std::optional<std::string>& clientID,
                                                  const std::optional<std::string>& host, int32_t port,
                                                  const std::optional<std::string>& scheme) {
    std::shared_ptr<ZV_DAVSession> session;
    if (!host) {
        session = ZV_DAVSession::sessionWithScheme(std::nullopt, std::nullopt, 0);
    } else {
        if (!isUsableHost(*host) || !isWebScheme(scheme) || port < 0 || port > 65535) return nullptr;
        std::string lowerScheme = *scheme;
        for (char& c : lowerScheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Port 0 stands for "none named" (a storage URL without a port): the scheme's own.
        if (port == 0) port = static_cast<int32_t>(ZV_classicPortForScheme(lowerScheme));
        session = ZV_DAVSession::sessionWithScheme(lowerScheme, *host, port);
    }
    if (!session) return nullptr;
    std::optional<std::string> username = credentials->name();
    // A secondary user signs in to the storage host as "name@owner".
    if (username && credentials->_isSecondaryUser()) {
        if (auto owner = credentials->owner(); owner && !owner->empty())
            username = qk::format("%@@%@", *username, *owner);
    }
    session->setUsername(username, credentials->password());
    session->setUserAgent(credentials->_userAgent());
    session->_setClientID(clientID);
    return session;
}

// A service host's session (index, reporting, mobile publish) from its configuration URL;
// nullptr when the URL names no scheme or host. These hosts know the plain name.
std::shared_ptr<ZV_DAVSession> makeServiceSession(const ZV_ZVCredentialRef& credentials, const qk::URLRef& url,
                                                  const std::optional<std::string>& clientID) {
    if (!url || url->scheme().empty() || !isUsableHost(url->host())) return nullptr;
    auto session = ZV_DAVSession::sessionWithScheme(url->scheme(), url->host(), ZV__portOfServiceURL(*url));
    if (!session) return nullptr;
    session->setUsername(credentials->name(), credentials->password());
    session->setUserAgent(credentials->_userAgent());
    if (clientID) session->_setClientID(clientID);
    return session;
}

}  // namespace

// --- Creation ---------------------------------------------------------------------------------

ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_initWithCredentials(ZV_ZVCredentialRef credentials,
                                                               const std::optional<std::string>& owner,
                                                               const std::optional<std::string>& host, int32_t port,
                                                               const std::optional<std::string>& scheme) {
    if (!credentials) return nullptr;
    auto session = std::make_shared<ZV_ZVKovraSession>(Token{});
    session->_credentialsRef = credentials;
    session->_ownerValue = owner;
    session->_clientIDValue = session->_defaultClientID();
    if (!host) {
        session->_secure.store(isHTTPS(scheme));
    } else {
        auto storage = makeStorageSession(credentials, session->_clientIDValue, host, port, scheme);
        if (!storage) return nullptr;
        session->_sessionDataRef = std::move(storage);
    }
    return session;
}

namespace {
struct DiskEndpoint {
    std::optional<std::string> host;
    int32_t port = 0;
    std::optional<std::string> scheme;
};

DiskEndpoint diskEndpointOf(const ZV_ZVCredentialRef& credentials) {
    DiskEndpoint endpoint;
    if (!credentials) return endpoint;
    auto url = credentials->_diskURL();
    if (!url) return endpoint;
    endpoint.host = nonEmpty(url->host());
    endpoint.scheme = nonEmpty(url->scheme());
    endpoint.port = url->port() ? static_cast<int32_t>(*url->port()) : 0;
    return endpoint;
}
}  // namespace

ZV_ZVKovraSession::Ref ZV_ZVKovraSession::initWithCredentials(ZV_ZVCredentialRef credentials,
                                                              const std::optional<std::string>& andOwner) {
    auto endpoint = diskEndpointOf(credentials);
    return _initWithCredentials(std::move(credentials), andOwner, endpoint.host, endpoint.port, endpoint.scheme);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::initWithCredentials(ZV_ZVCredentialRef credentials) {
    return initWithCredentials(std::move(credentials), std::nullopt);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::initWithAccount(ZV_ZVCredentialRef account) {
    return initWithCredentials(std::move(account), std::nullopt);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_initWithAccount(ZV_ZVCredentialRef account,
                                                           const std::optional<std::string>& host, int32_t port,
                                                           const std::optional<std::string>& scheme) {
    return _initWithCredentials(std::move(account), std::nullopt, host, port, scheme);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::kovraSessionWithCredentials(ZV_ZVCredentialRef credentials) {
    return initWithCredentials(std::move(credentials), std::nullopt);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::kovraSessionWithAccount(ZV_ZVCredentialRef account) {
    return initWithCredentials(std::move(account), std::nullopt);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::kovraSessionWithCredentials(ZV_ZVCredentialRef credentials,
                                                                      const std::optional<std::string>& andOwner) {
    return initWithCredentials(std::move(credentials), andOwner);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_kovraSessionWithAccount(ZV_ZVCredentialRef account,
                                                                   const std::optional<std::string>& host,
                                                                   int32_t port,
                                                                   const std::optional<std::string>& scheme) {
    return _initWithCredentials(std::move(account), std::nullopt, host, port, scheme);
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_kovraSessionWithCredentials(ZV_ZVCredentialRef credentials,
                                                                       const std::optional<std::string>& owner,
                                                                       const std::optional<std::string>& host,
                                                                       int32_t port,
                                                                       const std::optional<std::string>& scheme) {
    return _initWithCredentials(std::move(credentials), owner, host, port, scheme);
}

ZV_ZVKovraSession::ZV_ZVKovraSession(Token) {}
ZV_ZVKovraSession::~ZV_ZVKovraSession() = default;

// --- Accessors and settings -------------------------------------------------------------------

ZV_ZVCredentialRef ZV_ZVKovraSession::credentials() const {
    std::lock_guard guard(_stateLock);
    return _credentialsRef;
}

std::optional<std::string> ZV_ZVKovraSession::owner() const {
    ZV_ZVCredentialRef credentials;
    {
        std::lock_guard guard(_stateLock);
        if (_ownerValue) return _ownerValue;
        credentials = _credentialsRef;
    }
    if (!credentials) return std::nullopt;
    // A secondary user works on its owner's disk; its own (managed) name names no area.
    if (credentials->_isSecondaryUser())
        if (auto owner = credentials->owner(); owner && !owner->empty()) return owner;
    return credentials->managedName();
}

std::shared_ptr<ZV_ZVTransactionDelegate> ZV_ZVKovraSession::transactionDelegate() const {
    std::lock_guard guard(_stateLock);
    return _hostDelegate.lock();
}

void ZV_ZVKovraSession::setTransactionDelegate(std::weak_ptr<ZV_ZVTransactionDelegate> delegate) {
    std::lock_guard guard(_stateLock);
    _hostDelegate = std::move(delegate);
}

void ZV_ZVKovraSession::setIsSynchronous(bool synchronous) { _synchronousFlag.store(synchronous); }

qk::ObjectRef ZV_ZVKovraSession::_commentStore() const {
    std::lock_guard guard(_stateLock);
    return _commentStoreRef;
}

std::optional<std::string> ZV_ZVKovraSession::_clientID() const {
    std::lock_guard guard(_stateLock);
    return _clientIDValue;
}

void ZV_ZVKovraSession::_setClientID(const std::optional<std::string>& clientID) {
    const std::optional<std::string> value = clientID ? clientID : std::optional<std::string>(_defaultClientID());
    // Under the sessions lock, so that a session made meanwhile either reads the new value or
    // is set here.
    std::lock_guard sessions(_sessionsLock);
    {
        std::lock_guard guard(_stateLock);
        _clientIDValue = value;
    }
    if (_sessionDataRef) _sessionDataRef->_setClientID(value);
    if (_indexSessionRef) _indexSessionRef->_setClientID(value);
}

std::string ZV_ZVKovraSession::_defaultClientID() const {
    auto credentials = this->credentials();
    // A part that is missing (no source identifier on this machine, no application identifier,
    // name or owner) counts as the empty text, so the id stays stable for the same inputs.
    std::string sourceID = ZV_ZVUtilities::_sourceId().value_or("");
    std::string applicationID, name, owner;
    if (credentials) {
        applicationID = credentials->applicationID().value_or("");
        name = credentials->name().value_or("");
        owner = credentials->owner().value_or("");
    }
    return sha1Hash(qk::format("%@%@%@%@", sourceID, applicationID, name, owner));
}

void ZV_ZVKovraSession::_setOwner(const std::optional<std::string>& owner) {
    std::lock_guard guard(_stateLock);
    _ownerValue = owner;
}

void ZV_ZVKovraSession::_setCredentials(ZV_ZVCredentialRef credentials) {
    std::lock_guard guard(_stateLock);
    if (_credentialsRef == credentials) return;
    _credentialsRef = std::move(credentials);
}

void ZV_ZVKovraSession::_setSessionData(std::shared_ptr<ZV_DAVSession> session) {
    std::lock_guard guard(_sessionsLock);
    if (_sessionDataRef != session) _sessionDataRef = std::move(session);
}

void ZV_ZVKovraSession::_setIndexSession(std::shared_ptr<ZV_DAVSession> session) {
    std::lock_guard guard(_sessionsLock);
    if (_indexSessionRef != session) _indexSessionRef = std::move(session);
}

void ZV_ZVKovraSession::_setReportingSession(std::shared_ptr<ZV_DAVSession> session) {
    std::lock_guard guard(_sessionsLock);
    if (_reportingSessionRef != session) _reportingSessionRef = std::move(session);
}

void ZV_ZVKovraSession::_setMobilePublishConfigSession(std::shared_ptr<ZV_DAVSession> session) {
    std::lock_guard guard(_sessionsLock);
    if (_mpConfigSessionRef != session) _mpConfigSessionRef = std::move(session);
}

std::optional<std::string> ZV_ZVKovraSession::_sourceID() const { return ZV_ZVUtilities::_sourceId(); }

// --- Settings of the storage session ----------------------------------------------------------

void ZV_ZVKovraSession::_setUserAgent(const std::string& userAgent) {
    if (auto session = _sessionData()) session->setUserAgent(userAgent);
}

uint32_t ZV_ZVKovraSession::_readTimeOut() {
    auto session = _sessionData();
    return session ? session->readTimeOut() : 0;
}

void ZV_ZVKovraSession::_setReadTimeOut(uint32_t seconds) {
    if (auto session = _sessionData()) session->setReadTimeOut(seconds);
}

std::optional<std::string> ZV_ZVKovraSession::_contentType() {
    auto session = _sessionData();
    return session ? session->_contentType() : std::nullopt;
}

void ZV_ZVKovraSession::_setContentType(const std::optional<std::string>& contentType) {
    if (auto session = _sessionData()) session->_setContentType(contentType);
}

bool ZV_ZVKovraSession::_useBasicAuth() {
    auto session = _sessionData();
    return session && session->_useBasicAuth();
}

void ZV_ZVKovraSession::_setUseBasicAuth(bool use) {
    if (auto session = _sessionData()) session->_setUseBasicAuth(use);
}

void ZV_ZVKovraSession::_setTrustHeaderValue(const std::optional<std::string>& value) {
    auto session = _sessionData();
    if (!session) return;
    std::lock_guard guard(_sessionsLock);  // against the test-and-set of _setAddTrustHeader
    session->_setTrustHeaderValue(value);
}

bool ZV_ZVKovraSession::_addTrustHeader() {
    auto session = _sessionData();
    return session && session->_trustHeaderValue().has_value();
}

void ZV_ZVKovraSession::_setAddTrustHeader(bool add) {
    auto session = _sessionData();
    if (!session) return;
    std::lock_guard guard(_sessionsLock);
    if (!add)
        session->_setTrustHeaderValue(std::nullopt);
    else if (!session->_trustHeaderValue())
        session->_setTrustHeaderValue(std::string(ZV_kZVPxappsTrustGroup));
}

// --- The WebDAV sessions ----------------------------------------------------------------------

std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_sessionData() {
    // Made once: threads that ask together wait here and all get the one session.
    std::lock_guard guard(_sessionsLock);
    if (_sessionDataRef) return _sessionDataRef;
    ZV_ZVCredentialRef credentials;
    std::optional<std::string> clientID;
    {
        std::lock_guard fields(_stateLock);
        credentials = _credentialsRef;
        clientID = _clientIDValue;
    }
    if (!credentials) return nullptr;
    const bool secure = _secure.load();
    auto config = ZV_ZVConfig::sharedInstance();
    // The cached values only: a fetch of the configuration is not made here.
    qk::URLRef url = secure ? config->_cachedSecureKovraURL() : config->_cachedKovraURL();
    std::shared_ptr<ZV_DAVSession> session;
    if (url && !url->host().empty())
        session = makeStorageSession(credentials, clientID, url->host(), ZV__portOfServiceURL(*url), nonEmpty(url->scheme()));
    if (!session) {
        // No usable endpoint yet: the session asks the configuration on its first request.
        const std::optional<std::string> none;
        session = makeStorageSession(credentials, clientID, none, 0, none);
        if (session) session->setConfigURLSelector(std::string(secure ? "_secureKovraURL" : "_kovraURL"));
    }
    _sessionDataRef = session;
    return session;
}

namespace {
// What a service session is made from, read under the session's field lock.
struct SessionInputs {
    ZV_ZVCredentialRef credentials;
    std::optional<std::string> clientID;
};

// A service session, made once. Its URL is read before the lock is taken (reading it may
// fetch the configuration), the session made under it.
std::shared_ptr<ZV_DAVSession> serviceSessionOnce(std::mutex& sessionsLock, std::shared_ptr<ZV_DAVSession>& field,
                                                  qk::URLRef (ZV_ZVConfig::*urlAccessor)(),
                                                  const std::function<SessionInputs()>& inputs) {
    {
        std::lock_guard guard(sessionsLock);
        if (field) return field;
    }
    qk::URLRef url = (ZV_ZVConfig::sharedInstance().get()->*urlAccessor)();
    std::lock_guard guard(sessionsLock);
    if (field) return field;
    SessionInputs in = inputs();
    if (!in.credentials) return nullptr;
    field = makeServiceSession(in.credentials, url, in.clientID);
    return field;
}
}  // namespace

std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_indexSession() {
    return serviceSessionOnce(_sessionsLock, _indexSessionRef, &ZV_ZVConfig::_indexingURL, [this] {
        std::lock_guard guard(_stateLock);
        return SessionInputs{_credentialsRef, _clientIDValue};
    });
}

std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_reportingSession() {
    // The reporting host is told no client id.
    return serviceSessionOnce(_sessionsLock, _reportingSessionRef, &ZV_ZVConfig::_reportingURL, [this] {
        std::lock_guard guard(_stateLock);
        return SessionInputs{_credentialsRef, std::nullopt};
    });
}

std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_mobilePublishConfigSession() {
    return serviceSessionOnce(_sessionsLock, _mpConfigSessionRef, &ZV_ZVConfig::_mobilePublishConfigURL, [this] {
        std::lock_guard guard(_stateLock);
        return SessionInputs{_credentialsRef, _clientIDValue};
    });
}

// --- Service paths ----------------------------------------------------------------------------

std::optional<std::string> ZV_ZVKovraSession::_kovraPathForURI(const std::optional<std::string>& path) const {
    if (!_normalize.load()) {
        // Passed on as given, but never one that could climb out of the area.
        if (!path || ZV_KovraSessionPathRule::refusalForPath(*path)) return std::nullopt;
        return path;
    }
    auto credentials = this->credentials();
    std::optional<std::string> prefix = credentials ? credentials->_applicationPrefix() : std::nullopt;
    return ZV_KovraSessionPathRule::servicePath(prefix, owner(), path);
}

// --- Dispatch ---------------------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::_transactionForRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                                              PostHandler withPostHandler, qk::Value andNotes,
                                                              bool requiringResult, bool checkingCredentials) {
    if (!request) return nullptr;
    const std::weak_ptr<ZV_ZVTransactionDelegate> delegate = transactionDelegate();
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(request, isSynchronous(), delegate);
    if (!transaction) return nullptr;
    // The transaction keeps this session alive as the handlers' target, so `this` stays valid.
    if (checkingCredentials)
        transaction->_setPreHandler([this](const ZV_ZVTransactionRef& t) { _checkPreAuth(t); }, selfRef());
    if (withPostHandler)
        transaction->_setPostHandler([this, withPostHandler](const ZV_ZVTransactionRef& t) { (this->*withPostHandler)(t); },
                                     selfRef());
    if (requiringResult) transaction->_setResultRequired(true);
    if (!andNotes.isNull()) transaction->_setNotes(std::move(andNotes));
    if (_autoDispatch.load()) transaction->_dispatch();
    return transaction;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                                        PostHandler withPostHandler, qk::Value andNotes,
                                                        bool requiringResult) {
    return _transactionForRequest(request, withPostHandler, std::move(andNotes), requiringResult, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequestWithoutCheck(const std::shared_ptr<ZV_AYOperation>& request,
                                                                    PostHandler withPostHandler,
                                                                    bool requiringResult) {
    return _transactionForRequest(request, withPostHandler, qk::Value(), requiringResult, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                                        PostHandler withPostHandler, bool requiringResult) {
    return _dispatchRequest(request, withPostHandler, qk::Value(), requiringResult);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                                        bool requiringResult) {
    return _dispatchRequest(request, nullptr, qk::Value(), requiringResult);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_failedTransactionWithRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                                                     const ZV_AYErrorRef& error) {
    auto failure = error ? error : ZV_AYError::errorWithDomain(ZV_kZVGeneralErrorDomain, 100);
    // Without a request there would be nothing to hold the error, and the transaction would
    // read as a success: an operation that sends nothing carries it instead.
    ZV_AYOperationRef carrier = request ? request : ZV_KovraSessionRefusal::refusalWithError(failure);
    const std::weak_ptr<ZV_ZVTransactionDelegate> delegate = transactionDelegate();
    const bool synchronous = isSynchronous();
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(carrier, synchronous, delegate);
    if (!transaction) return nullptr;
    transaction->_setError(failure);
    transaction->_setTransactionFinished(true);
    if (!synchronous && !delegate.expired()) transaction->_scheduleDelegateCallback();
    transaction->_logFailure();
    return transaction;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_refusedPathTransaction(const std::optional<std::string>& path) {
    std::optional<std::string> reason;
    if (!path) {
        if (!_normalize.load()) reason = "no path was given";
    } else {
        reason = ZV_KovraSessionPathRule::refusalForPath(*path);
    }
    if (!reason && _normalize.load()) reason = ZV_KovraSessionPathRule::refusalForOwner(owner());
    if (!reason) reason = "it has no service path";
    auto error = ZV_KovraSessionRefusal::refusedPathError(path, *reason);
    return _failedTransactionWithRequest(ZV_KovraSessionRefusal::refusalWithError(error), error);
}

std::string ZV_ZVKovraSession::description() const {
    ZV_ZVCredentialRef credentials = this->credentials();
    std::optional<std::string> name = credentials ? credentials->name() : std::nullopt;
    return qk::format("<ZVKovraSession name=%@ owner=%@ synchronous=%d secure=%d>",
                      ZV_KovraSessionPathRule::printable(name.value_or("")),
                      ZV_KovraSessionPathRule::printable(owner().value_or("")), isSynchronous() ? 1 : 0,
                      _secure.load() ? 1 : 0);
}
