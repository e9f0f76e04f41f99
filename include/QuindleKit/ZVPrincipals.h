// How access-control principals are named. A member is "/_principals/<name>", a secondary
// user "/_principals/<name>@<owner>", a group "/_groups/<name>@<owner>"; the owner is always a
// member's name. Splitting an identifier back into its parts gives a dictionary under the
// three keys below, whose type is one of the three type values.
#pragma once

#include "QuindleKit/Export.h"

// Keys of the principal properties (each value a string).
QK_EXPORT extern const char* const ZV_kZVPrincipalType;   // "PrincipalType"
QK_EXPORT extern const char* const ZV_kZVPrincipalName;   // "PrincipalName"
QK_EXPORT extern const char* const ZV_kZVPrincipalOwner;  // "PrincipalOwner"

// Values under ZV_kZVPrincipalType.
QK_EXPORT extern const char* const ZV_kZVMemberAccount;  // "Zolvane Member"
QK_EXPORT extern const char* const ZV_kZVSecondaryUser;  // "Secondary User"
QK_EXPORT extern const char* const ZV_kZVGroup;          // "Group"
