// What the tests of the C interface share: an owner that releases a reference, and strings
// made and read through the C interface itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "QuindleKit/QKValues.h"

namespace qk::test {

struct QKReleaser {
    void operator()(const void* ref) const { QK_Release(ref); }
};
using QKOwned = std::unique_ptr<const void, QKReleaser>;

inline QK_StringRef str(std::string_view text) {
    return QK_StringCreateWithUTF8(nullptr, text.data(), text.size());
}
inline std::string text(QK_TypeRef string) {
    const char* bytes = QK_StringGetUTF8(static_cast<QK_StringRef>(string));
    return bytes ? std::string(bytes, QK_StringGetUTF8Length(static_cast<QK_StringRef>(string))) : "<not a string>";
}

}  // namespace qk::test
