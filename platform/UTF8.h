// UTF-8 encoding and validation shared by the text readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qk {

// Appends the UTF-8 form of a code point; the caller keeps it within U+10FFFF.
void appendUTF8(std::string& out, uint32_t codePoint);

// Whether text is well-formed UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool isValidUTF8(std::string_view text);

}  // namespace qk
