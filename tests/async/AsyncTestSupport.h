// Test operations, a recording notification delegate and small waiting helpers for the
// operation engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/AYOperation.h"
#include "platform/UserDefaults.h"
#include "runtime/InterThreadMessaging.h"
#include "runtime/ZVUtilities.h"

namespace qk::test {

// An operation whose work and hooks the test gives; it counts its hooks.
class TestOperation : public ZV_AYOperation {
public:
    using Body = std::function<void(TestOperation&)>;

    explicit TestOperation(Body body = {}, bool runLoopBased = false)
        : body_(std::move(body)), runLoopBased_(runLoopBased) {}
    TestOperation(const TestOperation& source)
        : ZV_AYOperation(source), body_(source.body_), runLoopBased_(source.runLoopBased_) {}

    static std::shared_ptr<TestOperation> make(Body body = {}, bool runLoopBased = false) {
        return std::make_shared<TestOperation>(std::move(body), runLoopBased);
    }

    void dispatch() override {
        started.store(true);
        if (body_) body_(*this);
    }
    Ref clone() const override { return std::make_shared<TestOperation>(*this); }
    bool isRunLoopBased() const override { return runLoopBased_; }

    void finalizeOperation() override {
        ++finalizeCount;
        if (finalizeError) setError(finalizeError);
    }
    void postOperation() override { ++postCount; }
    void operationWillAbort() override { ++willAbortCount; }
    void handleNotificationOfChildOperation(const Ref& child, const NotificationRef& notification) override {
        std::lock_guard lock(mutex_);
        childNotifications.push_back({child.get(), notification->name()});
    }

    std::vector<std::pair<ZV_AYOperation*, std::string>> childNotificationsCopy() {
        std::lock_guard lock(mutex_);
        return childNotifications;
    }

    std::atomic<bool> started{false};
    std::atomic<int> finalizeCount{0};
    std::atomic<int> postCount{0};
    std::atomic<int> willAbortCount{0};
    ZV_AYErrorRef finalizeError;

private:
    Body body_;
    bool runLoopBased_;
    std::mutex mutex_;
    std::vector<std::pair<ZV_AYOperation*, std::string>> childNotifications;
};

// Records every notification it is given, with the thread it came on.
class Recorder : public AYNotificationDelegate {
public:
    struct Entry {
        ZV_AYOperation* operation;
        std::string name;
        int mark;  // the mark tag, or 0
        ThreadRef thread;
    };

    void operation(const std::shared_ptr<ZV_AYOperation>& operation, const NotificationRef& notify) override {
        int mark = 0;
        if (notify->userInfo())
            if (auto tag = notify->userInfo()->get(ZV_AYMarkTagKey).integerIf()) mark = static_cast<int>(*tag);
        std::lock_guard lock(mutex_);
        entries_.push_back({operation.get(), notify->name(), mark, Thread::current()});
        changed_.notify_all();
    }

    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    int count(const ZV_AYOperation* operation, const std::string& name, int mark = 0) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : entries_)
            if (e.operation == operation && e.name == name && (mark == 0 || e.mark == mark)) ++n;
        return n;
    }
    int ended(const ZV_AYOperation* operation) { return count(operation, ZV_AYOperationEndedNotification); }
    std::vector<int> marks(const ZV_AYOperation* operation) {
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        for (const auto& e : entries_)
            if (e.operation == operation && e.name == ZV_AYMarkNotification) out.push_back(e.mark);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// Polls until the condition holds; false after the limit (a hang guard, not a speed check).
inline bool waitUntil(const std::function<bool()>& condition, double limitSeconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate the test opens: operations block in it until then.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Sets the thread limit through the host settings store.
inline void setThreadLimit(int limit) {
    UserDefaults::standard().set(ZV_kZVThreadMax, limit);
    ZV_ZVUtilities::_resetSettingsForTesting();
}

// Lets idle workers leave, so a test starts with no worker alive.
inline bool drainWorkers() {
    ZV_AYOperation::_setIdleWaitForTesting(0.02);
    bool drained = waitUntil([] { return ZV_AYOperation::_currentThreadCount() == 0; });
    ZV_AYOperation::_setIdleWaitForTesting(0);
    return drained;
}

// A group that lets at most `limit` of its operations run and releases the blocked ones when
// one ends.
class LimitGroup : public AYGroup {
public:
    explicit LimitGroup(int limit) : limit_(limit) {}

    bool operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>& operation) override {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) return false;
        ++running_;
        launched_.push_back(operation.get());
        return true;
    }
    void operationHasEnded(const std::shared_ptr<ZV_AYOperation>&) override {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        ZV_AYOperation::unblockAllOperationsForGroup(this);
    }
    std::vector<ZV_AYOperation*> launched() {
        std::lock_guard lock(mutex_);
        return launched_;
    }

private:
    std::mutex mutex_;
    int limit_;
    int running_ = 0;
    std::vector<ZV_AYOperation*> launched_;
};

// Runs a run-loop based operation's wait with no time-out: it ends only by abort or by an
// end from elsewhere.
inline void waitForever(TestOperation& operation) { operation.runOperationWithTimeOut(0); }

}  // namespace qk::test
