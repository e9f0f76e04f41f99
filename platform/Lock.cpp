#include "platform/Lock.h"

namespace qk {

namespace {

ConditionLock::Clock::time_point deadlineFor(Date limit) {
    double seconds = limit.timeIntervalSinceNow();
    if (seconds <= 0) return ConditionLock::Clock::now();
    if (seconds > 1e9) seconds = 1e9;  // far enough; keeps the arithmetic in range
    return ConditionLock::Clock::now() +
           std::chrono::duration_cast<ConditionLock::Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

int ConditionLock::condition() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return condition_;
}

bool ConditionLock::lockUntil(bool anyCondition, int condition, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    auto ready = [&] { return !locked_ && (anyCondition || condition_ == condition); };
    if (deadline == Clock::time_point::max())
        changed_.wait(guard, ready);
    else if (!changed_.wait_until(guard, deadline, ready))
        return false;
    locked_ = true;
    return true;
}

void ConditionLock::lock() { lockUntil(true, 0, Clock::time_point::max()); }

bool ConditionLock::tryLock() { return lockUntil(true, 0, Clock::time_point::min()); }

bool ConditionLock::lockBeforeDate(Date limit) { return lockUntil(true, 0, deadlineFor(limit)); }

bool ConditionLock::lockFor(Clock::duration timeout) { return lockUntil(true, 0, Clock::now() + timeout); }

void ConditionLock::lockWhenCondition(int condition) { lockUntil(false, condition, Clock::time_point::max()); }

bool ConditionLock::tryLockWhenCondition(int condition) {
    return lockUntil(false, condition, Clock::time_point::min());
}

bool ConditionLock::lockWhenCondition(int condition, Date beforeDate) {
    return lockUntil(false, condition, deadlineFor(beforeDate));
}

bool ConditionLock::lockWhenConditionFor(int condition, Clock::duration timeout) {
    return lockUntil(false, condition, Clock::now() + timeout);
}

void ConditionLock::unlock() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        locked_ = false;
    }
    changed_.notify_all();
}

void ConditionLock::unlockWithCondition(int condition) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        locked_ = false;
        condition_ = condition;
    }
    changed_.notify_all();
}

}  // namespace qk
