// Calendar arithmetic and the text forms of dates, by hand in the C locale (no locale-
// dependent parsing, no time-zone database: every form here is UTC or a numeric offset).
#include "QuindleKit/Date.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "platform/Calendar.h"

namespace qk {

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second, weekday;
};

Civil civilFromUnix(int64_t t) {
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t rest = t - days * 86400;
    Civil c{};
    c.hour = static_cast<unsigned>(rest / 3600);
    c.minute = static_cast<unsigned>(rest % 3600 / 60);
    c.second = static_cast<unsigned>(rest % 60);
    c.weekday = static_cast<unsigned>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    const CivilDate date = civilFromDays(days);
    c.year = date.year;
    c.month = date.month;
    c.day = date.day;
    return c;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A cursor over the text; every read either consumes what it names or fails.
struct Scanner {
    std::string_view s;
    size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    bool takeSpaces() {  // one or more blanks
        size_t start = i;
        while (peek(' ')) ++i;
        return i > start;
    }
    // Exactly n digits (n = 0: one or more, at most 9).
    bool digits(size_t n, int& out) {
        size_t start = i;
        int64_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && (n == 0 ? i - start < 9 : i - start < n)) {
            v = v * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start || (n && i - start != n)) {
            i = start;
            return false;
        }
        out = static_cast<int>(v);
        return true;
    }
    // One of the names, matched without regard to case; its index or -1.
    int name(const char* const* names, int count) {
        for (int k = 0; k < count; ++k) {
            size_t len = std::strlen(names[k]);
            if (s.size() - i >= len && strncasecmp(s.data() + i, names[k], len) == 0) {
                size_t after = i + len;
                if (after < s.size() && std::isalpha(static_cast<unsigned char>(s[after]))) continue;
                i = after;
                return k;
            }
        }
        return -1;
    }
};

// "GMT", "UTC", "UT", "Z" or "+hhmm"/"-hhmm": the offset east of UTC in seconds.
bool readZone(Scanner& sc, int& offset) {
    static const char* const utc[] = {"GMT", "UTC", "UT", "Z"};
    if (sc.name(utc, 4) >= 0) {
        offset = 0;
        return true;
    }
    bool negative = sc.peek('-');
    if (!sc.take('+') && !sc.take('-')) return false;
    int hh = 0, mm = 0;
    if (!sc.digits(2, hh) || !sc.digits(2, mm) || hh > 23 || mm > 59) return false;
    offset = (negative ? -1 : 1) * (hh * 3600 + mm * 60);
    return true;
}

bool readTime(Scanner& sc, int& h, int& m, int& sec) {
    return sc.digits(2, h) && sc.take(':') && sc.digits(2, m) && sc.take(':') && sc.digits(2, sec);
}

std::optional<Date> makeDate(int64_t year, int month, int day, int hour, int minute, int second, double fraction,
                             int offset) {
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)))
        return std::nullopt;
    // 60 is a leap second; it reads as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    int64_t t = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                minute * 60 + second - offset;
    return Date::fromUnixTime(static_cast<double>(t) + fraction);
}

// The whole seconds of 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z since 1970: the years
// the text forms carry.
constexpr double kFirstWritableSecond = -62135596800.0;
constexpr double kLastWritableSecond = 253402300799.0;

// Whole seconds since 1970 of a date, rounded down so a formatted second never runs ahead.
// Dates arrive as plain numbers (binary property lists): one outside the writable years is
// taken as the nearest writable one, and NaN as the reference date, so the conversion never
// overflows and the text always reads back.
int64_t unixSeconds(const Date& d) {
    double t = d.timeIntervalSince1970();
    if (std::isnan(t)) t = Date::kSecondsFrom1970To2001;
    t = std::clamp(std::floor(t), kFirstWritableSecond, kLastWritableSecond);
    return static_cast<int64_t>(t);
}

}  // namespace

Date Date::now() {
    auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fromUnixTime(since1970);
}

double Date::timeIntervalSinceNow() const { return seconds_ - now().seconds_; }

std::string Date::description() const {
    Civil c = civilFromUnix(unixSeconds(*this));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u +0000", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    return buf;
}

std::string Date::rfc1123() const {
    Civil c = civilFromUnix(unixSeconds(*this));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT", kWeekdays[c.weekday], c.day,
                  kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
    return buf;
}

std::string Date::iso8601() const {
    Civil c = civilFromUnix(unixSeconds(*this));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return buf;
}

std::optional<Date> Date::parseRFC1123(std::string_view text) {
    Scanner sc{text};
    sc.takeSpaces();
    // The weekday names a day but the date decides; a wrong weekday is not refused.
    bool longName = false;
    if (sc.name(kLongWeekdays, 7) >= 0)
        longName = true;
    else if (sc.name(kWeekdays, 7) < 0)
        return std::nullopt;
    int day = 0, month = 0, year = 0, h = 0, m = 0, s = 0, offset = 0;
    if (sc.take(',')) {
        sc.takeSpaces();
        if (!sc.digits(0, day) || day > 99) return std::nullopt;
        if (sc.take('-')) {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
            if ((month = sc.name(kMonths, 12) + 1) == 0 || !sc.take('-') || !sc.digits(0, year)) return std::nullopt;
            if (year < 100) year += year < 70 ? 2000 : 1900;
        } else {  // RFC 1123: "Sun, 06 Nov 1994 08:49:37 GMT"
            if (longName || !sc.takeSpaces() || (month = sc.name(kMonths, 12) + 1) == 0 || !sc.takeSpaces() ||
                !sc.digits(4, year))
                return std::nullopt;
        }
        if (!sc.takeSpaces() || !readTime(sc, h, m, s) || !sc.takeSpaces() || !readZone(sc, offset))
            return std::nullopt;
    } else {  // asctime: "Sun Nov  6 08:49:37 1994"
        if (longName || !sc.takeSpaces() || (month = sc.name(kMonths, 12) + 1) == 0 || !sc.takeSpaces() ||
            !sc.digits(0, day) || day > 99 || !sc.takeSpaces() || !readTime(sc, h, m, s) || !sc.takeSpaces() ||
            !sc.digits(4, year))
            return std::nullopt;
    }
    sc.takeSpaces();
    if (!sc.atEnd()) return std::nullopt;
    return makeDate(year, month, day, h, m, s, 0, offset);
}

std::optional<Date> Date::parseISO8601(std::string_view text) {
    Scanner sc{text};
    int year = 0, month = 0, day = 0, h = 0, m = 0, s = 0, offset = 0;
    if (!sc.digits(4, year)) return std::nullopt;
    bool extended = sc.take('-');
    if (!sc.digits(2, month) || (extended && !sc.take('-')) || !sc.digits(2, day)) return std::nullopt;
    if (!sc.take('T') && !sc.take('t')) return std::nullopt;
    if (!sc.digits(2, h)) return std::nullopt;
    bool colons = sc.take(':');
    if (!sc.digits(2, m) || (colons && !sc.take(':')) || !sc.digits(2, s)) return std::nullopt;
    double fraction = 0;
    if (sc.take('.') || sc.take(',')) {
        size_t start = sc.i;
        double scale = 0.1;
        while (!sc.atEnd() && sc.s[sc.i] >= '0' && sc.s[sc.i] <= '9') {
            fraction += (sc.s[sc.i++] - '0') * scale;
            scale /= 10;
        }
        if (sc.i == start) return std::nullopt;
    }
    if (!sc.atEnd()) {
        if (sc.take('Z') || sc.take('z')) {
            offset = 0;
        } else {
            bool negative = sc.peek('-');
            if (!sc.take('+') && !sc.take('-')) return std::nullopt;
            int hh = 0, mm = 0;
            if (!sc.digits(2, hh)) return std::nullopt;
            sc.take(':');
            if (!sc.atEnd() && !sc.digits(2, mm)) return std::nullopt;
            if (hh > 23 || mm > 59) return std::nullopt;
            offset = (negative ? -1 : 1) * (hh * 3600 + mm * 60);
        }
        if (!sc.atEnd()) return std::nullopt;
    }
    return makeDate(year, month, day, h, m, s, fraction, offset);
}

}  // namespace qk
