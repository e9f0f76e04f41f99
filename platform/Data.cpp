/*
 * Prints data as hex and copies ranges out of it, both through the virtual bytes() and length().
 */
#include "QuindleKit/Data.h"

#include <cerrno>
#include <cstring>

namespace qk {

std::string Data::description() const {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    const uint8_t* p = bytes();
    for (uint64_t i = 0, n = length(); i < n; ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out + ">";
}

int Data::readBytes(uint64_t offset, void* buffer, size_t length) const {
    const uint64_t total = this->length();
    // Testing offset first keeps total - offset from wrapping: with total 10, offset 8 allows 2
    // bytes.
    if (offset > total || length > total - offset) return EIO;
    if (length > 0) std::memcpy(buffer, bytes() + offset, length);
    return 0;
}

}  // namespace qk
