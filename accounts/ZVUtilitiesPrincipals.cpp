// Splitting principal identifiers, which come back from the server in access-control
// replies: it lives with the accounts, which define the identifiers' forms.
#include <exception>
#include <string_view>

#include "QuindleKit/ZVPrincipals.h"
#include "runtime/ZVUtilities.h"

const char* const ZV_kZVPrincipalType = "PrincipalType";
const char* const ZV_kZVPrincipalName = "PrincipalName";
const char* const ZV_kZVPrincipalOwner = "PrincipalOwner";

const char* const ZV_kZVMemberAccount = "Zolvane Member";
const char* const ZV_kZVSecondaryUser = "Secondary User";
const char* const ZV_kZVGroup = "Group";

namespace {
constexpr std::string_view INDIVIDUAL_PRINCIPAL_PREFIX = "/_principals/";
constexpr std::string_view GROUP_PRINCIPAL_PREFIX = "/_groups/";
}  // namespace

std::optional<qk::Dictionary> ZV_ZVUtilities::principalPropertiesFromPrincipalID(
    const std::optional<std::string>& principalID) {
    if (!principalID) return std::nullopt;
    const std::string& id = *principalID;
    // The last at sign: a name may hold at signs, an owner cannot. Neither prefix holds one,
    // so a found at sign always lies after the prefix.
    const size_t found = id.rfind('@');
    const size_t at = found == std::string::npos ? 0 : found;

    std::optional<std::string> type, name, owner;
    try {
        if (id.starts_with(GROUP_PRINCIPAL_PREFIX) && at > 0) {
            type = ZV_kZVGroup;
            name = id.substr(GROUP_PRINCIPAL_PREFIX.size(), at - GROUP_PRINCIPAL_PREFIX.size());
            owner = id.substr(at + 1);
        } else if (id.starts_with(INDIVIDUAL_PRINCIPAL_PREFIX)) {
            if (at < 1) {
                type = ZV_kZVMemberAccount;
                name = id.substr(INDIVIDUAL_PRINCIPAL_PREFIX.size());
                owner = name;
            } else {
                type = ZV_kZVSecondaryUser;
                name = id.substr(INDIVIDUAL_PRINCIPAL_PREFIX.size(), at - INDIVIDUAL_PRINCIPAL_PREFIX.size());
                owner = id.substr(at + 1);
            }
        }
    } catch (const std::exception&) {
        // What was found so far decides, by the rule below.
    }
    if (!type || !name || !owner) return std::nullopt;
    qk::Dictionary properties;
    properties.set(ZV_kZVPrincipalType, *type);
    properties.set(ZV_kZVPrincipalName, *name);
    properties.set(ZV_kZVPrincipalOwner, *owner);
    return properties;
}
