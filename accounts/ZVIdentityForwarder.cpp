#include "QuindleKit/ZVIdentityForwarder.h"

std::optional<std::string> ZV_ZVIdentityForwarder::owner() const { return _identity->owner(); }
std::optional<std::string> ZV_ZVIdentityForwarder::password() const { return _identity->password(); }
std::optional<std::string> ZV_ZVIdentityForwarder::name() const { return _identity->name(); }
std::optional<std::string> ZV_ZVIdentityForwarder::managedName() const { return _identity->managedName(); }
std::optional<std::string> ZV_ZVIdentityForwarder::applicationID() const { return _identity->applicationID(); }
std::optional<std::string> ZV_ZVIdentityForwarder::applicationName() const { return _identity->applicationName(); }
std::optional<std::string> ZV_ZVIdentityForwarder::_applicationPrefix() const {
    return _identity->_applicationPrefix();
}
qk::URLRef ZV_ZVIdentityForwarder::_diskURL() const { return _identity->_diskURL(); }
std::string ZV_ZVIdentityForwarder::_userAgent() const { return _identity->_userAgent(); }

void ZV_ZVIdentityForwarder::setManagedName(const std::optional<std::string>& managedName) {
    _identity->setManagedName(managedName);
}
void ZV_ZVIdentityForwarder::setApplicationName(const std::optional<std::string>& applicationName) {
    _identity->setApplicationName(applicationName);
}
void ZV_ZVIdentityForwarder::_setApplicationID(const std::optional<std::string>& applicationID) {
    _identity->_setApplicationID(applicationID);
}
void ZV_ZVIdentityForwarder::_setApplicationPrefix(const std::optional<std::string>& applicationPrefix) {
    _identity->_setApplicationPrefix(applicationPrefix);
}
void ZV_ZVIdentityForwarder::_setPassword(const std::optional<std::string>& password) {
    _identity->_setPassword(password);
}
void ZV_ZVIdentityForwarder::_setName(const std::optional<std::string>& name) { _identity->_setName(name); }
void ZV_ZVIdentityForwarder::_setDiskHost(const std::optional<std::string>& host, int32_t port,
                                          const std::optional<std::string>& scheme) {
    _identity->_setDiskHost(host, port, scheme);
}
