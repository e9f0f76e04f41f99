// What signs a call in. ZV_ZVCredential is the credentials object every signed-in part of the
// library takes (the storage session, the comment store): the name, password and owner, and
// the host application's identity and User-Agent text. The identity store, the account (and
// its subclasses) and the secondary user implement it. ZV_ZVPrincipal names an access-control
// principal.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/Export.h"

namespace qk {
class URL;
}

class QK_EXPORT ZV_ZVCredential {
public:
    virtual ~ZV_ZVCredential() = default;

    virtual std::optional<std::string> owner() const = 0;
    virtual std::optional<std::string> password() const = 0;
    virtual std::optional<std::string> name() const = 0;

    // The name the member manages its data under; the name when none was set.
    virtual std::optional<std::string> managedName() const = 0;
    virtual std::optional<std::string> applicationID() const = 0;
    virtual std::optional<std::string> applicationName() const = 0;
    // Put in front of every storage path (without a leading "/" it gets one).
    virtual std::optional<std::string> _applicationPrefix() const = 0;
    // The storage URL; nullptr while none is known.
    virtual std::shared_ptr<const qk::URL> _diskURL() const = 0;
    virtual std::string _userAgent() const = 0;
    // A secondary user signs in to the storage host as "name@owner".
    virtual bool _isSecondaryUser() const { return false; }
};

using ZV_ZVCredentialRef = std::shared_ptr<ZV_ZVCredential>;

class QK_EXPORT ZV_ZVPrincipal {
public:
    virtual ~ZV_ZVPrincipal() = default;
    virtual std::string principalID() const = 0;
};
