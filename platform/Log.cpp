#include "platform/Log.h"

#include <syslog.h>

#include <memory>
#include <mutex>

namespace qk {

namespace {

std::mutex& sinkMutex() {
    static auto* m = new std::mutex;  // never destroyed: workers may log during exit
    return *m;
}
std::shared_ptr<LogSink>& currentSink() {
    static auto* s = new std::shared_ptr<LogSink>;
    return *s;
}

int syslogPriority(LogPriority p) {
    switch (p) {
        case LogPriority::Error: return LOG_ERR;
        case LogPriority::Warning: return LOG_WARNING;
        case LogPriority::Notice: return LOG_NOTICE;
        case LogPriority::Info: return LOG_INFO;
        case LogPriority::Debug: return LOG_DEBUG;
    }
    return LOG_NOTICE;
}

}  // namespace

void systemLog(std::string_view text, LogPriority priority) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();

    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard<std::mutex> guard(sinkMutex());
        sink = currentSink();
    }
    if (sink && *sink) {
        (*sink)(priority, line);
        return;
    }
    syslog(syslogPriority(priority), "%s", line.c_str());
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> guard(sinkMutex());
    auto previous = currentSink();
    currentSink() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
    return previous ? *previous : LogSink();
}

}  // namespace qk
