// Pieces the property-list readers and writers share: numbers, base64 and UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuindleKit/Value.h"

namespace qk::plist {

void setError(std::string* error, std::string text);
std::string utf16ToUTF8(const std::vector<uint16_t>& units);
int base64Digit(unsigned char c);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
std::string base64Encode(const uint8_t* bytes, size_t length);
// An int32 Value when the number fits, else int64.
Value integerValue(int64_t n);
std::optional<int64_t> parseInteger(std::string_view text);
std::optional<double> parseReal(std::string_view text);
// The shortest text that reads back to the same double ("nan", "inf" as such).
std::string realText(double d);

}  // namespace qk::plist
