// Shared by the fuzz targets: the library's log is silenced (a parser logs every refusal, and
// syslog would dominate the run), and a failed expectation aborts so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Log.h"

namespace qk_fuzz {

inline bool silenceLog() {
    qk::setLogSink([](qk::LogPriority, const std::string&) {});
    return true;
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
    std::abort();
}

}  // namespace qk_fuzz

#define QK_FUZZ_EXPECT(condition) \
    do {                          \
        if (!(condition)) qk_fuzz::fail(#condition); \
    } while (0)
