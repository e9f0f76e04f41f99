// A moment in time: seconds since 2001-01-01 00:00:00 UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Export.h"

namespace qk {

class QK_EXPORT Date {
public:
    static constexpr double kSecondsFrom1970To2001 = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}
    static Date now();
    static constexpr Date fromUnixTime(double seconds) { return Date(seconds - kSecondsFrom1970To2001); }
    static Date distantFuture() { return Date(63113904000.0); }

    double timeIntervalSinceReferenceDate() const { return seconds_; }
    double timeIntervalSince1970() const { return seconds_ + kSecondsFrom1970To2001; }
    double timeIntervalSinceNow() const;
    Date addingSeconds(double seconds) const { return Date(seconds_ + seconds); }

    // "Sun, 06 Nov 1994 08:49:37 GMT"; parsing also takes RFC 850 and asctime forms.
    std::string rfc1123() const;
    static std::optional<Date> parseRFC1123(std::string_view text);
    // "1994-11-06T08:49:37Z"; parsing takes fractions, numeric zone offsets and the basic
    // form ("19980717T14:08:55"); a text without a zone reads as UTC.
    std::string iso8601() const;
    static std::optional<Date> parseISO8601(std::string_view text);

    // "2001-01-01 00:00:00 +0000", the form "%@" shows.
    std::string description() const;

    auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

}  // namespace qk
