// Principal identifiers, as access-control replies name them: the whole input is one
// identifier. What the splitter reports must put the identifier back together.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/ZVPrincipals.h"
#include "fuzz/FuzzSupport.h"
#include "runtime/ZVUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    const std::string id(reinterpret_cast<const char*>(bytes), size);
    const std::optional<qk::Dictionary> properties = ZV_ZVUtilities::principalPropertiesFromPrincipalID(id);
    if (!properties) {
        // Only text of neither form goes unrecognised.
        QK_FUZZ_EXPECT(!id.starts_with("/_principals/"));
        QK_FUZZ_EXPECT(!id.starts_with("/_groups/") || id.find('@') == std::string::npos);
        return 0;
    }
    QK_FUZZ_EXPECT(properties->size() == 3);
    const std::string* type = properties->stringFor(ZV_kZVPrincipalType);
    const std::string* name = properties->stringFor(ZV_kZVPrincipalName);
    const std::string* owner = properties->stringFor(ZV_kZVPrincipalOwner);
    QK_FUZZ_EXPECT(type && name && owner);
    if (*type == ZV_kZVMemberAccount) {
        QK_FUZZ_EXPECT(*name == *owner);
        QK_FUZZ_EXPECT("/_principals/" + *name == id);
        QK_FUZZ_EXPECT(name->find('@') == std::string::npos);
    } else if (*type == ZV_kZVSecondaryUser) {
        QK_FUZZ_EXPECT("/_principals/" + *name + "@" + *owner == id);
    } else {
        QK_FUZZ_EXPECT(*type == ZV_kZVGroup);
        QK_FUZZ_EXPECT("/_groups/" + *name + "@" + *owner == id);
    }
    // The last at sign splits: an owner never holds one.
    QK_FUZZ_EXPECT(owner->find('@') == std::string::npos || *type == ZV_kZVMemberAccount);
    // Nil is refused too.
    QK_FUZZ_EXPECT(!ZV_ZVUtilities::principalPropertiesFromPrincipalID(std::nullopt));
    return 0;
}
