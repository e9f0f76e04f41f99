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
    : _principalID(principalIDWithName(identity->name(), identity->owner())) {
    _setIdentity(std::move(identity));
}

ZV_ZVSecondaryUser::~ZV_ZVSecondaryUser() = default;

std::string ZV_ZVSecondaryUser::principalID() const { return _principalID; }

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
