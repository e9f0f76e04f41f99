// Threads as the library sees them: identity, a name, a main-thread notion and a will-exit
// hook. Threads the library did not start (the host's, the main thread) get their Thread
// object the first time they call Thread::current().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/Object.h"

namespace qk {

class RunLoop;

// Posted on the exiting thread, with the thread as object, after its will-exit hooks ran
// and before its run loop's ports are invalidated. The main thread ends with the process
// and never posts it.
extern const char* const kThreadWillExitNotification;

class Thread : public Object {
public:
    // The calling thread's object, created on first use.
    static std::shared_ptr<Thread> current();
    // The first thread that asked for a Thread object (current(), mainThread() or detachNew()).
    static std::shared_ptr<Thread> mainThread();
    static bool isMainThread();

    // Starts a detached thread that runs body and then exits (hooks, notification, ports).
    // An exception escaping body is logged, never passed on. Returns the new thread's
    // object, or nullptr when the system refuses a thread (body is then not run).
    static std::shared_ptr<Thread> detachNew(std::function<void()> body, std::string name = {});

    // Process-unique, never reused; the first thread is 1.
    uint64_t identifier() const { return identifier_; }
    std::thread::id nativeId() const { return nativeId_; }
    bool isCurrent() const;

    std::string name() const;
    void setName(std::string name);

    // Runs on this thread when it is about to exit, in the order added, before the
    // will-exit notification. Hooks added from inside a hook run too.
    void addWillExitHook(std::function<void()> hook);

    bool isFinished() const { return finished_.load(std::memory_order_acquire); }

    // This thread's run loop (created on first use; may be asked from any thread).
    std::shared_ptr<RunLoop> runLoop();

    std::string className() const override { return "Thread"; }
    // "<Thread: 0x...>{number = 3, name = worker}"
    std::string description() const override;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() override;

    struct Private;  // implementation only

private:
    Thread();
    friend struct Private;

    const uint64_t identifier_;
    std::thread::id nativeId_;
    mutable std::mutex mutex_;
    std::string name_;
    std::vector<std::function<void()>> hooks_;
    std::shared_ptr<RunLoop> runLoop_;
    std::atomic<bool> finished_{false};
};

using ThreadRef = std::shared_ptr<Thread>;

}  // namespace qk
