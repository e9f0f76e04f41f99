#include "dav/DAVAuthentication.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/CredentialStore.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/ProxySettings.h"
#include "platform/Secret.h"
#include "platform/http/HTTPURL.h"

namespace {

// The process-wide proxy challenges, in the order they were made. Requests on several
// worker threads reach it at once, so it has a lock.
struct ProxyCredentials {
    std::mutex mutex;
    std::vector<std::shared_ptr<ZV_DAVAuthentication>> list;
    std::weak_ptr<ZV_DAVProxiesDelegate> delegate;
};

ProxyCredentials& proxyCredentials() {
    static ProxyCredentials* shared = new ProxyCredentials;  // never destroyed
    return *shared;
}

void removeFromProxyList(const ZV_DAVAuthentication* auth) {
    auto& pc = proxyCredentials();
    std::lock_guard lock(pc.mutex);
    std::erase_if(pc.list, [&](const auto& entry) { return entry.get() == auth; });
}

}  // namespace

ZV_DAVAuthentication::~ZV_DAVAuthentication() { qk::wipe(_pass); }

std::shared_ptr<ZV_DAVAuthentication> ZV_DAVAuthentication::initWithHTTPResponse(const qk::HTTPMessage& response) {
    auto auth = qk::HTTPAuthentication::createFromResponse(response);
    if (!auth || !auth->isValid()) return nullptr;
    auto object = std::make_shared<ZV_DAVAuthentication>();
    object->_auth = std::move(auth);
    if (response.statusCode() == 407) {
        auto& pc = proxyCredentials();
        std::lock_guard lock(pc.mutex);
        pc.list.push_back(object);
    }
    return object;
}

bool ZV_DAVAuthentication::changeAuthForResponse(const qk::HTTPMessage& response) {
    auto auth = qk::HTTPAuthentication::createFromResponse(response);
    if (!auth || !auth->isValid()) return false;
    _auth = std::move(auth);
    return true;
}

std::optional<std::string> ZV_DAVAuthentication::realm() const { return _auth ? _auth->realm() : std::nullopt; }

void ZV_DAVAuthentication::setPassword(const std::optional<std::string>& password) {
    qk::wipe(_pass);
    _pass = password;
}

bool ZV_DAVAuthentication::requiresProxyAuthCredentials() const {
    if (_user && _pass) return false;
    return _auth && _auth->requiresUserNameAndPassword();
}

bool ZV_DAVAuthentication::requiresDomain() const { return _auth && _auth->requiresAccountDomain(); }

bool ZV_DAVAuthentication::applyCredentialsToRequest(qk::HTTPMessage& request) {
    if (!_auth) return false;
    std::optional<std::string> user, pass, domain;
    if (_auth->requiresUserNameAndPassword()) {
        if (!_user || !_pass) return false;
        user = _user;
        pass = _pass;
        if (_auth->requiresAccountDomain() && _domain) domain = _domain;
    }
    bool applied = _auth->applyCredentials(request, user, pass, domain);
    qk::wipe(pass);
    if (applied) return true;
    removeFromProxyList(this);
    return false;
}

bool ZV_DAVAuthentication::setProxyAuthFromPentrelForRequest(const qk::HTTPMessage& request,
                                                              const std::optional<qk::Dictionary>& proxyConfig) {
    if (!proxyConfig) return false;
    const char *enabledKey, *hostKey, *portKey;
    qk::CredentialProtocol protocol;
    if (messageUsesProtocol(request, "http")) {
        enabledKey = qk::kProxySettingsHTTPEnabled;
        hostKey = qk::kProxySettingsHTTPHost;
        portKey = qk::kProxySettingsHTTPPort;
        protocol = qk::CredentialProtocol::HTTPProxy;
    } else if (messageUsesProtocol(request, "https")) {
        enabledKey = qk::kProxySettingsHTTPSEnabled;
        hostKey = qk::kProxySettingsHTTPSHost;
        portKey = qk::kProxySettingsHTTPSPort;
        protocol = qk::CredentialProtocol::HTTPSProxy;
    } else {
        return false;
    }
    const qk::Value* enabled = proxyConfig->find(enabledKey);
    const std::string* host = proxyConfig->stringFor(hostKey);
    const qk::Value* port = proxyConfig->find(portKey);
    if (!enabled || !host || !port || !port->integerIf()) return false;
    if (enabled->integerIf() ? *enabled->integerIf() == 0 : !(enabled->boolIf() && *enabled->boolIf())) return false;

    std::vector<qk::InternetPassword> items;
    int32_t status = qk::CredentialStore::shared()->findInternetPasswords(
        protocol, *host, static_cast<int32_t>(*port->integerIf()), &items);
    if (status != qk::kCredentialStoreSuccess && status != qk::kCredentialStoreItemNotFound) {
        qk::logf("Error code %d returned from pentrel access function while looking for Proxy pentrel", status);
        return false;
    }
    if (items.empty()) return false;
    _user = items.front().account;
    setPassword(items.front().secret);
    for (auto& item : items) qk::wipe(item.secret);
    return true;
}

std::shared_ptr<ZV_DAVAuthentication> ZV_DAVAuthentication::findProxyAuthenticationForRequest(
    const qk::HTTPMessage& request) {
    auto& pc = proxyCredentials();
    std::lock_guard lock(pc.mutex);
    for (auto it = pc.list.begin(); it != pc.list.end(); ++it) {
        auto entry = *it;
        if (!entry->_auth || !entry->_auth->appliesToRequest(request)) continue;
        if (!entry->_auth->isValid()) pc.list.erase(it);
        return entry;
    }
    return nullptr;
}

void ZV_DAVAuthentication::removeProxyAuthentication(const std::shared_ptr<ZV_DAVAuthentication>& authentication) {
    if (authentication) removeFromProxyList(authentication.get());
}

void ZV_DAVAuthentication::setProxiesDelegate(std::weak_ptr<ZV_DAVProxiesDelegate> delegate) {
    auto& pc = proxyCredentials();
    std::lock_guard lock(pc.mutex);
    pc.delegate = std::move(delegate);
}

std::shared_ptr<ZV_DAVProxiesDelegate> ZV_DAVAuthentication::proxiesDelegate() {
    auto& pc = proxyCredentials();
    std::lock_guard lock(pc.mutex);
    return pc.delegate.lock();
}

size_t ZV_DAVAuthentication::_proxyCredentialsCountForTesting() {
    auto& pc = proxyCredentials();
    std::lock_guard lock(pc.mutex);
    return pc.list.size();
}

void ZV_DAVAuthentication::_resetProxyCredentialsForTesting() {
    auto& pc = proxyCredentials();
    std::lock_guard lock(pc.mutex);
    pc.list.clear();
}

std::string ZV_DAVAuthentication::description() const {
    return qk::format("<DAVAuthentication %p realm=%@ user=%@>", static_cast<const void*>(this),
                      realm() ? realm()->c_str() : nullptr, _user ? _user->c_str() : nullptr);
}

bool messageUsesProtocol(const qk::HTTPMessage& message, std::string_view scheme) {
    const std::string& url = message.url();
    size_t colon = url.find(':');
    if (url.empty() || colon == std::string::npos || colon == 0) return false;
    return qk::http::equalsIgnoringCase(std::string_view(url).substr(0, colon), scheme);
}
