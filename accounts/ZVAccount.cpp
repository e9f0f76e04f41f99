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
    _setIdentity(std::move(identity));
    // Asked through this object, so that a subclass's name() and owner() count.
    _principalID = ZV_ZVAccount::principalIDWithName(this->name(), this->owner());
    return true;
}

std::string ZV_ZVAccount::principalID() const { return _principalID; }

std::string ZV_ZVAccount::description() const {
    return qk::format("<%@: %p; name %@, principal %@, application %@ (%@)>", className(),
                      static_cast<const void*>(this), name(), _principalID, applicationID(), applicationName());
}

ZV_ZVSuperAccount::Ref ZV_ZVSuperAccount::accountWithName(const std::optional<std::string>& name,
                                                          const std::optional<std::string>& password,
                                                          const std::optional<std::string>& applicationID) {
    return _makeAccount<ZV_ZVSuperAccount>(name, password, applicationID);
}
