#include "runtime/SourceIdentifier.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "runtime/QDBase64.h"
#include "runtime/QDMD5.h"

namespace {

// The login name of the session; the effective user's name when there is no session entry
// (services and containers often have none).
std::string loginName() {
    char buffer[256];
    if (getlogin_r(buffer, sizeof buffer) == 0 && buffer[0] != '\0') return buffer;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> storage(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return {};
}

// The primary Ethernet interface is the first, by name, non-loopback Ethernet interface with
// a non-zero 6-byte address; the order of getifaddrs is not stable across boots.
bool primaryHardwareAddress(uint8_t address[6]) {
    std::memset(address, 0, 6);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::map<std::string, std::vector<uint8_t>> candidates;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || it->ifa_name == nullptr) continue;
        if ((it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
        std::vector<uint8_t> bytes(ll->sll_addr, ll->sll_addr + 6);
        bool allZero = true;
        for (uint8_t b : bytes) allZero = allZero && b == 0;
        if (!allZero) candidates.emplace(it->ifa_name, std::move(bytes));
    }
    freeifaddrs(list);
    if (!candidates.empty()) std::memcpy(address, candidates.begin()->second.data(), 6);
    return true;
}

}  // namespace

int ZV__encodedSourceIDFor(const char* login, const uint8_t hardwareAddress[6], char output[32]) {
    output[0] = '\0';
    if (login == nullptr || login[0] == '\0') return 0;
    char hex[13];
    for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", hardwareAddress[i]);
    const std::string text = std::string(login) + ":" + hex;
    uint8_t digest[16];
    ZV_QD_MD5(text.data(), text.size(), digest);
    char* encoded = nullptr;
    const int64_t length = ZV_QD_base64_encode(digest, sizeof digest, &encoded);
    if (length < 0 || encoded == nullptr) return 0;
    std::snprintf(output, 32, "%s", encoded);
    std::free(encoded);
    return 1;
}

int ZV_GetEncodedSourceID(char output[32]) {
    output[0] = '\0';
    const std::string login = loginName();
    if (login.empty()) return 0;
    uint8_t address[6];
    if (!primaryHardwareAddress(address)) return 0;
    return ZV__encodedSourceIDFor(login.c_str(), address, output);
}

std::optional<std::string> ZV__encodedSourceId() {
    char buffer[32];
    if (ZV_GetEncodedSourceID(buffer) == 0 || buffer[0] == '\0') return std::nullopt;
    return std::string(buffer);
}
