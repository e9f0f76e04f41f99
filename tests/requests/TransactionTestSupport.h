// Fake operations, a recording host delegate and run-loop helpers for the transaction tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/AYOperation.h"
#include "platform/Log.h"
#include "QuindleKit/RunLoop.h"
#include "platform/Thread.h"
#include "platform/UserDefaults.h"
#include "QuindleKit/ZVTransaction.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "runtime/ZVUtilities.h"

namespace qk::test {

// An operation that ends with the status, error and result the test gives. Run-loop based
// when asked to wait: it then waits in its run loop until an abort ends it.
class FakeOperation : public ZV_AYOperation {
public:
    struct Outcome {
        Outcome(int32_t status = -1, ZV_AYErrorRef error = nullptr, qk::Value result = {})
            : status(status), error(std::move(error)), result(std::move(result)) {}
        int32_t status;
        ZV_AYErrorRef error;
        qk::Value result;
    };

    explicit FakeOperation(Outcome outcome, bool waitForAbort = false)
        : outcome_(std::move(outcome)), waitForAbort_(waitForAbort) {}
    FakeOperation(const FakeOperation& source)
        : ZV_AYOperation(source), outcome_(source.outcome_), waitForAbort_(source.waitForAbort_) {}

    static std::shared_ptr<FakeOperation> make(Outcome outcome = {}, bool waitForAbort = false) {
        return std::make_shared<FakeOperation>(std::move(outcome), waitForAbort);
    }

    void dispatch() override {
        ++dispatches;
        if (waitForAbort_) {
            runOperationWithTimeOut(0);
            return;
        }
        setDerivedHttpStatusCode(outcome_.status);
        if (!outcome_.result.isNull()) setDerivedResult(outcome_.result);
        endOperationWithError(outcome_.error);
    }
    Ref clone() const override { return std::make_shared<FakeOperation>(*this); }
    bool isRunLoopBased() const override { return waitForAbort_; }

    void setOutcome(Outcome outcome) { outcome_ = std::move(outcome); }

    std::atomic<int> dispatches{0};

private:
    Outcome outcome_;
    bool waitForAbort_;
};

// Records the callbacks with the thread each came on; may run a reaction inside one.
class RecordingDelegate : public ZV_ZVTransactionDelegate {
public:
    struct Call {
        std::string name;
        ThreadRef thread;
        int32_t state;
        int32_t errorType;
    };
    using Reaction = std::function<void(const ZV_ZVTransactionRef&, const std::string& name)>;

    void transactionSuccessful(const ZV_ZVTransactionRef& t) override { record("transactionSuccessful", t); }
    void transactionHadError(const ZV_ZVTransactionRef& t) override { record("transactionHadError", t); }
    void transactionAborted(const ZV_ZVTransactionRef& t) override { record("transactionAborted", t); }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    void setReaction(Reaction reaction) { reaction_ = std::move(reaction); }

private:
    void record(const std::string& name, const ZV_ZVTransactionRef& t) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({name, Thread::current(), t->transactionState(), t->errorType()});
        }
        if (reaction_) reaction_(t, name);
    }

    std::mutex mutex_;
    std::vector<Call> calls_;
    Reaction reaction_;
};

// Runs the calling thread's run loop until the condition holds (the watchdog bounds it).
inline void runUntil(const std::function<bool()>& condition) {
    auto loop = RunLoop::current();
    while (!condition()) loop->runMode(RunLoop::kDefaultMode, 0.05, true);
}

// Runs the calling thread's run loop for a while: callbacks that are due arrive.
inline void runFor(double seconds) {
    auto loop = RunLoop::current();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) loop->runMode(RunLoop::kDefaultMode, 0.01, false);
}

inline void waitFor(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Captures the system log for the life of the object.
class LogCapture {
public:
    LogCapture() {
        previous_ = setLogSink([this](LogPriority, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { setLogSink(previous_); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    LogSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Sets the worker limit for a scope and restores the default after it, whatever happens.
class ThreadLimitScope {
public:
    explicit ThreadLimitScope(int limit) { set(limit); }
    ~ThreadLimitScope() { set(4); }

private:
    static void set(int limit) {
        UserDefaults::standard().set(ZV_kZVThreadMax, limit);
        ZV_ZVUtilities::_resetSettingsForTesting();
    }
};

// Every transaction test ends with nothing left on the watch list.
class TransactionFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Asynchronous ends may still be on their way back from a worker.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ZV_ZVTransaction::_watchList().count() != 0 && std::chrono::steady_clock::now() < deadline)
            runFor(0.01);
        EXPECT_EQ(ZV_ZVTransaction::_watchList().count(), 0u) << ZV_ZVTransaction::_watchList().description();
    }
};

inline ZV_AYErrorRef err(const char* domain, int32_t code) { return ZV_AYError::errorWithDomain(domain, code); }

}  // namespace qk::test
