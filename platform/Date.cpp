// Placeholder until the calendar code lands.
#include "platform/Date.h"

#include <chrono>

namespace qk {

Date Date::now() {
    auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fromUnixTime(since1970);
}
double Date::timeIntervalSinceNow() const { return seconds_ - now().seconds_; }
std::string Date::description() const { return std::to_string(seconds_); }
std::string Date::rfc1123() const { return {}; }
std::string Date::iso8601() const { return {}; }
std::optional<Date> Date::parseRFC1123(std::string_view) { return std::nullopt; }
std::optional<Date> Date::parseISO8601(std::string_view) { return std::nullopt; }

}  // namespace qk
