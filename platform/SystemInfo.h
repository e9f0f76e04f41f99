// Facts about the running system that the library reports or keys on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qk {

// The operating-system (kernel) version as hexadecimal digits that spell it: two for the
// major number, one each for the minor and patch numbers ("6.1.9" -> 0x0619; parts beyond
// a digit's range are clamped). 0 when the version cannot be read.
int32_t osVersionNumber();
// The same encoding of a release text such as "6.1.0-18-amd64"; 0 when it has no number.
int32_t versionNumberFromRelease(std::string_view release);

// The name of the user the process runs as; nullopt when the system does not know it.
std::optional<std::string> loginName();

}  // namespace qk
