// Splitting principal identifiers into type, name and owner.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QuindleKit/ZVAccount.h"
#include "QuindleKit/ZVPrincipals.h"
#include "QuindleKit/ZVSecondaryUser.h"
#include "runtime/ZVUtilities.h"

namespace {

using Text = std::optional<std::string>;

// The table test below reaches the three keys through their constants, so a changed key text would
// pass there and is caught here. The type texts are written out as literals in both tests.
TEST(AccountsPrincipalIDs, ExportedTexts) {
    EXPECT_STREQ(ZV_kZVPrincipalType, "PrincipalType");
    EXPECT_STREQ(ZV_kZVPrincipalName, "PrincipalName");
    EXPECT_STREQ(ZV_kZVPrincipalOwner, "PrincipalOwner");
    EXPECT_STREQ(ZV_kZVMemberAccount, "Zolvane Member");
    EXPECT_STREQ(ZV_kZVSecondaryUser, "Secondary User");
    EXPECT_STREQ(ZV_kZVGroup, "Group");
}

TEST(AccountsPrincipalIDs, SplitsEachForm) {
    struct Case {
        // An absent identifier is kept apart from an empty one; both must give no properties.
        Text id;
        const char* type;  // nullptr: no properties
        const char* name;
        const char* owner;
    };
    // With "/_principals/u@x@m", the prefix leaves "u@x@m", and the split at the last at sign
    // gives name "u@x" and owner "m". Without an at sign a principal is its own owner, but a group
    // gives no properties at all. Empty parts are kept as empty strings, so "/_groups/@m" is still
    // a group.
    const Case cases[] = {
        {"/_principals/a", "Zolvane Member", "a", "a"},
        {"/_principals/u@m", "Secondary User", "u", "m"},
        {"/_principals/u@x@m", "Secondary User", "u@x", "m"},  // the last at sign splits
        {"/_principals/u@", "Secondary User", "u", ""},
        {"/_principals/@m", "Secondary User", "", "m"},
        {"/_principals/", "Zolvane Member", "", ""},
        {"/_principals/a b/c", "Zolvane Member", "a b/c", "a b/c"},
        {"/_groups/g@m", "Group", "g", "m"},
        {"/_groups/g@x@m", "Group", "g@x", "m"},
        {"/_groups/@m", "Group", "", "m"},
        {"/_groups/g", nullptr, nullptr, nullptr},
        {"/_groups/", nullptr, nullptr, nullptr},
        {"/_Principals/a", nullptr, nullptr, nullptr},  // prefixes compare exactly
        {"/_GROUPS/g@m", nullptr, nullptr, nullptr},
        {"_principals/a", nullptr, nullptr, nullptr},
        {"/_principals", nullptr, nullptr, nullptr},
        {"/users/a@m", nullptr, nullptr, nullptr},
        {"all", nullptr, nullptr, nullptr},
        {"@", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {std::nullopt, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.value_or("(nil)"));
        const std::optional<qk::Dictionary> properties = ZV_ZVUtilities::principalPropertiesFromPrincipalID(c.id);
        // A row without a type expects an empty optional, which the checks further down must not
        // dereference.
        if (!c.type) {
            EXPECT_EQ(properties, std::nullopt);
            continue;
        }
        ASSERT_TRUE(properties);
        // Together with the three lookups, the size rules out any extra key.
        EXPECT_EQ(properties->size(), 3u);
        EXPECT_EQ(properties->get(ZV_kZVPrincipalType), qk::Value(c.type));
        EXPECT_EQ(properties->get(ZV_kZVPrincipalName), qk::Value(c.name));
        EXPECT_EQ(properties->get(ZV_kZVPrincipalOwner), qk::Value(c.owner));
    }
}

// What the objects make, the parser reads back.
TEST(AccountsPrincipalIDs, ObjectsIdentifiersReadBack) {
    auto account = ZV_ZVAccount::initWithName("bob", "pw", "com.example.app");
    // The name holds an at sign itself, so the identifier reads back as "ann@work" owned by "bob"
    // only because the last at sign splits.
    auto user = ZV_ZVSecondaryUser::secondaryUserWithName("ann@work", "pw", "bob", "com.example.app");
    ASSERT_TRUE(account && user);
    const qk::Dictionary member{{ZV_kZVPrincipalType, ZV_kZVMemberAccount},
                                {ZV_kZVPrincipalName, "bob"},
                                {ZV_kZVPrincipalOwner, "bob"}};
    const qk::Dictionary secondary{{ZV_kZVPrincipalType, ZV_kZVSecondaryUser},
                                   {ZV_kZVPrincipalName, "ann@work"},
                                   {ZV_kZVPrincipalOwner, "bob"}};
    // Whole dictionaries are compared, so a missing, extra or different entry fails.
    EXPECT_EQ(ZV_ZVUtilities::principalPropertiesFromPrincipalID(account->principalID()), member);
    EXPECT_EQ(ZV_ZVUtilities::principalPropertiesFromPrincipalID(user->principalID()), secondary);
}

}  // namespace
