#include "QuindleKit/ZVIdentityStore.h"

#include <exception>
#include <utility>

#include "platform/Format.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

const char* const ZV_kZVDefaultUserAgent = "QuindleKit-E-ZV8-I";

namespace {

// Keys of the credential dictionary; a key is absent while its value is unset.
const char* const ZV_kZVNameKey = "QDNameKey";
const char* const ZV_kZVPasswordKey = "QDPasswordKey";
const char* const ZV_kZVOwnerKey = "QDOwnerKey";
const char* const ZV_kZVManagedNameKey = "QDManagedNameKey";
const char* const ZV_kZVDiskURLKey = "QDDiskURLKey";  // a URL object, not a text

// The version as "major.minor.fix" from the hexadecimal digits of the number; nullopt when
// the number spells no version. Two major digits give four hexadecimal digits (0x2413 ->
// 24.1.3); a one-digit major version, as every current Linux kernel has, gives three
// (0x0610 -> 6.1.0) and must not be taken for a missing version.
std::optional<std::string> versionPart(int32_t osVersionNumber) {
    if (osVersionNumber <= 0) return std::nullopt;  // the query failed
    const std::string digits = qk::format("%x", osVersionNumber);
    if (digits.size() >= 4) return qk::format("%c%c.%c.%c", digits[0], digits[1], digits[2], digits[3]);
    if (digits.size() == 3) return qk::format("%c.%c.%c", digits[0], digits[1], digits[2]);
    return std::nullopt;
}

}  // namespace

ZV_ZVIdentityStore::Ref ZV_ZVIdentityStore::initWithName(const std::optional<std::string>& name,
                                                         const std::optional<std::string>& password,
                                                         const std::optional<std::string>& owner,
                                                         const std::optional<std::string>& applicationID) {
    if (!name || !applicationID) return nullptr;
    auto store = std::make_shared<ZV_ZVIdentityStore>(Token{});
    store->_setName(name);
    store->_setPassword(password);
    store->_setOwner(owner);
    store->_setApplicationID(applicationID);
    return store;
}

ZV_ZVIdentityStore::ZV_ZVIdentityStore(Token) {}

void ZV_ZVIdentityStore::setCredentialValue(const char* key, const std::optional<std::string>& value) {
    std::lock_guard<std::mutex> guard(_lock);
    if (value)
        _credential_info.set(key, *value);
    else
        _credential_info.remove(key);
}

std::optional<std::string> ZV_ZVIdentityStore::credentialValue(const char* key) const {
    std::lock_guard<std::mutex> guard(_lock);
    if (const std::string* text = _credential_info.stringFor(key)) return *text;
    return std::nullopt;
}

std::optional<std::string> ZV_ZVIdentityStore::name() const { return credentialValue(ZV_kZVNameKey); }
std::optional<std::string> ZV_ZVIdentityStore::password() const { return credentialValue(ZV_kZVPasswordKey); }
std::optional<std::string> ZV_ZVIdentityStore::owner() const { return credentialValue(ZV_kZVOwnerKey); }

std::optional<std::string> ZV_ZVIdentityStore::managedName() const {
    std::lock_guard<std::mutex> guard(_lock);
    if (const std::string* managed = _credential_info.stringFor(ZV_kZVManagedNameKey)) return *managed;
    if (const std::string* name = _credential_info.stringFor(ZV_kZVNameKey)) return *name;
    return std::nullopt;
}

void ZV_ZVIdentityStore::_setName(const std::optional<std::string>& name) { setCredentialValue(ZV_kZVNameKey, name); }
void ZV_ZVIdentityStore::_setPassword(const std::optional<std::string>& password) {
    setCredentialValue(ZV_kZVPasswordKey, password);
}
void ZV_ZVIdentityStore::_setOwner(const std::optional<std::string>& owner) {
    setCredentialValue(ZV_kZVOwnerKey, owner);
}
void ZV_ZVIdentityStore::setManagedName(const std::optional<std::string>& managedName) {
    setCredentialValue(ZV_kZVManagedNameKey, managedName);
}

std::optional<std::string> ZV_ZVIdentityStore::applicationID() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _app_id;
}
std::optional<std::string> ZV_ZVIdentityStore::applicationName() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _app_name;
}
std::optional<std::string> ZV_ZVIdentityStore::_applicationPrefix() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _app_prefix;
}

void ZV_ZVIdentityStore::_setApplicationID(const std::optional<std::string>& applicationID) {
    std::lock_guard<std::mutex> guard(_lock);
    _app_id = applicationID;
}
void ZV_ZVIdentityStore::setApplicationName(const std::optional<std::string>& applicationName) {
    std::lock_guard<std::mutex> guard(_lock);
    _app_name = applicationName;
}
void ZV_ZVIdentityStore::_setApplicationPrefix(const std::optional<std::string>& applicationPrefix) {
    std::lock_guard<std::mutex> guard(_lock);
    _app_prefix = applicationPrefix;
}

qk::URLRef ZV_ZVIdentityStore::_diskURL() const {
    std::lock_guard<std::mutex> guard(_lock);
    const qk::Value* stored = _credential_info.find(ZV_kZVDiskURLKey);
    return stored ? stored->objectAs<qk::URL>() : nullptr;
}

void ZV_ZVIdentityStore::_setDiskHost(const std::optional<std::string>& host, int32_t port,
                                      const std::optional<std::string>& scheme) {
    std::shared_ptr<qk::URL> url;
    try {
        url = qk::URL::URLWithString(qk::format("%@://%@:%d", scheme, host, port));
    } catch (const std::exception&) {
        return;  // no URL: the stored one stays
    }
    if (!url) return;
    std::lock_guard<std::mutex> guard(_lock);
    _credential_info.set(ZV_kZVDiskURLKey, qk::Value(std::move(url)));
}

qk::Dictionary ZV_ZVIdentityStore::_credentialInfo() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _credential_info;
}

std::string ZV_ZVIdentityStore::_userAgentWithOSVersion(int32_t osVersionNumber,
                                                        const std::optional<std::string>& applicationName,
                                                        const std::optional<std::string>& applicationID) {
    const std::optional<std::string> version = versionPart(osVersionNumber);
    std::optional<std::string> escapedName;
    if (applicationName) escapedName = ZV_stringByURLQuoting(*applicationName);
    // A missing version keeps its slot, which then reads "(null)".
    if (escapedName && applicationID)
        return qk::format("%@ (%@; %@) %@", ZV_kZVDefaultUserAgent, version, applicationID, escapedName);
    if (escapedName) return qk::format("%@ (%@) %@", ZV_kZVDefaultUserAgent, version, escapedName);
    if (applicationID) return qk::format("%@ (%@; %@)", ZV_kZVDefaultUserAgent, version, applicationID);
    return qk::format("%@ (%@)", ZV_kZVDefaultUserAgent, version);
}

std::string ZV_ZVIdentityStore::_userAgent() const {
    std::optional<std::string> appName;
    std::optional<std::string> appID;
    {
        std::lock_guard<std::mutex> guard(_lock);
        appName = _app_name;
        appID = _app_id;
    }
    return _userAgentWithOSVersion(ZV_ZVUtilities::_osVersionNum(), appName, appID);
}

std::string ZV_ZVIdentityStore::description() const {
    std::lock_guard<std::mutex> guard(_lock);
    auto text = [this](const char* key) -> std::optional<std::string> {
        if (const std::string* value = _credential_info.stringFor(key)) return *value;
        return std::nullopt;
    };
    const qk::Value* url = _credential_info.find(ZV_kZVDiskURLKey);
    return qk::format("<%@: %p; name %@, owner %@, managed name %@, application %@ (%@), prefix %@, disk %@>",
                      className(), static_cast<const void*>(this), text(ZV_kZVNameKey), text(ZV_kZVOwnerKey),
                      text(ZV_kZVManagedNameKey), _app_id, _app_name, _app_prefix,
                      url ? url->objectIf() : nullptr);
}
