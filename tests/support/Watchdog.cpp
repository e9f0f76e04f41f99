#include "support/Watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qk::test {

Watchdog::Watchdog(double seconds, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(mutex_);
        auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        if (!cv_.wait_until(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "Watchdog: %s did not finish within %.1f seconds; aborting\n", what_.c_str(),
                         seconds);
            std::fflush(stderr);
            std::abort();
        }
    });
}

void Watchdog::disarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
}

Watchdog::~Watchdog() {
    disarm();
    if (thread_.joinable()) thread_.join();
}

}  // namespace qk::test
