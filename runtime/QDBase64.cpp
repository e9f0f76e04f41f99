#include "runtime/QDBase64.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Writes 4 * ceil(length / 3) characters and a NUL; returns the characters written.
size_t encodeInto(const uint8_t* in, size_t length, char* out) {
    size_t o = 0;
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    if (i < length) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < length) v |= uint32_t(in[i + 1]) << 8;
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 0x3F] : kPad;
        out[o++] = kPad;
    }
    out[o] = '\0';
    return o;
}

}  // namespace

int64_t ZV_QD_base64_encode(const void* bytes, size_t length, char** result) {
    if (result == nullptr) return -1;
    *result = nullptr;
    if (length > (SIZE_MAX / 4) - 4) return -1;
    char* out = static_cast<char*>(std::malloc((length * 4) / 3 + 4));
    if (out == nullptr) return -1;
    const size_t written = encodeInto(static_cast<const uint8_t*>(bytes), length, out);
    *result = out;
    return static_cast<int64_t>(written);
}

int64_t ZV_QD_base64_decode(const char* text, uint8_t* target, size_t targetSize) {
    if (text == nullptr) return -1;
    size_t out = 0;
    int state = 0;
    // Low bits of the last character not yet part of a whole byte; kept here rather than in
    // the target, so that a target of exactly the decoded size suffices.
    uint8_t pending = 0;
    const char* p = text;
    char ch = '\0';
    auto emit = [&](uint8_t byte) {
        if (target != nullptr) {
            if (out >= targetSize) return false;
            target[out] = byte;
        }
        ++out;
        return true;
    };
    while ((ch = *p++) != '\0') {
        if (isSpace(ch)) continue;
        if (ch == kPad) break;
        const int v = value(ch);
        if (v < 0) return -1;
        switch (state) {
            case 0:
                pending = static_cast<uint8_t>(v << 2);
                state = 1;
                break;
            case 1:
                if (!emit(static_cast<uint8_t>(pending | (v >> 4)))) return -1;
                pending = static_cast<uint8_t>((v & 0x0F) << 4);
                state = 2;
                break;
            case 2:
                if (!emit(static_cast<uint8_t>(pending | (v >> 2)))) return -1;
                pending = static_cast<uint8_t>((v & 0x03) << 6);
                state = 3;
                break;
            default:
                if (!emit(static_cast<uint8_t>(pending | v))) return -1;
                pending = 0;
                state = 0;
                break;
        }
    }

    if (ch == kPad) {
        switch (state) {
            case 0:
            case 1:
                return -1;  // padding cannot stand in the first or second place of a quantum
            case 2:
                // "xx=" must be followed by a second "=".
                while ((ch = *p++) != '\0' && isSpace(ch)) {
                }
                if (ch != kPad) return -1;
                [[fallthrough]];
            case 3:
                while ((ch = *p++) != '\0') {
                    if (!isSpace(ch)) return -1;
                }
                // The bits the padding stands for must be zero.
                if (target != nullptr && pending != 0) return -1;
                break;
            default:
                break;
        }
    } else if (state != 0) {
        return -1;  // ended inside a quantum
    }
    return static_cast<int64_t>(out);
}

int ZV_EncodeAsBase64(const char* input, char* output) {
    if (input == nullptr || output == nullptr) return 0;
    const size_t length = std::strlen(input);
    if (length == 0) return 0;
    encodeInto(reinterpret_cast<const uint8_t*>(input), length, output);
    return 1;
}
