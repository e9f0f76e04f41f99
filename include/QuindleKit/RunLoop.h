// A run loop per thread: named modes, sources signalled from any thread, file-descriptor
// sources and one-shot timers, all handled on the run loop's own thread while it runs a
// mode they are scheduled in. Built on poll(2) with an eventfd for wake-ups.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/Date.h"
#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"

namespace qk {

class RunLoop;
class Port;

// Something to do on a run loop's thread: signal() from any thread, and the perform
// callback runs once on the next pass of a run in one of its modes.
class QK_EXPORT RunLoopSource : public Object {
public:
    static std::shared_ptr<RunLoopSource> create(std::function<void()> perform);

    void signal();
    bool isSignalled() const { return signalled_.load(std::memory_order_acquire); }
    // Removes the source from every mode; it is never performed again. Any thread.
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }

    std::string className() const override { return "RunLoopSource"; }

    explicit RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}

private:
    friend class RunLoop;
    std::function<void()> perform_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::weak_ptr<RunLoop> runLoop_;  // the one run loop it is scheduled in
};

// Calls back when a file descriptor becomes readable or writable (poll's level-triggered
// readiness). The source never closes the descriptor.
class QK_EXPORT RunLoopFileDescriptorSource : public Object {
public:
    enum Event : unsigned { kNone = 0, kRead = 1, kWrite = 2, kError = 4 };
    // events: what happened (kError for POLLERR, POLLHUP, POLLNVAL, together with the
    // interest bits so a reader sees the end).
    using Callback = std::function<void(int fd, unsigned events)>;

    static std::shared_ptr<RunLoopFileDescriptorSource> create(int fd, unsigned interest, Callback callback);

    int fileDescriptor() const { return fd_; }
    unsigned interest() const { return interest_.load(std::memory_order_acquire); }
    // kRead | kWrite, or kNone to pause; takes effect on the next pass. Any thread.
    void setInterest(unsigned interest);
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }

    std::string className() const override { return "RunLoopFileDescriptorSource"; }

    RunLoopFileDescriptorSource(int fd, unsigned interest, Callback callback)
        : fd_(fd), callback_(std::move(callback)), interest_(interest) {}

private:
    friend class RunLoop;
    const int fd_;
    Callback callback_;
    std::atomic<unsigned> interest_;
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::weak_ptr<RunLoop> runLoop_;
};

// Fires once at its fire date, then is invalid. Firing does not count as a handled source.
class QK_EXPORT RunLoopTimer : public Object {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<RunLoopTimer> create(Date fireDate, std::function<void()> callback);
    static std::shared_ptr<RunLoopTimer> createAfter(double seconds, std::function<void()> callback);

    Date fireDate() const;
    // Moves a timer that has not fired yet; any thread.
    void setFireDate(Date fireDate);
    void setFireAfter(double seconds);
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }

    std::string className() const override { return "RunLoopTimer"; }

    RunLoopTimer(Clock::time_point fire, std::function<void()> callback)
        : callback_(std::move(callback)), fire_(fire) {}

private:
    friend class RunLoop;
    std::function<void()> callback_;
    std::atomic<Clock::time_point> fire_;
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::weak_ptr<RunLoop> runLoop_;
};

class QK_EXPORT RunLoop : public Object {
public:
    using Clock = std::chrono::steady_clock;

    enum class RunResult {
        Finished = 1,   // the mode had nothing scheduled and the timeout was 0
        Stopped = 2,    // stop() ended this run
        TimedOut = 3,   // the time ran out (an empty mode waits for it too)
        HandledSource = 4,  // returnAfterSourceHandled and a source, descriptor or port message was handled
    };

    static const std::string& kDefaultMode;
    // Scheduling for this pseudo-mode schedules in every common mode, present and future.
    static const std::string& kCommonModes;

    // The calling thread's run loop.
    static std::shared_ptr<RunLoop> current();

    // Runs the mode on the calling thread, which must be the run loop's thread, until the
    // timeout (seconds; 0 handles what is ready, repeating while passes handle something),
    // stop(), or, with returnAfterSourceHandled, the first handled source. Runs nest.
    RunResult runMode(const std::string& mode, double timeoutSeconds, bool returnAfterSourceHandled);
    // Ends the innermost active run; no-op when none runs. Any thread.
    void stop();
    // Makes a blocked run look again (after outside changes). Any thread.
    void wakeUp();
    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }
    // The innermost active run's mode.
    std::optional<std::string> currentMode() const;

    void addCommonMode(const std::string& mode);
    std::vector<std::string> commonModes() const;

    // Scheduling; any thread. A source, descriptor source or timer belongs to one run loop
    // but may be in several of its modes. Adding what is already there does nothing.
    void addSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode);
    void removeSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode);
    bool containsSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) const;
    void addFileDescriptorSource(const std::shared_ptr<RunLoopFileDescriptorSource>& source, const std::string& mode);
    void removeFileDescriptorSource(const std::shared_ptr<RunLoopFileDescriptorSource>& source,
                                    const std::string& mode);
    void addTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode);
    void removeTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode);

    // Host event loops: a descriptor that becomes readable when the default mode has
    // something ready (a signalled source, a ready descriptor source, a due timer, a port
    // message), and a non-blocking call, on the run loop's thread, that handles it.
    int pollableFileDescriptor();
    RunResult handleReady();

    std::string className() const override { return "RunLoop"; }

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop() override;

    struct Private;  // implementation only

private:
    RunLoop();
    friend struct Private;
    friend class Thread;
    friend class Port;

    struct Items {
        std::vector<std::shared_ptr<RunLoopSource>> sources;
        std::vector<std::shared_ptr<RunLoopFileDescriptorSource>> fdSources;
        std::vector<std::shared_ptr<RunLoopTimer>> timers;
        bool empty() const { return sources.empty() && fdSources.empty() && timers.empty(); }
    };
    struct Frame {
        std::string mode;
        std::atomic<bool> stopped{false};
    };

    // Called by the exiting thread: invalidates the ports scheduled here.
    void threadWillExit();
    void registerPort(const std::shared_ptr<Port>& port);

    std::thread::id threadId_;
    int wakeFd_ = -1;
    int hostEpollFd_ = -1;
    std::atomic<bool> hostDescriptorInUse_{false};  // set once hostEpollFd_ is made; read without mutex_
    int hostTimerFd_ = -1;
    mutable std::mutex mutex_;
    std::map<std::string, Items> modes_;
    std::set<std::string> commonModes_;
    Items commonItems_;
    std::vector<Frame*> frames_;
    // Touched only on the run loop's own thread: how many runs are active there, and the
    // wake-ups asked for there while one was (a run polls without waiting when the count
    // moved since its pass began, instead of reading the eventfd back).
    int ownRunDepth_ = 0;
    uint64_t ownWakeCount_ = 0;
    bool wokenWithoutWrite_ = false;
    std::map<int, unsigned> hostFds_;
    std::vector<std::weak_ptr<Port>> ports_;
};

using RunLoopRef = std::shared_ptr<RunLoop>;

}  // namespace qk
