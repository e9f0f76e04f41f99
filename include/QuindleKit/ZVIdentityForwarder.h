// What the account and the secondary user share: the credential interface answered by the
// identity store the object owns, every call and setter passed to the store unchanged.
//
// Thread safety: as the identity store's (every method from any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/ZVCredential.h"
#include "QuindleKit/ZVIdentityStore.h"

class QK_EXPORT ZV_ZVIdentityForwarder : public qk::Object, public ZV_ZVCredential {
public:
    std::optional<std::string> owner() const override;
    std::optional<std::string> password() const override;
    std::optional<std::string> name() const override;
    std::optional<std::string> managedName() const override;
    std::optional<std::string> applicationID() const override;
    std::optional<std::string> applicationName() const override;
    std::optional<std::string> _applicationPrefix() const override;
    qk::URLRef _diskURL() const override;
    std::string _userAgent() const override;

    void setManagedName(const std::optional<std::string>& managedName);
    void setApplicationName(const std::optional<std::string>& applicationName);
    virtual void _setApplicationID(const std::optional<std::string>& applicationID);
    void setApplicationID(const std::optional<std::string>& applicationID) { _setApplicationID(applicationID); }
    void _setApplicationPrefix(const std::optional<std::string>& applicationPrefix);
    void _setPassword(const std::optional<std::string>& password);
    void _setName(const std::optional<std::string>& name);
    void _setDiskHost(const std::optional<std::string>& host, int32_t port, const std::optional<std::string>& scheme);

protected:
    ZV_ZVIdentityForwarder() = default;
    // Set once while the object is made, before it is shared.
    void _setIdentity(std::shared_ptr<ZV_ZVIdentityStore> identity) { _identity = std::move(identity); }

private:
    std::shared_ptr<ZV_ZVIdentityStore> _identity;
};
