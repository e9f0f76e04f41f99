#include "platform/Data.h"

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

}  // namespace qk
