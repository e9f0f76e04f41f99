// The system log: single lines, to syslog(3) unless a sink (a test, a host) takes them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/Format.h"

namespace qk {

enum class LogPriority { Error, Warning, Notice, Info, Debug };

using LogSink = std::function<void(LogPriority, const std::string& line)>;

// Writes one line; embedded line breaks become blanks so a line stays a line.
void systemLog(std::string_view line, LogPriority priority = LogPriority::Notice);

// Replaces where lines go and returns the previous sink; an empty sink restores syslog(3).
// The sink is called outside any of the log's locks, from whatever thread logs.
LogSink setLogSink(LogSink sink);

template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
    systemLog(format(fmt, args...));
}

}  // namespace qk
