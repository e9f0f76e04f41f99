// HTTP dates (RFC 1123, RFC 850, asctime) and ISO 8601 dates, read and written back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "QuindleKit/Date.h"

namespace {

// Years 0001 to 9999: the range whose written forms carry four-digit years.
constexpr double kFirstUnixSecond = -62135596800.0;
constexpr double kLastUnixSecond = 253402300799.0;

void checkWritten(const qk::Date& date) {
    (void)date.description();
    const std::string rfc1123 = date.rfc1123();
    const std::string iso = date.iso8601();
    const double unix = date.timeIntervalSince1970();
    if (unix < kFirstUnixSecond || unix > kLastUnixSecond) return;
    // Whole seconds survive both written forms; fractions are dropped by them.
    const qk::Date whole = qk::Date::fromUnixTime(std::floor(unix));
    QK_FUZZ_EXPECT(qk::Date::parseRFC1123(rfc1123) == whole);
    QK_FUZZ_EXPECT(qk::Date::parseISO8601(iso) == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (auto date = qk::Date::parseRFC1123(text)) checkWritten(*date);
    if (auto date = qk::Date::parseISO8601(text)) checkWritten(*date);
    return 0;
}
