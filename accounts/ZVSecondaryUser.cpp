#include "QuindleKit/ZVSecondaryUser.h"

#include "platform/Format.h"

ZV_ZVSecondaryUser::Ref ZV_ZVSecondaryUser::initWithName(const std::optional<std::string>& name,
                                                         const std::optional<std::string>& password,
                                                         const std::optional<std::string>& owner,
                                                         const std::optional<std::string>& applicationID) {
    auto identity = ZV_ZVIdentityStore::initWithName(name, password, owner, applicationID);
    if (!identity) return nullptr;
    return std::make_shared<ZV_ZVSecondaryUser>(Token{}, std::move(identity));
}

std::string ZV_ZVSecondaryUser::principalIDWithName(const std::optional<std::string>& name,
                                                    const std::optional<std::string>& andOwner) {
    return qk::format("/_principals/%@@%@", name, andOwner);
}

ZV_ZVSecondaryUser::ZV_ZVSecondaryUser(Token, std::shared_ptr<ZV_ZVIdentityStore> identity)
    : _identity(std::move(identity)),
      _principalID(principalIDWithName(_identity->name(), _identity->owner())) {}

ZV_ZVSecondaryUser::~ZV_ZVSecondaryUser() = default;

std::string ZV_ZVSecondaryUser::principalID() const { return _principalID; }

std::optional<std::string> ZV_ZVSecondaryUser::owner() const { return _identity->owner(); }
std::optional<std::string> ZV_ZVSecondaryUser::password() const { return _identity->password(); }
std::optional<std::string> ZV_ZVSecondaryUser::name() const { return _identity->name(); }
std::optional<std::string> ZV_ZVSecondaryUser::managedName() const { return _identity->managedName(); }
std::optional<std::string> ZV_ZVSecondaryUser::applicationID() const { return _identity->applicationID(); }
std::optional<std::string> ZV_ZVSecondaryUser::applicationName() const { return _identity->applicationName(); }
std::optional<std::string> ZV_ZVSecondaryUser::_applicationPrefix() const { return _identity->_applicationPrefix(); }
qk::URLRef ZV_ZVSecondaryUser::_diskURL() const { return _identity->_diskURL(); }
std::string ZV_ZVSecondaryUser::_userAgent() const { return _identity->_userAgent(); }

void ZV_ZVSecondaryUser::setManagedName(const std::optional<std::string>& managedName) {
    _identity->setManagedName(managedName);
}
void ZV_ZVSecondaryUser::setApplicationName(const std::optional<std::string>& applicationName) {
    _identity->setApplicationName(applicationName);
}
void ZV_ZVSecondaryUser::_setApplicationID(const std::optional<std::string>& applicationID) {
    _identity->_setApplicationID(applicationID);
}
void ZV_ZVSecondaryUser::_setApplicationPrefix(const std::optional<std::string>& applicationPrefix) {
    _identity->_setApplicationPrefix(applicationPrefix);
}
void ZV_ZVSecondaryUser::_setPassword(const std::optional<std::string>& password) {
    _identity->_setPassword(password);
}
void ZV_ZVSecondaryUser::_setName(const std::optional<std::string>& name) { _identity->_setName(name); }
void ZV_ZVSecondaryUser::_setDiskHost(const std::optional<std::string>& host, int32_t port,
                                      const std::optional<std::string>& scheme) {
    _identity->_setDiskHost(host, port, scheme);
}

ZV_ZVTransactionRef ZV_ZVSecondaryUser::credentialsAreValid() { return nullptr; }

std::optional<qk::Dictionary> ZV_ZVSecondaryUser::_accountInfo() const { return std::nullopt; }

std::shared_ptr<ZV_ZVTransactionDelegate> ZV_ZVSecondaryUser::transactionDelegate() const {
    std::lock_guard<std::mutex> guard(_delegateLock);
    return _delegate.lock();
}

void ZV_ZVSecondaryUser::setTransactionDelegate(std::weak_ptr<ZV_ZVTransactionDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateLock);
    _delegate = std::move(delegate);
}

std::string ZV_ZVSecondaryUser::description() const {
    return qk::format("<%@: %p; name %@, owner %@, principal %@, application %@ (%@)>", className(),
                      static_cast<const void*>(this), name(), owner(), _principalID, applicationID(),
                      applicationName());
}
