#include "QuindleKit/ZVAccount.h"

#include "platform/Format.h"

ZV_ZVAccount::Ref ZV_ZVAccount::initWithName(const std::optional<std::string>& name,
                                             const std::optional<std::string>& password,
                                             const std::optional<std::string>& applicationID) {
    return _makeAccount<ZV_ZVAccount>(name, password, applicationID);
}

std::string ZV_ZVAccount::principalIDWithName(const std::optional<std::string>& name,
                                              const std::optional<std::string>&) {
    return qk::format("/_principals/%@", name);
}

ZV_ZVAccount::ZV_ZVAccount(Token) {}
ZV_ZVAccount::~ZV_ZVAccount() = default;

bool ZV_ZVAccount::_initAccount(const std::optional<std::string>& name, const std::optional<std::string>& password,
                                const std::optional<std::string>& applicationID) {
    auto identity = ZV_ZVIdentityStore::initWithName(name, password, name, applicationID);
    if (!identity) return false;
    _identity = std::move(identity);
    // Asked through this object, so that a subclass's name() and owner() count.
    _principalID = ZV_ZVAccount::principalIDWithName(this->name(), this->owner());
    return true;
}

std::string ZV_ZVAccount::principalID() const { return _principalID; }

std::optional<std::string> ZV_ZVAccount::owner() const { return _identity->owner(); }
std::optional<std::string> ZV_ZVAccount::password() const { return _identity->password(); }
std::optional<std::string> ZV_ZVAccount::name() const { return _identity->name(); }
std::optional<std::string> ZV_ZVAccount::managedName() const { return _identity->managedName(); }
std::optional<std::string> ZV_ZVAccount::applicationID() const { return _identity->applicationID(); }
std::optional<std::string> ZV_ZVAccount::applicationName() const { return _identity->applicationName(); }
std::optional<std::string> ZV_ZVAccount::_applicationPrefix() const { return _identity->_applicationPrefix(); }
qk::URLRef ZV_ZVAccount::_diskURL() const { return _identity->_diskURL(); }
std::string ZV_ZVAccount::_userAgent() const { return _identity->_userAgent(); }

void ZV_ZVAccount::setManagedName(const std::optional<std::string>& managedName) {
    _identity->setManagedName(managedName);
}
void ZV_ZVAccount::setApplicationName(const std::optional<std::string>& applicationName) {
    _identity->setApplicationName(applicationName);
}
void ZV_ZVAccount::_setApplicationID(const std::optional<std::string>& applicationID) {
    _identity->_setApplicationID(applicationID);
}
void ZV_ZVAccount::_setApplicationPrefix(const std::optional<std::string>& applicationPrefix) {
    _identity->_setApplicationPrefix(applicationPrefix);
}
void ZV_ZVAccount::_setPassword(const std::optional<std::string>& password) { _identity->_setPassword(password); }
void ZV_ZVAccount::_setName(const std::optional<std::string>& name) { _identity->_setName(name); }
void ZV_ZVAccount::_setDiskHost(const std::optional<std::string>& host, int32_t port,
                                const std::optional<std::string>& scheme) {
    _identity->_setDiskHost(host, port, scheme);
}

std::string ZV_ZVAccount::description() const {
    return qk::format("<%@: %p; name %@, principal %@, application %@ (%@)>", className(),
                      static_cast<const void*>(this), name(), _principalID, applicationID(), applicationName());
}

ZV_ZVSuperAccount::Ref ZV_ZVSuperAccount::accountWithName(const std::optional<std::string>& name,
                                                          const std::optional<std::string>& password,
                                                          const std::optional<std::string>& applicationID) {
    return _makeAccount<ZV_ZVSuperAccount>(name, password, applicationID);
}
