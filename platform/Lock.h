// Locks with the names the engine uses. Each satisfies Lockable (lock/unlock/try_lock), so
// std::lock_guard and std::unique_lock work with them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "QuindleKit/Date.h"

namespace qk {

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return tryLock(); }

    std::string name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

private:
    std::mutex mutex_;
    std::string name_;
};

class RecursiveLock {
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return tryLock(); }

    std::string name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

private:
    std::recursive_mutex mutex_;
    std::string name_;
};

// A lock that carries an integer condition: lockers may wait until it holds a given value,
// and the holder sets the value as it unlocks. Not recursive; the holder unlocks.
class ConditionLock {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConditionLock(int condition = 0) : condition_(condition) {}
    ConditionLock(const ConditionLock&) = delete;
    ConditionLock& operator=(const ConditionLock&) = delete;

    int condition() const;

    void lock();
    void unlock();  // keeps the condition
    bool tryLock();
    bool try_lock() { return tryLock(); }
    // false when the lock could not be taken before the date / within the duration.
    bool lockBeforeDate(Date limit);
    bool lockFor(Clock::duration timeout);

    void lockWhenCondition(int condition);
    bool tryLockWhenCondition(int condition);
    bool lockWhenCondition(int condition, Date beforeDate);
    bool lockWhenConditionFor(int condition, Clock::duration timeout);
    void unlockWithCondition(int condition);

    std::string name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

private:
    bool lockUntil(bool anyCondition, int condition, Clock::time_point deadline);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool locked_ = false;
    int condition_;
    std::string name_;
};

}  // namespace qk
