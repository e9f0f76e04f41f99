/*
 * Reads the kernel release and packs it into a number whose hexadecimal digits spell the version,
 * and looks up the name of the process's effective user.
 */
#include "platform/SystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qk {

namespace {

// Reads the decimal number at text[pos], advancing pos; -1 when none is there.
int readNumber(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return -1;
    long n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Stops growing at 1000, so a long run of digits cannot overflow, yet all its digits are
        // consumed.
        n = std::min(n * 10 + (text[pos] - '0'), 1000L);
        ++pos;
    }
    return static_cast<int>(n);
}

// 24 -> 0x24: each decimal digit becomes one hexadecimal digit.
int32_t spelled(int twoDigits) {
    twoDigits = std::clamp(twoDigits, 0, 99);
    return (twoDigits / 10) * 16 + twoDigits % 10;
}

}  // namespace

int32_t versionNumberFromRelease(std::string_view release) {
    size_t pos = 0;
    int major = readNumber(release, pos);
    if (major < 0) return 0;
    int minor = 0, patch = 0;
    if (pos < release.size() && release[pos] == '.') {
        ++pos;
        // A missing number, as in "6.", counts as 0.
        minor = std::max(readNumber(release, pos), 0);
        if (pos < release.size() && release[pos] == '.') {
            ++pos;
            patch = std::max(readNumber(release, pos), 0);
        }
    }
    // "5.15.167" gives 0x05FF: 5 fills the upper byte, and 15 and the capped 167 take one digit
    // each.
    return spelled(major) << 8 | std::min(minor, 15) << 4 | std::min(patch, 15);
}

int32_t osVersionNumber() {
    struct utsname names {};
    if (uname(&names) != 0) return 0;
    return versionNumberFromRelease(names.release);
}

std::optional<std::string> loginName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when there is no fixed limit.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return std::string(found->pw_name);
    // Tried when the user id has no entry with a name.
    char name[256];
    if (getlogin_r(name, sizeof name) == 0 && *name) return std::string(name);
    return std::nullopt;
}

}  // namespace qk
