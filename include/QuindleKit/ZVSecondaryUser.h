// A secondary user: an extra sign-in name, with its own password, that works on the storage
// of the member who owns it. It is a credentials object (it signs in to the storage host as
// "name@owner") and a principal ("/_principals/<name>@<owner>", fixed when it is made). It
// makes no transactions itself; its synchronous flag and delegate are only kept.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuindleKit/Export.h"
#include "QuindleKit/ZVIdentityForwarder.h"
#include "QuindleKit/ZVTransactionGenerator.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVTransaction.h"

class QK_EXPORT ZV_ZVSecondaryUser : public ZV_ZVIdentityForwarder,
                                     public ZV_ZVPrincipal,
                                     public ZV_ZVTransactionGenerator {
    struct Token {};

public:
    using Ref = std::shared_ptr<ZV_ZVSecondaryUser>;

    // nullptr when the name or the application identifier is nil; a nil owner is kept nil.
    static Ref initWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                            const std::optional<std::string>& owner,
                            const std::optional<std::string>& applicationID);
    static Ref secondaryUserWithName(const std::optional<std::string>& name,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& owner,
                                     const std::optional<std::string>& applicationID) {
        return initWithName(name, password, owner, applicationID);
    }
    // "/_principals/<name>@<owner>".
    static std::string principalIDWithName(const std::optional<std::string>& name,
                                           const std::optional<std::string>& andOwner);

    ZV_ZVSecondaryUser(Token, std::shared_ptr<ZV_ZVIdentityStore> identity);
    ~ZV_ZVSecondaryUser() override;
    ZV_ZVSecondaryUser(const ZV_ZVSecondaryUser&) = delete;
    ZV_ZVSecondaryUser& operator=(const ZV_ZVSecondaryUser&) = delete;

    // --- ZV_ZVPrincipal -----------------------------------------------------------------
    std::string principalID() const override;

    // ZV_ZVCredential and the setters: ZV_ZVIdentityForwarder.
    bool _isSecondaryUser() const override { return true; }

    // A secondary user's credentials are checked by the session that uses them: always
    // nullptr.
    ZV_ZVTransactionRef credentialsAreValid();
    // A secondary user has no account information of its own: always nullopt.
    std::optional<qk::Dictionary> _accountInfo() const;

    // --- ZV_ZVTransactionGenerator --------------------------------------------------------
    bool isSynchronous() const override { return _use_synchronous.load(); }
    void setIsSynchronous(bool synchronous) override { _use_synchronous.store(synchronous); }
    std::shared_ptr<ZV_ZVTransactionDelegate> transactionDelegate() const override;
    void setTransactionDelegate(std::weak_ptr<ZV_ZVTransactionDelegate> delegate) override;

    std::string className() const override { return "ZVSecondaryUser"; }
    // Name, owner and principal identifier; never the password.
    std::string description() const override;

private:
    mutable std::mutex _delegateLock;  // guards _delegate
    std::weak_ptr<ZV_ZVTransactionDelegate> _delegate;
    std::atomic<bool> _use_synchronous{false};
    std::string _principalID;  // written once, before the object is shared
};
