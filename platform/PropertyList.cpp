/*
 * Tells the three property list forms apart and hands the bytes to the matching reader. The plist
 * namespace holds the conversions for text, base64, integers and reals, which turn malformed input
 * into nullopt instead of a partial result. Integers come back in the narrowest Value that fits,
 * and reals are written so that they read back unchanged. The binary reader shares setError(),
 * integerValue() and utf16ToUTF8() from here.
 */
#include "platform/PropertyList.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "QuindleKit/Date.h"
#include "platform/Format.h"
#include "platform/PropertyListDetail.h"
#include "platform/UTF8.h"

namespace qk {

namespace plist {

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUTF8(const std::vector<uint16_t>& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600, and the extra step skips the second unit.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUTF8(out, 0xFFFD);
        } else {
            appendUTF8(out, u);
        }
    }
    return out;
}

int base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with whitespace anywhere; padding optional.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (unsigned char c : text) {
        if (std::isspace(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int d = base64Digit(c);
        // Once a '=' has been seen, only whitespace and more '=' may follow.
        if (d < 0 || padding) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(d);
        bits += 6;
        // acc is never masked: older bits shift out at the top, and bits tells how many low ones
        // are still unwritten. "TWE=" has 12 bits after two digits, writes 'M' and keeps 4; the
        // third digit makes 10, writes 'a' and leaves 2, which are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string base64Encode(const uint8_t* bytes, size_t length) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        // Three bytes fill 24 bits, cut into four digits; missing bytes count as zero and their
        // digits become '='. "Ma" gives "TWE=", and a single byte gives two digits and "==".
        uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < length) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < length) n |= bytes[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < length ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < length ? digits[n & 63] : '=';
    }
    return out;
}

Value integerValue(int64_t n) {
    // 2147483647 becomes an int32 and 2147483648 an int64.
    if (n >= INT32_MIN && n <= INT32_MAX) return Value::int32(static_cast<int32_t>(n));
    return Value::int64(n);
}

std::optional<int64_t> parseInteger(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string s(text);
    if (s.empty()) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    long long n;
    int base = 10;
    const char* start = s.c_str();
    bool negative = false;
    if (*start == '-' || *start == '+') {
        negative = *start == '-';
        ++start;
    }
    if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
        base = 16;
        start += 2;
    }
    // strtoull would itself skip spaces and accept a sign, so "--5" has to be stopped here. A
    // letter in decimal text passes this test but fails the check of end below.
    if (!std::isxdigit(static_cast<unsigned char>(*start))) return std::nullopt;
    unsigned long long u = std::strtoull(start, &end, base);
    if (errno == ERANGE || *end != '\0') return std::nullopt;
    if (negative) {
        if (u > static_cast<unsigned long long>(INT64_MAX) + 1) return std::nullopt;
        // The magnitude 2^63 is valid only for a negative number, and negating it as a long long
        // would overflow, so INT64_MIN is given directly.
        n = u == static_cast<unsigned long long>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<long long>(u);
    } else {
        if (u > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
        n = static_cast<long long>(u);
    }
    return n;
}

std::optional<double> parseReal(std::string_view text) {
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t first = 0;
    while (first < s.size() && std::isspace(static_cast<unsigned char>(s[first]))) ++first;
    s = s.substr(first);
    // On empty text strtod would consume nothing, leave end at the terminator and pass as 0.
    if (s.empty()) return std::nullopt;
    if (s == "nan") return NAN;
    if (s == "inf" || s == "+infinity" || s == "infinity") return INFINITY;
    if (s == "-inf" || s == "-infinity") return -INFINITY;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (*end != '\0') return std::nullopt;
    return d;
}

std::string realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    // 17 significant digits are enough to read back any double, so this is the fallback when no
    // shorter text does. 0.1 already matches at precision 1.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    // The shortest text that reads back to the same double.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
        if (std::strtod(shorter, nullptr) == d) {
            std::snprintf(buf, sizeof buf, "%s", shorter);
            break;
        }
    }
    std::string s = buf;
    // Keeps a whole number recognisable as a real: 3 is written "3.0", while "1e+20" stays as it
    // is.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}


}  // namespace plist

// Tells the form apart by its first bytes.
std::optional<Value> propertyListFromData(const Data& data, std::string* error, PropertyListFormat* format) {
    std::string_view bytes = data.view();
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") {
        // format is set before parsing, so the caller learns the detected form even when reading
        // fails.
        if (format) *format = PropertyListFormat::Binary;
        return propertyListFromBinaryData(bytes, error);
    }
    // A UTF-8 byte-order mark may stand before either text form.
    std::string_view text = bytes;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    bool xml = false;
    // When the text is empty or all whitespace, first equals its size and substr gives an empty
    // view, so it goes to the old-style reader.
    if (text.substr(first, 1) == "<") {
        // "<0fbd 77>" is old-style data; anything else that opens with "<" is XML.
        size_t i = first + 1;
        while (i < text.size() && (std::isxdigit(static_cast<unsigned char>(text[i])) ||
                                   std::isspace(static_cast<unsigned char>(text[i]))))
            ++i;
        // The scan over "<0fbd 77>" stops at '>', so it is data; "<?xml" stops at '?' and "<dict>"
        // at 'i', so both are XML. A '<' with only hex digits and spaces up to the end also counts
        // as XML.
        xml = i >= text.size() || text[i] != '>';
    }
    if (xml) {
        if (format) *format = PropertyListFormat::XML;
        // The XML reader gets the bytes with any byte-order mark still in place; the old-style
        // reader gets them without it.
        return propertyListFromXMLData(bytes, error);
    }
    if (format) *format = PropertyListFormat::OpenStep;
    return propertyListFromOpenStepString(text, error);
}

}  // namespace qk
