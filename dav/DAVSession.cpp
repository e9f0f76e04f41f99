/*
 * Holds a WebDAV session's settings, credentials and run-time counters so that several threads can
 * use them at once, with getters handing out copies taken under a lock. A challenge made from a
 * refused response is kept in an auth store, by default the naive one, which puts the answer on
 * later messages bound for the same place. The session also acts as the group of its operations:
 * it grants a start while its worker count is below a cap, and an ending operation lowers the
 * count and wakes those waiting. Settings, counters and store calls each have their own lock,
 * while the redirect limit, worker cap and proxy settings are process-wide.
 */
#include "dav/DAVSession.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "async/AYOperation.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/ProxySettings.h"
#include "platform/Secret.h"
#include "platform/http/HTTPURL.h"
#include "runtime/QDBase64.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

namespace {

const char* const kLockOwnerInfo = "_DAVLockOwnerInfo";
const char* const kDefaultUserAgent = "Tovik2Orv/0.1";
// Both the starting size and the floor: the adaptive buffer is not halved once it is down to this.
constexpr int32_t kInitialBufferSize = 1024;

// The class-wide values, set up once and never destroyed.
struct ClassValues {
    // Atomics, so that these two limits can be read and changed from any thread without taking a
    // lock.
    std::atomic<int32_t> maxRedirections{3};
    std::atomic<uint32_t> maxWorkerThreadPerSession{5};
    std::mutex proxiesMutex;
    // Empty means "not read yet", which differs from a dictionary without entries; guarded by
    // proxiesMutex.
    std::optional<qk::Dictionary> proxiesConf;
};

// The language runs a local static's initialiser once even when threads race here. Leaking the
// object keeps it usable by threads still running while the process destroys its other statics.
ClassValues& classValues() {
    static ClassValues* values = new ClassValues;
    return *values;
}

// Host names are case-insensitive, so "Example.com" and "example.com" have to count as one host.
bool sameHost(std::string_view a, std::string_view b) { return qk::http::equalsIgnoringCase(a, b); }

}  // namespace

// --- Challenges ------------------------------------------------------------------------------

std::shared_ptr<ZV__DAVTotalChallenge> ZV__DAVTotalChallenge::challengeWithResponse(
    const qk::HTTPMessageRef& badAuthResponse, const std::string& username, const std::string& password) {
    // Answers null for a missing response, an unreadable or invalid challenge, and a proxy's
    // challenge. A challenge object made here therefore holds a valid, non-proxy authentication.
    if (!badAuthResponse) return nullptr;
    auto auth = qk::HTTPAuthentication::createFromResponse(*badAuthResponse);
    if (!auth || !auth->isValid() || auth->isProxy()) return nullptr;
    auto challenge = std::make_shared<ZV__DAVTotalChallenge>();
    challenge->_badAuthResponse = badAuthResponse;
    challenge->_username = username;
    challenge->_password = password;
    challenge->_auth = std::move(auth);
    return challenge;
}

ZV__DAVTotalChallenge::~ZV__DAVTotalChallenge() {
    // Overwrites the password before its memory is released, so that the text does not linger in
    // freed memory.
    qk::wipe(_password);
}

void ZV__DAVTotalChallenge::addAuthHeaderToMessage(qk::HTTPMessage& message) {
    // The same _auth object serves each message, which is what lets Digest nonce counts continue
    // from one to the next; a fresh one per message would lose them.
    if (_auth) _auth->applyCredentials(message, _username, _password);
}

bool ZV__DAVTotalChallenge::_didIssueAuthorization(const std::string& value) const {
    return _auth && _auth->didIssue(value);
}

std::string ZV__DAVTotalChallenge::description() const {
    return qk::format("<DAVTotalChallenge %p user %s %@>", this, _username.c_str(),
                      _auth ? _auth->description() : std::string("(null)"));
}

void ZV__DAVBasicChallenge::addAuthHeaderToMessage(qk::HTTPMessage& message) {
    message.setHeaderField("Proxy-Authorization", _authString);
}

// --- The naive store ---------------------------------------------------------------------------

void ZV__DAVNaiveAuthStore::clearAuthChallengeForSession(ZV_DAVSession&) {
    std::lock_guard lock(_mutex);
    // _basePort keeps its old value, which has no effect: matching() gives up as soon as the host
    // or scheme is empty.
    _baseHost.reset();
    _baseScheme.reset();
    _authChallenge.reset();
}

void ZV__DAVNaiveAuthStore::session(ZV_DAVSession&, const ZV_DAVChallengeRef& storeAuthChallenge,
                                    const qk::URL& forURL) {
    // The four fields change under one lock, so a reader cannot pair the new challenge with the
    // previous host. The earlier challenge is replaced, as the store holds one at a time.
    std::lock_guard lock(_mutex);
    _baseHost = forURL.host();
    _baseScheme = forURL.scheme();
    // Records 0 when the URL names no port; matching() applies the same rule to the message's URL,
    // so the two numbers compare like with like.
    _basePort = forURL.port() ? *forURL.port() : 0;
    _authChallenge = storeAuthChallenge;
}

// Takes no lock itself: the caller must already hold _mutex, which is not recursive, so locking
// again here would deadlock. A message whose URL cannot be parsed gets no challenge.
ZV_DAVChallengeRef ZV__DAVNaiveAuthStore::matching(const qk::HTTPMessage& message) const {
    if (!_authChallenge || !_baseHost || !_baseScheme) return nullptr;
    auto url = qk::URL::URLWithString(message.url());
    if (!url) return nullptr;
    int32_t port = url->port() ? *url->port() : 0;
    if (!sameHost(url->host(), *_baseHost) || url->scheme() != *_baseScheme || port != _basePort) return nullptr;
    return _authChallenge;
}

bool ZV__DAVNaiveAuthStore::session(ZV_DAVSession&, qk::HTTPMessage& addAuthHeaderToMessage) {
    ZV_DAVChallengeRef challenge;
    {
        // The lock covers just the lookup. The copied shared pointer keeps the challenge alive if
        // another thread clears or replaces it before the header is added.
        std::lock_guard lock(_mutex);
        challenge = matching(addAuthHeaderToMessage);
    }
    if (!challenge) return false;
    challenge->addAuthHeaderToMessage(addAuthHeaderToMessage);
    return true;
}

bool ZV__DAVNaiveAuthStore::hasCredentialsForSession(ZV_DAVSession&) {
    std::lock_guard lock(_mutex);
    return _baseHost.has_value();
}

ZV_DAVChallengeRef ZV__DAVNaiveAuthStore::_challengeForMessage(ZV_DAVSession&, const qk::HTTPMessage& message) {
    std::lock_guard lock(_mutex);
    return matching(message);
}

std::optional<std::string> ZV__DAVNaiveAuthStore::baseHost() const {
    std::lock_guard lock(_mutex);
    return _baseHost;
}

std::optional<std::string> ZV__DAVNaiveAuthStore::baseScheme() const {
    std::lock_guard lock(_mutex);
    return _baseScheme;
}

int32_t ZV__DAVNaiveAuthStore::basePort() const {
    std::lock_guard lock(_mutex);
    return _basePort;
}

ZV_DAVChallengeRef ZV__DAVNaiveAuthStore::authChallenge() const {
    std::lock_guard lock(_mutex);
    return _authChallenge;
}

// --- Creation ------------------------------------------------------------------------------------

ZV_DAVSession::ZV_DAVSession(Token)
    : _userAgent(kDefaultUserAgent), _simpleAuthStore(std::make_shared<ZV__DAVNaiveAuthStore>()) {
    // A negative time-out becomes 0 here; cast straight to unsigned, -1 would turn into
    // 4294967295.
    int32_t timeout = ZV_ZVUtilities::_timeout();
    _readTimeOut.store(timeout > 0 ? static_cast<uint32_t>(timeout) : 0);
    _bufferSize = kInitialBufferSize;
}

ZV_DAVSession::~ZV_DAVSession() {
    qk::wipe(_password);
    // The Basic value is wiped as well as the password because base64 is reversible and would
    // reveal it.
    qk::wipe(_basicAuthStrValue);
}

ZV_DAVSession::Ref ZV_DAVSession::initWithScheme(const std::optional<std::string>& scheme,
                                                 const std::optional<std::string>& host, int32_t port) {
    // The object must belong to a shared_ptr from the start, since selfRef() relies on
    // shared_from_this().
    auto session = std::make_shared<ZV_DAVSession>(Token{});
    session->setScheme(scheme, host, port);
    return session;
}

ZV_DAVSession::Ref ZV_DAVSession::initWithURL(const qk::URL* url) {
    if (!url) return initWithScheme(std::nullopt, std::nullopt, 0);
    std::optional<std::string> scheme, host;
    if (!url->scheme().empty()) scheme = url->scheme();
    if (!url->host().empty()) host = url->host();
    int32_t port = url->port() ? *url->port() : static_cast<int32_t>(ZV_classicPortForScheme(url->scheme()));
    return initWithScheme(scheme, host, port);
}

ZV_DAVSession::Ref ZV_DAVSession::sessionWithURL(const qk::URL* url) {
    // Stricter than initWithURL(): an incomplete URL yields null instead of a session with an
    // empty endpoint.
    if (!url || url->scheme().empty() || url->host().empty()) return nullptr;
    if (!url->port() && ZV_classicPortForScheme(url->scheme()) == 0) return nullptr;
    return initWithURL(url);
}

void ZV_DAVSession::setScheme(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                              int32_t port) {
    std::lock_guard lock(_settingsMutex);
    // The endpoint is set as a whole or not at all. One missing part clears the other fields too,
    // so code that finds a scheme and host can count on a non-zero port.
    if (!scheme || !host || port == 0) {
        _scheme.reset();
        _host.reset();
        _addressValue.reset();
        _port = 0;
        return;
    }
    _scheme = scheme;
    _host = host;
    _addressValue = ZV_AYAddress::addressWithString(*host);
    _port = port;
}

// --- Settings --------------------------------------------------------------------------------------

std::optional<std::string> ZV_DAVSession::scheme() const {
    std::lock_guard lock(_settingsMutex);
    return _scheme;
}

std::optional<std::string> ZV_DAVSession::host() const {
    std::lock_guard lock(_settingsMutex);
    return _host;
}

int32_t ZV_DAVSession::port() const {
    std::lock_guard lock(_settingsMutex);
    return _port;
}

ZV_AYAddress::Ref ZV_DAVSession::_address() const {
    std::lock_guard lock(_settingsMutex);
    return _addressValue;
}

std::optional<std::string> ZV_DAVSession::username() const {
    std::lock_guard lock(_settingsMutex);
    return _username;
}

std::optional<std::string> ZV_DAVSession::password() const {
    std::lock_guard lock(_settingsMutex);
    return _password;
}

void ZV_DAVSession::setUsername(const std::optional<std::string>& username,
                                const std::optional<std::string>& andPassword) {
    // Stays empty unless both name and password are given, so that storing it below also drops an
    // earlier Basic value. It is prepared before the lock is taken, which keeps the encoding out
    // of the locked section.
    std::optional<std::string> basic;
    if (username && andPassword) {
        char plain[500];
        std::snprintf(plain, sizeof plain, "%s:%s", username->c_str(), andPassword->c_str());
        size_t length = std::strlen(plain);
        // Base64 turns every started group of 3 bytes into 4 characters, and 1 more is for the
        // terminating NUL. For "bob:pw", length 6 gives 4 * (8 / 3) + 1 = 9.
        std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
        if (ZV_EncodeAsBase64(plain, encoded.data()) == 1 && encoded[0] != '\0') {
            // Cuts the buffer at the NUL, which would otherwise end up inside the header value: 9
            // becomes 8, and the result is "Basic Ym9iOnB3".
            encoded.resize(std::strlen(encoded.c_str()));
            basic = "Basic " + encoded;
        }
        // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is
        // not read again.
        OPENSSL_cleanse(plain, sizeof plain);
        qk::wipe(encoded);
    }
    std::lock_guard lock(_settingsMutex);
    _username = username;
    // The old text is wiped before the assignment, which could otherwise free its buffer with the
    // password still in it.
    qk::wipe(_password);
    _password = andPassword;
    qk::wipe(_basicAuthStrValue);
    _basicAuthStrValue = std::move(basic);
}

std::optional<std::string> ZV_DAVSession::_basicAuthStr() const {
    std::lock_guard lock(_settingsMutex);
    return _basicAuthStrValue;
}

std::string ZV_DAVSession::userAgent() const {
    std::lock_guard lock(_settingsMutex);
    return _userAgent;
}

void ZV_DAVSession::setUserAgent(const std::string& userAgent) {
    std::lock_guard lock(_settingsMutex);
    _userAgent = userAgent;
}

void ZV_DAVSession::setDelegate(std::weak_ptr<ZV_DAVSessionDelegate> delegate) {
    std::lock_guard lock(_settingsMutex);
    _delegate = std::move(delegate);
}

std::shared_ptr<ZV_DAVSessionDelegate> ZV_DAVSession::delegate() const {
    std::lock_guard lock(_settingsMutex);
    // The strong reference keeps the delegate alive while the caller uses it; null means that none
    // was set or that it is gone.
    return _delegate.lock();
}

std::optional<std::string> ZV_DAVSession::configURLSelector() const {
    std::lock_guard lock(_settingsMutex);
    return _configURLSelector;
}

void ZV_DAVSession::setConfigURLSelector(const std::optional<std::string>& selector) {
    std::lock_guard lock(_settingsMutex);
    _configURLSelector = selector;
}

std::optional<std::string> ZV_DAVSession::_clientID() const {
    std::lock_guard lock(_settingsMutex);
    return _clientIDValue;
}

void ZV_DAVSession::_setClientID(const std::optional<std::string>& clientID) {
    std::lock_guard lock(_settingsMutex);
    _clientIDValue = clientID;
}

std::optional<std::string> ZV_DAVSession::_contentType() const {
    std::lock_guard lock(_settingsMutex);
    return _contentTypeValue;
}

void ZV_DAVSession::_setContentType(const std::optional<std::string>& contentType) {
    std::lock_guard lock(_settingsMutex);
    _contentTypeValue = contentType;
}

std::optional<std::string> ZV_DAVSession::_trustHeaderValue() const {
    std::lock_guard lock(_settingsMutex);
    return _trustHeader;
}

void ZV_DAVSession::_setTrustHeaderValue(const std::optional<std::string>& value) {
    std::lock_guard lock(_settingsMutex);
    _trustHeader = value;
}

std::optional<qk::Value> ZV_DAVSession::infoForKey(std::string_view key) const {
    std::lock_guard lock(_settingsMutex);
    if (!_privateInfos) return std::nullopt;
    const qk::Value* value = _privateInfos->find(key);
    if (!value) return std::nullopt;
    // Returns a copy, because a pointer into the dictionary could dangle once the lock is released
    // and another thread calls setInfo().
    return *value;
}

void ZV_DAVSession::setInfo(const std::optional<qk::Value>& value, const std::string& forKey) {
    std::lock_guard lock(_settingsMutex);
    // No value means removal, and removing from a dictionary that was never created does nothing.
    // The dictionary is made on the first real store.
    if (!value) {
        if (_privateInfos) _privateInfos->remove(forKey);
        return;
    }
    if (!_privateInfos) _privateInfos.emplace();
    _privateInfos->set(forKey, *value);
}

std::optional<std::string> ZV_DAVSession::lockOwner() const {
    auto value = infoForKey(kLockOwnerInfo);
    // The info dictionary takes values of other types under this key too, so one that is not a
    // string counts as no owner.
    if (!value || !value->stringIf()) return std::nullopt;
    return *value->stringIf();
}

void ZV_DAVSession::setLockOwner(const std::optional<std::string>& owner) {
    if (owner)
        setInfo(qk::Value(*owner), kLockOwnerInfo);
    else
        setInfo(std::nullopt, kLockOwnerInfo);
}

int32_t ZV_DAVSession::workerThreadsCount() const {
    std::lock_guard lock(_sessionLock);
    return _numWorkerThread;
}

int32_t ZV_DAVSession::bufferSize() const {
    std::lock_guard lock(_sessionLock);
    return _bufferSize;
}

// --- Authentication store ------------------------------------------------------------------------

void ZV_DAVSession::setAuthStore(std::weak_ptr<DAVAuthStore> store) {
    std::lock_guard lock(_settingsMutex);
    // A null or already expired store selects the default one. The flag remembers that choice, so
    // authStore() does not try to lock a pointer that was never set.
    _hasCustomStore = !store.expired();
    _authStore = _hasCustomStore ? std::move(store) : std::weak_ptr<DAVAuthStore>();
}

std::shared_ptr<DAVAuthStore> ZV_DAVSession::authStore() const {
    std::lock_guard lock(_settingsMutex);
    if (_hasCustomStore) {
        if (auto store = _authStore.lock()) return store;
    }
    return _simpleAuthStore;  // a store that has gone leaves the default in use
}

bool ZV_DAVSession::hasCredentials() {
    // The store is fetched first, so _settingsMutex is already released when _authLock is taken.
    // The strong reference also keeps a host's store alive throughout the call.
    auto store = authStore();
    std::lock_guard lock(_authLock);
    return store->hasCredentialsForSession(*this);
}

void ZV_DAVSession::clearAuthChallenge() {
    auto store = authStore();
    std::lock_guard lock(_authLock);
    store->clearAuthChallengeForSession(*this);
}

// --- URLs ----------------------------------------------------------------------------------------

std::shared_ptr<qk::URL> ZV_DAVSession::URLToURI(const std::optional<std::string>& uri) const {
    std::optional<std::string> scheme, host;
    ZV_AYAddress::Ref address;
    int32_t port;
    {
        // Takes one consistent snapshot of the endpoint, so a concurrent setScheme() cannot mix
        // the old host with the new port. The URL is then built without holding the lock.
        std::lock_guard lock(_settingsMutex);
        scheme = _scheme;
        host = _host;
        address = _addressValue;
        port = _port;
    }
    if (!scheme || !host) return nullptr;
    // A host that gave an address object has its URL built by that object; otherwise the host text
    // is used.
    if (address) return address->URLToAddressWithScheme(*scheme, static_cast<uint32_t>(port), uri);
    return ZV_URLWithScheme(*scheme, *host, static_cast<uint32_t>(port), uri);
}

bool ZV_DAVSession::_isOwnOrigin(std::string_view url) const {
    auto origin = qk::http::parseOrigin(url);  // on every request: compared in place, nothing copied
    // A URL that cannot be parsed, or a session without an endpoint, counts as foreign, so
    // credentials are withheld in doubtful cases.
    if (!origin) return false;
    std::lock_guard lock(_settingsMutex);
    if (!_scheme || !_host) return false;
    return qk::http::equalsIgnoringCase(origin->scheme, *_scheme) && sameHost(origin->host, *_host) &&
           origin->port == _port;
}

std::string ZV_DAVSession::description() const {
    auto url = URLToURI(std::nullopt);
    return qk::format("<DAVSession %p %@>", this, url ? url->absoluteString() : std::string("(null)"));
}

// --- Adaptive read buffer ------------------------------------------------------------------------

void ZV_DAVSession::correctBufferSizeWithSize(int64_t readCount) {
    std::lock_guard lock(_sessionLock);
    // A read that fills the buffer suggests more data is waiting, so the size grows fourfold:
    // 1024, 4096, 16384, 65536, where growth stops. A read below half the size halves it, so 1000
    // bytes at 4096 gives 2048. Anything between leaves it alone. From 32768 a full read still
    // grows it, to 131072, the largest size reachable.
    if (readCount == _bufferSize && _bufferSize <= 49999)
        _bufferSize *= 4;
    else if (readCount < _bufferSize / 2 && _bufferSize > kInitialBufferSize)
        _bufferSize /= 2;
}

// --- AYGroup -------------------------------------------------------------------------------------

bool ZV_DAVSession::operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>&) {
    std::lock_guard lock(_sessionLock);
    // Test and increment happen under one lock, so two threads cannot both take the last place.
    // With a cap of 5 the fifth operation starts and the sixth is refused. Each true answer must
    // be matched by one operationHasEnded(), or the place stays taken.
    if (static_cast<uint32_t>(_numWorkerThread) >= _maxWorkerThreadsPerSession()) return false;
    ++_numWorkerThread;
    return true;
}

void ZV_DAVSession::operationHasEnded(const std::shared_ptr<ZV_AYOperation>&) {
    {
        std::lock_guard lock(_sessionLock);
        if (_numWorkerThread > 0) --_numWorkerThread;
    }
    // Called after _sessionLock is released: that lock is taken inside the pool's queue lock, so
    // calling the pool while holding it could deadlock. The count is already lowered, so a woken
    // operation finds the free place.
    ZV_AYOperation::unblockAllOperationsForGroup(this);
}

// --- Class-wide values ---------------------------------------------------------------------------

void ZV_DAVSession::setMaxRedirection(int32_t max) { classValues().maxRedirections.store(max); }
int32_t ZV_DAVSession::_maxRedirection() { return classValues().maxRedirections.load(); }
// Lowering the cap does not stop running operations: with 5 running and a new cap of 3, starts are
// refused until the count is down to 2.
void ZV_DAVSession::setMaxWorkerThreadsPerSession(uint32_t max) { classValues().maxWorkerThreadPerSession.store(max); }
uint32_t ZV_DAVSession::_maxWorkerThreadsPerSession() { return classValues().maxWorkerThreadPerSession.load(); }

void ZV_DAVSession::setProxiesDelegate(std::weak_ptr<ZV_DAVProxiesDelegate> delegate) {
    ZV_DAVAuthentication::setProxiesDelegate(std::move(delegate));
}

qk::Dictionary ZV_DAVSession::_proxiesConf() {
    auto& values = classValues();
    std::lock_guard lock(values.proxiesMutex);
    // The lock is held during the read, so callers arriving together wait for one read instead of
    // each doing their own. Later changes to the system settings are not picked up.
    if (!values.proxiesConf) values.proxiesConf = qk::systemProxySettings();
    return *values.proxiesConf;
}

void ZV_DAVSession::_setProxiesConf(const qk::Dictionary& settings) {
    auto& values = classValues();
    std::lock_guard lock(values.proxiesMutex);
    // When called before the first _proxiesConf(), this fills the value and the system settings
    // are not read at all.
    values.proxiesConf = settings;
}

const std::vector<std::string>& ZV_DAVSession::ZV__commonProperties() {
    // Built on first use and never freed, so the returned reference stays valid until the process
    // ends.
    static const auto* properties = new std::vector<std::string>{
        "DAV:getlastmodified", "DAV:getcontentlength", "DAV:getcontenttype",
        "DAV:lockdiscovery",   "DAV:resourcetype",     "DAV:displayname",
    };
    return *properties;
}
