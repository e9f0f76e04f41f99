// Accounts, super accounts and secondary users: creation, forwarding to the identity store
// and principal identifiers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/ZVAccount.h"
#include "QuindleKit/ZVSecondaryUser.h"
#include "QuindleKit/ZVTransaction.h"
#include "runtime/ZVUtilities.h"

namespace {

using Text = std::optional<std::string>;
// A Text without a value, which is not the same as a Text holding an empty string.
const Text kNil = std::nullopt;

// Runs one table through the three factories, since all of them must apply the same rule: a nil
// name or application ID gives a null pointer, a nil password does not.
TEST(AccountsAccount, CreationNeedsNameAndApplicationID) {
    struct Case {
        Text name, password, applicationID;
        bool made;
    };
    // Each rejected row lacks just one required value, so a failure tells which check did not
    // hold.
    const Case cases[] = {
        {"ann", "pw", "com.example.app", true},
        {"ann", kNil, "com.example.app", true},
        {kNil, "pw", "com.example.app", false},
        {"ann", "pw", kNil, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.value_or("(nil)") + " / " + c.applicationID.value_or("(nil)"));
        EXPECT_EQ(ZV_ZVAccount::initWithName(c.name, c.password, c.applicationID) != nullptr, c.made);
        EXPECT_EQ(ZV_ZVSuperAccount::accountWithName(c.name, c.password, c.applicationID) != nullptr, c.made);
        // The owner is fixed at "bob" here, which leaves the name and the application ID to decide
        // the result.
        EXPECT_EQ(ZV_ZVSecondaryUser::secondaryUserWithName(c.name, c.password, "bob", c.applicationID) != nullptr,
                  c.made);
    }
}

// A plain account is given no owner, so its own name answers for the owner and for the managed
// name as well.
TEST(AccountsAccount, OwnerAndManagedNameAreTheName) {
    auto account = ZV_ZVAccount::initWithName("ann", "pw", "com.example.app");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name(), Text("ann"));
    EXPECT_EQ(account->owner(), Text("ann"));
    EXPECT_EQ(account->managedName(), Text("ann"));
    EXPECT_EQ(account->password(), Text("pw"));
    EXPECT_EQ(account->applicationID(), Text("com.example.app"));
    // The identifier is "/_principals/" and the name, without the "@owner" ending that a secondary
    // user's identifier has.
    EXPECT_EQ(account->principalID(), "/_principals/ann");
    // The owner takes no part in a member's identifier.
    EXPECT_EQ(ZV_ZVAccount::principalIDWithName("ann", "bob"), "/_principals/ann");
    EXPECT_FALSE(account->_isSecondaryUser());
}

// Reads each value back through the account after setting it, starting from values given at
// creation so that a setter without effect would show.
TEST(AccountsAccount, ForwardsToItsStore) {
    auto account = ZV_ZVSuperAccount::accountWithName("ann", "pw", "com.example.app");
    ASSERT_TRUE(account);
    account->setManagedName("managed");
    EXPECT_EQ(account->managedName(), Text("managed"));
    // Nil takes the managed name away, and the getter falls back to the name: "managed" becomes
    // "ann" again.
    account->setManagedName(kNil);
    EXPECT_EQ(account->managedName(), Text("ann"));
    account->_setPassword(kNil);
    EXPECT_EQ(account->password(), kNil);
    account->setApplicationID("com.example.other");
    EXPECT_EQ(account->applicationID(), Text("com.example.other"));
    account->setApplicationName("My App");
    EXPECT_EQ(account->applicationName(), Text("My App"));
    account->_setApplicationPrefix("members");
    EXPECT_EQ(account->_applicationPrefix(), Text("members"));
    account->_setDiskHost("disk.example.com", 443, "https");
    ASSERT_TRUE(account->_diskURL());
    // The port is spelled out although 443 is the default for https.
    EXPECT_EQ(account->_diskURL()->absoluteString(), "https://disk.example.com:443");
    // The expected text is built from the running system's version, so the check holds on any
    // kernel. The application name and ID must be the ones set above, not those from creation.
    EXPECT_EQ(account->_userAgent(), ZV_ZVIdentityStore::_userAgentWithOSVersion(
                                         ZV_ZVUtilities::_osVersionNum(), std::string("My App"),
                                         std::string("com.example.other")));
}

// A rename changes name() alone. The owner and the principal identifier keep the values from
// creation, so code that uses the identifier as a key still finds its entry after a rename.
TEST(AccountsAccount, PrincipalIDIsFixedAtCreation) {
    auto account = ZV_ZVAccount::initWithName("ann", "pw", "com.example.app");
    auto secondary = ZV_ZVSecondaryUser::secondaryUserWithName("ann", "pw", "bob", "com.example.app");
    ASSERT_TRUE(account && secondary);
    account->_setName("anna");
    secondary->_setName("anna");
    EXPECT_EQ(account->name(), Text("anna"));
    EXPECT_EQ(account->owner(), Text("ann"));
    EXPECT_EQ(account->principalID(), "/_principals/ann");
    EXPECT_EQ(secondary->name(), Text("anna"));
    EXPECT_EQ(secondary->principalID(), "/_principals/ann@bob");
}

// A subclass made the way the member account is: its own name() and owner() decide the
// principal identifier.
class RenamingAccount : public ZV_ZVAccount {
public:
    explicit RenamingAccount(Token token) : ZV_ZVAccount(token) {}
    // The password and application ID are fixed and valid, so only a nil name can make this return
    // null.
    static std::shared_ptr<RenamingAccount> make(const Text& name) {
        return _makeAccount<RenamingAccount>(name, std::string("pw"), std::string("com.example.app"));
    }
    // The base version is called by its qualified name, as a plain name() would call this override
    // again without end. A nil base name gives "renamed-", so this override never returns nil.
    std::optional<std::string> name() const override { return "renamed-" + ZV_ZVAccount::name().value_or(""); }
};

// "ann" must give "renamed-ann". A virtual call made inside the base constructor would not reach
// the override, so the identifier has to be computed once the subclass object exists.
TEST(AccountsAccount, SubclassOverridesCountForThePrincipalID) {
    auto account = RenamingAccount::make("ann");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->principalID(), "/_principals/renamed-ann");
    // The nil check has to look at the argument itself: the override would turn a missing name
    // into "renamed-" and let it pass.
    EXPECT_EQ(RenamingAccount::make(kNil), nullptr);
}

// The name and password are the member's own, while the owner is the separate third argument; the
// identifier joins the two as "ann@bob".
TEST(AccountsSecondaryUser, IsACredentialAndAPrincipal) {
    auto user = ZV_ZVSecondaryUser::secondaryUserWithName("ann", "annpass", "bob", "com.example.app");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->_isSecondaryUser());
    EXPECT_EQ(user->name(), Text("ann"));
    EXPECT_EQ(user->owner(), Text("bob"));
    EXPECT_EQ(user->password(), Text("annpass"));
    EXPECT_EQ(user->managedName(), Text("ann"));
    EXPECT_EQ(user->principalID(), "/_principals/ann@bob");
    EXPECT_EQ(ZV_ZVSecondaryUser::principalIDWithName("u", "m"), "/_principals/u@m");
    EXPECT_EQ(user->credentialsAreValid(), nullptr);
    EXPECT_EQ(user->_accountInfo(), std::nullopt);

    // Neither the owner nor the password is required, and both read back as nil rather than as
    // empty text.
    auto ownerless = ZV_ZVSecondaryUser::initWithName("u", kNil, kNil, "com.example.app");
    ASSERT_TRUE(ownerless);
    EXPECT_EQ(ownerless->owner(), kNil);
    EXPECT_EQ(ownerless->password(), kNil);
}

TEST(AccountsSecondaryUser, KeepsFlagAndDelegateWeakly) {
    auto user = ZV_ZVSecondaryUser::secondaryUserWithName("ann", "annpass", "bob", "com.example.app");
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->isSynchronous());
    user->setIsSynchronous(true);
    EXPECT_TRUE(user->isSynchronous());
    EXPECT_EQ(user->transactionDelegate(), nullptr);
    // This variable holds the only lasting strong reference; the pointer returned by the getter in
    // the check below is a temporary that is gone when that statement ends.
    auto delegate = std::make_shared<ZV_ZVTransactionDelegate>();
    user->setTransactionDelegate(delegate);
    EXPECT_EQ(user->transactionDelegate(), delegate);
    // Dropping the last strong reference destroys the delegate. The getter must then give null,
    // which shows that the user neither keeps the delegate alive nor returns a dangling pointer.
    delegate.reset();
    EXPECT_EQ(user->transactionDelegate(), nullptr);
}

}  // namespace
