// Fails a test fast instead of hanging it: unless destroyed (or disarmed) within the given
// time, the watchdog prints its message to standard error and aborts the process.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qk::test {

class Watchdog {
public:
    explicit Watchdog(double seconds, std::string what = "test");
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void disarm();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string what_;
    std::thread thread_;
};

}  // namespace qk::test
