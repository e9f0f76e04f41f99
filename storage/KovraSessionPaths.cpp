#include "storage/KovraSessionPaths.h"

#include <cstdint>

#include "platform/Format.h"

namespace {

// Escaped forms are undone this many times at most: enough for any layering a server or proxy
// could undo on the way, and a bound for hostile input.
constexpr int kDecodeRounds = 8;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Valid "%XX" escapes undone; everything else (a lone "%" included) kept as it is. Unlike
// ZV_stringByURLUnquoting, which leaves the whole text as it was at the first malformed escape
// or bytes that are not UTF-8, this never gives up, so no stray "%zz" can hide a dot segment.
std::string decodeOnce(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool hasLineOrNul(std::string_view text) {
    for (char c : text)
        if (c == '\0' || c == '\r' || c == '\n') return true;
    return false;
}

bool hasDotSegment(std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            std::string_view segment = text.substr(start, i - start);
            if (segment == "." || segment == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

const char* const kDotSegment = "it holds a \".\" or \"..\" segment, which could leave the owner's area";
const char* const kLineOrNul = "it holds a NUL, CR or LF character";

}  // namespace

std::optional<std::string> ZV_KovraSessionPathRule::refusalForPath(std::string_view path) {
    std::string text(path);
    for (int round = 0; round < kDecodeRounds; ++round) {
        if (hasLineOrNul(text)) return std::string(kLineOrNul);
        if (hasDotSegment(text)) return std::string(kDotSegment);
        std::string decoded = decodeOnce(text);
        if (decoded == text) return std::nullopt;
        text = std::move(decoded);
    }
    // Still escaped after every round: nobody writes a real path like that.
    return std::string("it is escaped too many times over");
}

std::optional<std::string> ZV_KovraSessionPathRule::refusalForOwner(const std::optional<std::string>& owner) {
    if (!owner || owner->empty()) return std::string("no owner names the area");
    std::string text(*owner);
    for (int round = 0; round < kDecodeRounds; ++round) {
        if (hasLineOrNul(text)) return std::string("its owner holds a NUL, CR or LF character");
        if (text == "." || text == ".." || text.find_first_of("/\\") != std::string::npos)
            return std::string("its owner does not name a single area");
        std::string decoded = decodeOnce(text);
        if (decoded == text) return std::nullopt;
        text = std::move(decoded);
    }
    return std::string("its owner is escaped too many times over");
}

std::optional<std::string> ZV_KovraSessionPathRule::servicePath(const std::optional<std::string>& prefix,
                                                                const std::optional<std::string>& owner,
                                                                const std::optional<std::string>& path) {
    const std::string given = path.value_or("");
    if (refusalForPath(given) || refusalForOwner(owner)) return std::nullopt;
    std::string head = prefix.value_or("");
    if (!head.empty() && head.front() != '/') head.insert(head.begin(), '/');
    if (!given.empty() && given.front() != '/') return qk::format("%@/%@/%@", head, *owner, given);
    return qk::format("%@/%@%@", head, *owner, given);
}

std::string ZV_KovraSessionPathRule::printable(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}
