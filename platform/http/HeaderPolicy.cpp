#include "platform/http/HeaderPolicy.h"

#include "platform/http/HTTPURL.h"

namespace qk::http {

HeaderSensitivity headerSensitivity(std::string_view name) {
    static constexpr std::string_view kCredential[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    static constexpr std::string_view kIdentifying[] = {"X-Client-Id", "X-Source-Id", "Vrisk-Trust-Group"};
    for (auto field : kCredential)
        if (equalsIgnoringCase(name, field)) return HeaderSensitivity::Credential;
    for (auto field : kIdentifying)
        if (equalsIgnoringCase(name, field)) return HeaderSensitivity::Identifying;
    return HeaderSensitivity::None;
}

}  // namespace qk::http
