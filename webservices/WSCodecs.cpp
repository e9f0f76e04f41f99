/*
 * Converts bytes to and from base64 text, and dates to and from ISO 8601 text. Both readers are
 * lenient: the base64 one skips characters it doesn't know, and the date one counts unreadable
 * digits as 0 instead of failing. A date is read field by field through one forward-moving cursor,
 * then reduced to a day count and to seconds since 1970 in UTC. The writer goes the other way,
 * from whole seconds to calendar fields.
 */
#include "webservices/WSCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/Calendar.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 character, or -1 for anything else, "=" included; the decoder
// handles padding before it asks.
int alphabetValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Days since 1970-01-01 of a date read leniently: months outside 1-12 carry into years, and
// days count on from the first of the month (0 is the last day of the month before).
int64_t lenientDaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Month 13 adds a year and becomes January; month 0 takes one away and becomes December. The
    // two branches are needed because C++ division rounds towards zero.
    year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    return qk::daysFromCivil(year, static_cast<unsigned>(month), 1) + (day - 1);
}

// Reads the text at fixed widths: a non-digit, or a position past the end, counts as 0.
class FieldReader {
public:
    FieldReader(const char* bytes, size_t length) : bytes_(bytes), length_(length) {}
    bool more() const { return at_ < length_; }
    char peek() const { return more() ? bytes_[at_] : '\0'; }  // "\0" past the end
    // The position advances even past the end, so remaining() compares before it subtracts; the
    // unsigned difference would otherwise wrap.
    char take() { return more() ? bytes_[at_++] : (at_++, '\0'); }
    size_t remaining() const { return at_ < length_ ? length_ - at_ : 0; }
    // Consumes exactly width positions whatever they hold, so "1x" at width 2 reads as 10.
    int digits(int width) {
        int value = 0;
        for (int i = 0; i < width; ++i) {
            const char c = take();
            value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        }
        return value;
    }

private:
    const char* bytes_;
    size_t length_;
    size_t at_ = 0;
};

}  // namespace

std::string QD_encodeBinaryData(std::string_view bytes, int indent) {
    indent = std::clamp(indent, 0, 8);
    // From 76 characters at indent 0 down to 44 at indent 8, always a multiple of 4, so a line
    // break never splits a group of four. The tabs are not counted.
    const size_t lineLength = static_cast<size_t>(76 - 4 * indent);
    const std::string tabs(static_cast<size_t>(indent / 2), '\t');
    std::string out = tabs;
    size_t inLine = 0;
    auto put = [&](char c) {
        // Breaking only when another character is due leaves no newline at the end of the output.
        if (inLine >= lineLength) {
            out += '\n';
            out += tabs;
            inLine = 0;
        }
        out += c;
        ++inLine;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        put(kAlphabet[group >> 18 & 63]);
        put(kAlphabet[group >> 12 & 63]);
        put(kAlphabet[group >> 6 & 63]);
        put(kAlphabet[group & 63]);
    }
    // One or two bytes left over are filled up with zero bits and "=": the single byte 0x4D gives
    // "TQ==".
    if (const size_t rest = bytes.size() - i; rest > 0) {
        const uint32_t group = uint32_t(p[i]) << 16 | (rest > 1 ? uint32_t(p[i + 1]) << 8 : 0);
        put(kAlphabet[group >> 18 & 63]);
        put(kAlphabet[group >> 12 & 63]);
        put(rest > 1 ? kAlphabet[group >> 6 & 63] : '=');
        put('=');
    }
    return out;
}

qk::DataRef QD_decodeBinaryData(std::string_view text) {
    // The whole text is checked first, so a non-ASCII byte gives null even after a "<" that would
    // have ended the decoding.
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return nullptr;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t group = 0;
    int filled = 0;
    int padding = 0;  // "=" seen since the last character that is neither "=" nor white space
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '<') break;
        if (c == '=') {
            ++padding;
        } else if (!isBlank(c)) {
            padding = 0;
        }
        // "=" goes in as six zero bits, so padding completes a group like any other character.
        const int value = c == '=' ? 0 : alphabetValue(c);
        if (value < 0) continue;
        group = group << 6 | static_cast<uint32_t>(value);
        if (++filled < 4) continue;
        // The padding count decides how many of the three bytes are real: "TQ==" builds 0x4D0000
        // with padding 2 and yields only 0x4D.
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8 & 0xFF));
        if (padding == 0) out.push_back(static_cast<uint8_t>(group & 0xFF));
        group = 0;
        filled = 0;
    }
    // Characters that did not fill a group of four are dropped. Empty text gives an empty object,
    // not null.
    return std::make_shared<const qk::Data>(std::move(out));
}

qk::Date QD_wsCreateDateFromISO8601(const char* bytes, size_t length) {
    FieldReader in(bytes ? bytes : "", bytes ? length : 0);
    const int year = in.digits(4);
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (in.more()) {
        // The dashes are optional, so "2024-03-01" and "20240301" read alike.
        if (in.peek() == '-') in.take();
        month = in.digits(2);
        if (in.more()) {
            if (in.peek() == '-') in.take();
            day = in.digits(2);
        }
    }
    bool afterT = false;
    if (in.more() && (in.peek() == 'T' || in.peek() == 'Z')) {
        afterT = in.take() == 'T';
        if (in.more()) hour = in.digits(2);
        if (in.more() && in.take() == ':') {
            minute = in.digits(2);
            if (in.more() && in.take() == ':') {
                second = in.digits(2);
                // A fraction of a second ("55.250", "55,5") belongs to the seconds; read at the
                // fixed widths of a zone offset it would move the instant by hours.
                if (in.peek() == '.' || in.peek() == ',') {
                    in.take();
                    double scale = 0.1;
                    while (in.more() && in.peek() >= '0' && in.peek() <= '9') {
                        fraction += (in.take() - '0') * scale;
                        scale /= 10;
                    }
                }
            }
        }
    }
    int offsetSeconds = 0;
    if (afterT && in.more()) {
        int sign = 1;
        if (in.peek() == '-' || in.peek() == '+') sign = in.take() == '-' ? -1 : 1;
        // A lone "Z" is too short to be an offset and leaves it at 0, which is UTC.
        if (in.remaining() >= 3) {
            int offsetMinutes = in.digits(2) * 60;
            if (in.peek() == ':') {
                in.take();
                offsetMinutes += in.digits(2);
            }
            offsetSeconds = sign * offsetMinutes * 60;
        }
    }
    const int64_t days = lenientDaysFromCivil(year, month, day);
    // The offset is subtracted because the text holds local time: 12:00:00+02:00 is 10:00:00 UTC.
    const double unix = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + fraction -
                        offsetSeconds;
    return qk::Date::fromUnixTime(unix);
}

std::optional<qk::Date> QD_isoDecodeDate(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string ascii;
    ascii.reserve(text->size());
    // The reader counts positions, so a multi-byte UTF-8 character must take up one: its lead byte
    // becomes "x", read as digit 0, and its continuation bytes are dropped. Only absent text gives
    // nullopt.
    for (const char c : *text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            ascii.push_back(c);
        else if ((b & 0xC0) != 0x80)  // one "x" per character
            ascii.push_back('x');
    }
    return QD_wsCreateDateFromISO8601(ascii.data(), ascii.size());
}

int QD_wsKXDateToISO8601String(char* buffer, size_t size, qk::Date date, bool compact) {
    // Rounding down, not towards zero, keeps times before 1970 in the right second: -0.5 becomes
    // -1.
    const double seconds = std::floor(date.timeIntervalSince1970());
    const auto total = static_cast<int64_t>(seconds);
    int64_t days = total / 86400;
    int64_t rest = total % 86400;
    // Brings the remainder into 0 to 86399: -1 becomes 86399 on day -1, which prints as
    // 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const qk::CivilDate civil = qk::civilFromDays(days);
    const int64_t year = civil.year;
    const unsigned month = civil.month, day = civil.day;
    const auto hour = static_cast<unsigned>(rest / 3600), minute = static_cast<unsigned>(rest / 60 % 60),
               second = static_cast<unsigned>(rest % 60);
    const char* form = compact ? "%4.4u%2.2u%2.2uT%2.2u:%2.2u:%2.2uZ" : "%4.4u-%2.2u-%2.2uT%2.2u:%2.2u:%2.2uZ";
    char text[64];
    const int n = std::snprintf(text, sizeof text, form, static_cast<unsigned>(year), month, day, hour, minute, second);
    if (!buffer || size == 0) return 0;
    // A small buffer gets a shortened text, still null-terminated: size 11 keeps "2024-03-01". The
    // count returned leaves out the terminator.
    const size_t written = std::min(static_cast<size_t>(n > 0 ? n : 0), size - 1);
    std::copy_n(text, written, buffer);
    buffer[written] = '\0';
    return static_cast<int>(written);
}

std::string QD_isoEncodeDate(qk::Date date, bool compact) {
    // Larger than the 64-byte text the formatter builds, so nothing is cut here.
    char buffer[256];
    const int n = QD_wsKXDateToISO8601String(buffer, sizeof buffer, date, compact);
    return std::string(buffer, static_cast<size_t>(n));
}
