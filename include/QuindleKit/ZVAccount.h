// The account object a host signs in with: it owns an identity store and answers the
// credential and principal interfaces by forwarding to it. The owner of an account is its
// name and cannot be changed; the principal identifier is fixed when the account is made
// (a later _setName changes the name used to sign in, not the identifier).
//
// Subclasses (the member account) are made in two phases, so that the principal identifier
// is computed through their own name() and owner(): construct with the protected token, then
// _initAccount (or the _makeAccount helper, which does both).
//
// Thread safety: as the identity store's (every method from any thread).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/Export.h"
#include "QuindleKit/ZVCredential.h"
#include "QuindleKit/ZVIdentityForwarder.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/URL.h"

class QK_EXPORT ZV_ZVAccount : public ZV_ZVIdentityForwarder, public ZV_ZVPrincipal {
protected:
    struct Token {};

public:
    using Ref = std::shared_ptr<ZV_ZVAccount>;

    // nullptr when the name or the application identifier is nil.
    static Ref initWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                            const std::optional<std::string>& applicationID);
    // "/_principals/<name>"; the owner is not part of a member's identifier.
    static std::string principalIDWithName(const std::optional<std::string>& name,
                                           const std::optional<std::string>& andOwner);

    explicit ZV_ZVAccount(Token);
    ~ZV_ZVAccount() override;
    ZV_ZVAccount(const ZV_ZVAccount&) = delete;
    ZV_ZVAccount& operator=(const ZV_ZVAccount&) = delete;

    // --- ZV_ZVPrincipal -----------------------------------------------------------------
    std::string principalID() const override;

    // ZV_ZVCredential and the setters: ZV_ZVIdentityForwarder.

    std::string className() const override { return "ZVAccount"; }
    // Name, principal identifier and application identity; never the password.
    std::string description() const override;

protected:
    // Second phase of creation: makes the identity store (owner = name) and fixes the
    // principal identifier from this object's own name() and owner(). False, and nothing
    // kept, when the name or the application identifier is nil. Called once, before the
    // object is shared.
    bool _initAccount(const std::optional<std::string>& name, const std::optional<std::string>& password,
                      const std::optional<std::string>& applicationID);

    // Both phases for a subclass T constructible from Token.
    template <class T>
    static std::shared_ptr<T> _makeAccount(const std::optional<std::string>& name,
                                           const std::optional<std::string>& password,
                                           const std::optional<std::string>& applicationID) {
        auto account = std::make_shared<T>(Token{});
        if (!account->_initAccount(name, password, applicationID)) return nullptr;
        return account;
    }

private:
    std::string _principalID;
};

// An account that adds nothing to ZV_ZVAccount.
class QK_EXPORT ZV_ZVSuperAccount : public ZV_ZVAccount {
public:
    using Ref = std::shared_ptr<ZV_ZVSuperAccount>;

    // nullptr when the name or the application identifier is nil.
    static Ref accountWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                               const std::optional<std::string>& applicationID);
    static Ref initWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                            const std::optional<std::string>& applicationID) {
        return accountWithName(name, password, applicationID);
    }

    explicit ZV_ZVSuperAccount(Token token) : ZV_ZVAccount(token) {}

    std::string className() const override { return "ZVSuperAccount"; }
};
