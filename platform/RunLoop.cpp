/*
 * Runs a thread's event loop: each pass copies one mode's items under mutex_, fires due timers,
 * performs signalled sources, then polls the eventfd together with the mode's descriptors.
 * Callbacks run with the lock released, so they may add, remove or signal items or start a nested
 * run; an item is therefore checked against the live mode before it is called. Adding or
 * rescheduling an item wakes the loop so that it looks again. A host with an event loop of its own
 * can wait on one epoll descriptor that mirrors the default mode, and call handleReady() when it
 * is readable.
 */
#include "QuindleKit/RunLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/Assert.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Port.h"
#include "platform/Thread.h"

namespace qk {

// Never destroyed: worker threads may still set up their run loops while the process exits.
const std::string& RunLoop::kDefaultMode = *new std::string("QKRunLoopDefaultMode");
// Not a mode with items of its own: adding and removing expand it to the modes in commonModes_,
// and addCommonMode() refuses it as a member.
const std::string& RunLoop::kCommonModes = *new std::string("QKRunLoopCommonModes");

namespace {

using Clock = RunLoop::Clock;

// Seconds from now to a steady-clock point; far futures are clamped to keep arithmetic sane.
Clock::time_point steadyAfter(double seconds) {
    // Written as a negation so that NaN, like zero and negative values, means now.
    if (!(seconds > 0)) return Clock::now();
    // 1e9 seconds is 1e18 nanoseconds, below the 64-bit limit of about 9.2e18, so adding it to the
    // current time does not overflow.
    seconds = std::min(seconds, 1e9);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Items are compared by address, so two sources with the same callback are still two items.
template <class T>
bool containsItem(const std::vector<std::shared_ptr<T>>& items, const T* item) {
    return std::any_of(items.begin(), items.end(), [&](const auto& p) { return p.get() == item; });
}
// Adding an item twice leaves one entry; otherwise a pass would visit it twice.
template <class T>
void addItem(std::vector<std::shared_ptr<T>>& items, const std::shared_ptr<T>& item) {
    if (!containsItem(items, item.get())) items.push_back(item);
}
// Keeps the order of the remaining items, and an item that is not there changes nothing.
template <class T>
void removeItem(std::vector<std::shared_ptr<T>>& items, const T* item) {
    items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == item; }),
                items.end());
}

// Callbacks never let an exception out of a run.
template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        systemLog(format("Exception %@ in a run-loop %s", e.description(), what), LogPriority::Error);
    } catch (const std::exception& e) {
        systemLog(format("Exception %s in a run-loop %s", e.what(), what), LogPriority::Error);
    }
}

// Binds an item to its run loop; an item belongs to one run loop.
void attach(const std::shared_ptr<RunLoop>& runLoop, std::mutex& mutex, std::weak_ptr<RunLoop>& slot) {
    // The mutex is the item's own: signal() and invalidate() read the slot under it, possibly on
    // another thread.
    std::lock_guard<std::mutex> guard(mutex);
    // The binding is weak, so an item whose loop is gone may be attached to a new one. Removing an
    // item from its modes does not clear the slot.
    auto existing = slot.lock();
    QK_ASSERT_MSG(!existing || existing == runLoop, "a run-loop item belongs to one run loop");
    slot = runLoop;
}

}  // namespace

// Helpers with access to the private members of the loop and its items. Those whose names end in
// Locked expect mutex_ to be held; the others that touch the mode lists take it themselves, so
// they must not be called with it held.
struct RunLoop::Private {
    // `member` points to one of the three vectors in Items, so one body serves sources, descriptor
    // sources and timers.
    template <class T, class Member>
    static void add(RunLoop& rl, const std::shared_ptr<T>& item, const std::string& mode, Member member) {
        {
            std::lock_guard<std::mutex> guard(rl.mutex_);
            if (mode == kCommonModes) {
                // Also remembered apart from the modes, so that addCommonMode() can hand the item
                // to a mode that becomes common later.
                addItem(rl.commonItems_.*member, item);
                for (const auto& common : rl.commonModes_) addItem(rl.modes_[common].*member, item);
            } else {
                // The first item added to a mode creates the mode.
                addItem(rl.modes_[mode].*member, item);
            }
            syncHostLocked(rl);
        }
        // A poll that is already waiting knows only the old snapshot; the wake-up makes it return
        // and the next pass sees the new item.
        rl.wakeUp();
    }

    // Returns an owning pointer, so the caller can keep the item alive past its removal from the
    // lists; null when it is not in them.
    template <class T>
    static std::shared_ptr<T> findItem(const std::vector<std::shared_ptr<T>>& items, const T* item) {
        for (const auto& p : items)
            if (p.get() == item) return p;
        return nullptr;
    }

    // No wake-up follows: a run that still has the item in its snapshot asks scheduled() before
    // calling it.
    template <class T, class Member>
    static void remove(RunLoop& rl, const T* item, const std::string& mode, Member member) {
        std::shared_ptr<T> keep;  // released after the lock: its destructor may call back in
        std::lock_guard<std::mutex> guard(rl.mutex_);
        if (mode == kCommonModes) {
            keep = findItem(rl.commonItems_.*member, item);
            removeItem(rl.commonItems_.*member, item);
            for (const auto& common : rl.commonModes_) {
                // find() rather than operator[], so that removing does not create an empty mode.
                auto it = rl.modes_.find(common);
                if (it != rl.modes_.end()) removeItem(it->second.*member, item);
            }
        } else {
            auto it = rl.modes_.find(mode);
            if (it != rl.modes_.end()) {
                keep = findItem(it->second.*member, item);
                removeItem(it->second.*member, item);
            }
        }
        syncHostLocked(rl);
    }

    // An item does not record which modes it is in, so the common items and all modes are
    // searched.
    template <class T, class Member>
    static void removeEverywhere(RunLoop& rl, const T* item, Member member) {
        std::shared_ptr<T> keep;
        std::lock_guard<std::mutex> guard(rl.mutex_);
        keep = findItem(rl.commonItems_.*member, item);
        removeItem(rl.commonItems_.*member, item);
        for (auto& [name, items] : rl.modes_) {
            // An item added to a single mode is not among the common items; the first mode that
            // has it supplies the reference.
            if (!keep) keep = findItem(items.*member, item);
            removeItem(items.*member, item);
        }
        syncHostLocked(rl);
    }

    static void forget(RunLoop& rl, const RunLoopSource* s) { removeEverywhere(rl, s, &Items::sources); }
    static void forget(RunLoop& rl, const RunLoopFileDescriptorSource* s) {
        removeEverywhere(rl, s, &Items::fdSources);
    }
    static void forget(RunLoop& rl, const RunLoopTimer* t) { removeEverywhere(rl, t, &Items::timers); }
    // For a changed interest or fire date: the lists stay the same, but the host's epoll set and
    // the timeout of a waiting poll are out of date.
    static void resync(RunLoop& rl) {
        {
            std::lock_guard<std::mutex> guard(rl.mutex_);
            syncHostLocked(rl);
        }
        rl.wakeUp();
    }

    // Into `items`, whose vectors keep their capacity from pass to pass.
    static void snapshot(RunLoop& rl, const std::string& mode, Items& items) {
        // The copied shared pointers keep the items alive while callbacks run unlocked, even when
        // a callback removes them from the mode.
        std::lock_guard<std::mutex> guard(rl.mutex_);
        auto it = rl.modes_.find(mode);
        // Without the clearing, a mode that has gone would leave the previous pass's items in
        // place.
        if (it == rl.modes_.end()) {
            items.sources.clear();
            items.fdSources.clear();
            items.timers.clear();
            return;
        }
        items.sources = it->second.sources;
        items.fdSources = it->second.fdSources;
        items.timers = it->second.timers;
    }

    // Whether an item of the pass's snapshot is still in the mode (an earlier callback of the
    // same pass may have removed it).
    template <class T, class Member>
    static bool scheduled(RunLoop& rl, const std::string& mode, const T* item, Member member) {
        std::lock_guard<std::mutex> guard(rl.mutex_);
        auto it = rl.modes_.find(mode);
        return it != rl.modes_.end() && containsItem(it->second.*member, item);
    }

    // A timer fires once: it is made invalid and taken out of the modes before its callback runs,
    // so a run nested in the callback does not meet it again.
    static void fire(RunLoop& rl, const std::shared_ptr<RunLoopTimer>& timer) {
        // The exchange lets one caller win when fire() and invalidate() meet on different threads.
        if (!timer->valid_.exchange(false)) return;
        removeEverywhere(rl, timer.get(), &Items::timers);
        // Moved out so that what the callback captured is released when this function returns,
        // even if someone still holds the timer.
        auto callback = std::move(timer->callback_);
        timer->callback_ = nullptr;
        if (callback) guarded("timer", callback);
    }

    // Keeps the host's epoll set and timer in step with the default mode.
    static void syncHostLocked(RunLoop& rl) {
        // Until pollableFileDescriptor() has been called there is no host to keep in step.
        if (rl.hostEpollFd_ < 0) return;
        // Keyed by descriptor because an epoll set has one entry for each: a read source and a
        // write source on descriptor 7 become one entry with EPOLLIN | EPOLLOUT.
        std::map<int, unsigned> wanted;
        std::optional<Clock::time_point> earliest;
        auto it = rl.modes_.find(kDefaultMode);
        if (it != rl.modes_.end()) {
            for (const auto& source : it->second.fdSources) {
                unsigned interest = source->interest();
                // A source without interest asks for no events, so its descriptor leaves the set
                // unless another source wants it.
                if (!source->isValid() || interest == 0) continue;
                unsigned events = 0;
                if (interest & RunLoopFileDescriptorSource::kRead) events |= EPOLLIN;
                if (interest & RunLoopFileDescriptorSource::kWrite) events |= EPOLLOUT;
                wanted[source->fileDescriptor()] |= events;
            }
            for (const auto& timer : it->second.timers) {
                if (!timer->isValid()) continue;
                auto fire = timer->fire_.load();
                if (!earliest || fire < *earliest) earliest = fire;
            }
        }
        for (auto old = rl.hostFds_.begin(); old != rl.hostFds_.end();) {
            if (!wanted.count(old->first)) {
                epoll_ctl(rl.hostEpollFd_, EPOLL_CTL_DEL, old->first, nullptr);  // may be closed already
                old = rl.hostFds_.erase(old);
            } else {
                ++old;
            }
        }
        for (const auto& [fd, events] : wanted) {
            auto known = rl.hostFds_.find(fd);
            // An unchanged descriptor costs no system call.
            if (known != rl.hostFds_.end() && known->second == events) continue;
            epoll_event ev{};
            ev.events = events;
            ev.data.fd = fd;
            int op = known == rl.hostFds_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            if (epoll_ctl(rl.hostEpollFd_, op, fd, &ev) != 0) {
                // Closing a descriptor can drop its registration while hostFds_ still lists the
                // number; a change then meets ENOENT and has to become an add. EEXIST is the
                // reverse case.
                if (errno == ENOENT) epoll_ctl(rl.hostEpollFd_, EPOLL_CTL_ADD, fd, &ev);
                else if (errno == EEXIST) epoll_ctl(rl.hostEpollFd_, EPOLL_CTL_MOD, fd, &ev);
            }
            rl.hostFds_[fd] = events;
        }
        // Left all zero when there is no valid timer, which disarms the timerfd.
        itimerspec spec{};
        if (earliest) {
            // The steady clock on Linux reads CLOCK_MONOTONIC, the clock the timerfd is made with,
            // so its time points can be used as absolute expiry times.
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest->time_since_epoch()).count();
            if (ns <= 0) ns = 1;  // zero would disarm
            // 2,500,000,000 ns, for example, becomes 2 s and 500,000,000 ns; tv_nsec must stay
            // below one second.
            spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        // An absolute time that has already passed expires at once, so an overdue timer makes the
        // host's descriptor readable without delay.
        timerfd_settime(rl.hostTimerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    // Whether the default mode (the one the host's descriptor stands for) has a source to perform.
    static bool defaultModeSignalledLocked(const RunLoop& rl) {
        auto it = rl.modes_.find(kDefaultMode);
        if (it == rl.modes_.end()) return false;
        const auto& sources = it->second.sources;
        return std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s->isValid() && s->isSignalled(); });
    }

    // Empties an eventfd or timerfd: a successful read resets its counter, and the next one fails
    // because nothing is left. The descriptor must be non-blocking, or that last read would hang.
    static void drainFd(int fd) {
        uint64_t count;
        while (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        }
    }

    // Ends with Stopped after stop(), HandledSource after one source or descriptor callback if
    // returnAfter is set, or TimedOut at the deadline. Finished comes only before the first pass,
    // for a drain of a missing or empty mode; with a positive timeout an empty mode is waited on,
    // since another thread may still add to it.
    static RunResult run(RunLoop& rl, const std::string& mode, double timeoutSeconds, bool returnAfter) {
        QK_ASSERT_MSG(rl.isCurrent(), "a run loop runs on its own thread");
        Frame frame;
        frame.mode = mode;
        // A timeout of zero, below zero or NaN asks for a drain: do what is ready now and do not
        // wait.
        const bool drain = !(timeoutSeconds > 0);
        const auto deadline = steadyAfter(timeoutSeconds);
        {
            std::lock_guard<std::mutex> guard(rl.mutex_);
            auto it = rl.modes_.find(mode);
            if (drain && (it == rl.modes_.end() || it->second.empty())) return RunResult::Finished;
            // frames_ holds a pointer to a local, so the frame must be taken out before this
            // function returns; Pop, declared after the frame and so destroyed before it, does
            // that.
            rl.frames_.push_back(&frame);
        }
        // Needs no lock: the depth changes only on the loop's thread, and wakeUp() tests
        // isCurrent() before reading it.
        ++rl.ownRunDepth_;
        // Undoes the registration on each way out, exceptions included.
        struct Pop {
            RunLoop& rl;
            Frame* frame;
            ~Pop() {
                --rl.ownRunDepth_;
                bool wake = false;
                {
                    std::lock_guard<std::mutex> guard(rl.mutex_);
                    rl.frames_.erase(std::remove(rl.frames_.begin(), rl.frames_.end(), frame), rl.frames_.end());
                    // Runs of this thread look at the signalled sources of their mode before
                    // they poll; only a host waiting on pollableFileDescriptor needs the
                    // eventfd written for a source signalled here without it and still
                    // pending once the outermost run returns (its descriptors and timers the
                    // host's epoll set follows by itself).
                    if (rl.wokenWithoutWrite_ && rl.ownRunDepth_ == 0) {
                        rl.wokenWithoutWrite_ = false;
                        wake = rl.hostEpollFd_ >= 0 && defaultModeSignalledLocked(rl);
                    }
                }
                // The depth has already gone down and the lock is released, so this call reaches
                // the eventfd write instead of only counting.
                if (wake) rl.wakeUp();
            }
        } pop{rl, &frame};
        auto stopped = [&] { return frame.stopped.load(std::memory_order_acquire); };

        // What each pass looks at, made once for the run: a pass reuses the memory of the last.
        Items items;
        std::vector<pollfd> fds;
        std::vector<RunLoopFileDescriptorSource*> owners;
        for (;;) {
            bool handled = false;
            // Compared again just before the poll: a higher count means that a callback of this
            // pass scheduled or signalled something.
            const uint64_t wakesSeen = rl.ownWakeCount_;
            snapshot(rl, mode, items);

            // One time for the whole pass, so a timer that comes due while the others fire waits
            // for the next pass.
            auto now = Clock::now();
            for (const auto& timer : items.timers) {
                // Timers count neither as handled work nor as a source for returnAfter, so a run
                // that is to return after one source goes on past them.
                if (timer->isValid() && timer->fire_.load() <= now && scheduled(rl, mode, timer.get(), &Items::timers))
                    fire(rl, timer);
                if (stopped()) return RunResult::Stopped;
            }

            for (const auto& source : items.sources) {
                if (!source->isValid() || !source->isSignalled()) continue;
                // The flag is cleared before the callback runs, so a signal raised during the
                // callback is kept for the next pass. The exchange also skips a source that a
                // nested run has just performed.
                if (!scheduled(rl, mode, source.get(), &Items::sources) || !source->signalled_.exchange(false)) continue;
                guarded("source", source->perform_);
                handled = true;
                if (stopped()) return RunResult::Stopped;
                // Other signalled sources keep their flags and are performed by a later run.
                if (returnAfter) return RunResult::HandledSource;
            }

            fds.clear();
            owners.clear();
            // Entry 0 is the eventfd and has no owner; from there on, fds[i] and owners[i] belong
            // together.
            fds.push_back({rl.wakeFd_, POLLIN, 0});
            owners.push_back(nullptr);
            for (const auto& source : items.fdSources) {
                unsigned interest = source->interest();
                // Left out altogether, because poll reports errors and hang-ups even for an entry
                // that asks for no events.
                if (!source->isValid() || interest == 0) continue;
                short events = 0;
                if (interest & RunLoopFileDescriptorSource::kRead) events |= POLLIN;
                if (interest & RunLoopFileDescriptorSource::kWrite) events |= POLLOUT;
                fds.push_back({source->fileDescriptor(), events, 0});
                owners.push_back(source.get());
            }

            int waitMs = 0;
            // Catches sources signalled since they were looked at above, including those skipped
            // or signalled again by their own callback.
            bool pending = std::any_of(items.sources.begin(), items.sources.end(),
                                       [](const auto& s) { return s->isValid() && s->isSignalled(); });
            // After handled work the poll only looks, so that sources signalled meanwhile get
            // their turn without delay.
            if (!handled && !pending && !stopped()) {
                auto until = deadline;
                // Wait no longer than the earliest timer, which the next pass then fires.
                for (const auto& timer : items.timers)
                    if (timer->isValid()) until = std::min(until, timer->fire_.load());
                auto left = std::chrono::duration<double, std::milli>(until - Clock::now()).count();
                // Rounded up: 0.3 ms left gives a wait of 1 ms, where rounding down to 0 would
                // spin until the time comes. The cap of one hour keeps the value within an int; a
                // longer wait simply takes more passes.
                waitMs = left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left), 3600000.0));
            }
            // A callback of this pass (or of a run nested in one) changed what is scheduled or
            // signalled: this pass's snapshot may miss it, so only look, then pass again.
            if (rl.ownWakeCount_ != wakesSeen) waitMs = 0;
            // A failed call, such as one interrupted by a signal, counts as nothing ready: the
            // checks at the end of the pass follow and the loop goes round.
            int ready = poll(fds.data(), fds.size(), waitMs);
            if (ready > 0) {
                // Emptied so that the next poll can wait again; a wake-up written after this makes
                // that poll return.
                if (fds[0].revents) drainFd(rl.wakeFd_);
                for (size_t i = 1; i < fds.size(); ++i) {
                    short revents = fds[i].revents;
                    if (!revents) continue;
                    auto* owner = owners[i];
                    // The raw pointer is still good because `items` holds the source for the whole
                    // pass; this reference names it with its own type for the call.
                    auto source = std::static_pointer_cast<RunLoopFileDescriptorSource>(owner->shared_from_this());
                    if (!source->isValid() || !scheduled(rl, mode, owner, &Items::fdSources)) continue;
                    // Read again, since an earlier callback of this pass may have changed it after
                    // the poll was set up.
                    unsigned interest = source->interest();
                    unsigned events = 0;
                    if (revents & (POLLIN | POLLPRI)) events |= RunLoopFileDescriptorSource::kRead;
                    if (revents & POLLOUT) events |= RunLoopFileDescriptorSource::kWrite;
                    // An error or hang-up is also reported as the events the source waits for, so
                    // a handler that only reads still gets to read the end of the stream: POLLHUP
                    // with interest kRead gives kRead | kError.
                    if (revents & (POLLERR | POLLHUP | POLLNVAL))
                        events |= RunLoopFileDescriptorSource::kError |
                                  (interest & (RunLoopFileDescriptorSource::kRead | RunLoopFileDescriptorSource::kWrite));
                    // Drops what is no longer wanted: readiness to read, with the interest now
                    // only kWrite, leaves nothing and the callback is skipped. kError passes
                    // whatever the interest.
                    events &= interest | RunLoopFileDescriptorSource::kError;
                    if (!events) continue;
                    guarded("descriptor source", [&] { source->callback_(source->fileDescriptor(), events); });
                    handled = true;
                    if (stopped()) return RunResult::Stopped;
                    if (returnAfter) return RunResult::HandledSource;
                }
            }
            if (stopped()) return RunResult::Stopped;
            // In a drain the deadline has passed from the start, so it ends with the first pass in
            // which no source was handled.
            if (Clock::now() >= deadline) {
                if (drain && handled) continue;  // a zero timeout drains what keeps coming ready
                return RunResult::TimedOut;
            }
        }
    }
};

// ---------------------------------------------------------------------------------------

std::shared_ptr<RunLoopSource> RunLoopSource::create(std::function<void()> perform) {
    return std::make_shared<RunLoopSource>(std::move(perform));
}

void RunLoopSource::signal() {
    // Set before the wake-up, so the woken pass finds it. Several signals before the source is
    // performed lead to one call. Without a run loop the flag stays set until the source is added
    // to one and run.
    signalled_.store(true, std::memory_order_release);
    std::shared_ptr<RunLoop> runLoop;
    {
        // Held only to copy the pointer: the loop is called after the item's lock is released, so
        // the two locks are not nested here.
        std::lock_guard<std::mutex> guard(mutex_);
        runLoop = runLoop_.lock();
    }
    if (runLoop) runLoop->wakeUp();
}

void RunLoopSource::invalidate() {
    // Cleared first, so a run that has the source in its snapshot skips it even before it is out
    // of the lists.
    valid_.store(false, std::memory_order_release);
    std::shared_ptr<RunLoop> runLoop;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        runLoop = runLoop_.lock();
    }
    if (runLoop) RunLoop::Private::forget(*runLoop, this);
}

std::shared_ptr<RunLoopFileDescriptorSource> RunLoopFileDescriptorSource::create(int fd, unsigned interest,
                                                                                 Callback callback) {
    return std::make_shared<RunLoopFileDescriptorSource>(fd, interest, std::move(callback));
}

void RunLoopFileDescriptorSource::setInterest(unsigned interest) {
    // Only kRead and kWrite can be asked for; kError is reported without asking, as long as the
    // interest is not empty.
    interest_.store(interest & (kRead | kWrite), std::memory_order_release);
    std::shared_ptr<RunLoop> runLoop;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        runLoop = runLoop_.lock();
    }
    if (!runLoop) return;
    RunLoop::Private::resync(*runLoop);
}

void RunLoopFileDescriptorSource::invalidate() {
    valid_.store(false, std::memory_order_release);
    std::shared_ptr<RunLoop> runLoop;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        runLoop = runLoop_.lock();
    }
    // This also takes the descriptor out of the host's epoll set, unless another source in the
    // default mode still wants it.
    if (runLoop) RunLoop::Private::forget(*runLoop, this);
}

// The date is turned into a steady-clock point once, so later changes of the wall clock do not
// move the timer.
std::shared_ptr<RunLoopTimer> RunLoopTimer::create(Date fireDate, std::function<void()> callback) {
    return createAfter(fireDate.timeIntervalSinceNow(), std::move(callback));
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::createAfter(double seconds, std::function<void()> callback) {
    return std::make_shared<RunLoopTimer>(steadyAfter(seconds), std::move(callback));
}

Date RunLoopTimer::fireDate() const {
    // Worked back from the steady-clock point, so the result follows the wall clock and may differ
    // slightly from the date that was set. A time already past gives a date in the past.
    auto left = std::chrono::duration<double>(fire_.load() - Clock::now()).count();
    return Date::now().addingSeconds(left);
}

void RunLoopTimer::setFireDate(Date fireDate) { setFireAfter(fireDate.timeIntervalSinceNow()); }

void RunLoopTimer::setFireAfter(double seconds) {
    // Has no effect on a timer that has fired or was invalidated, because the run checks valid_
    // first.
    fire_.store(steadyAfter(seconds));
    std::shared_ptr<RunLoop> runLoop;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        runLoop = runLoop_.lock();
    }
    if (!runLoop) return;
    RunLoop::Private::resync(*runLoop);
}

void RunLoopTimer::invalidate() {
    // If fire() has cleared the flag first, its callback still runs; otherwise fire() finds it
    // cleared and does nothing.
    valid_.store(false, std::memory_order_release);
    std::shared_ptr<RunLoop> runLoop;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        runLoop = runLoop_.lock();
    }
    if (runLoop) RunLoop::Private::forget(*runLoop, this);
}

// ---------------------------------------------------------------------------------------

RunLoop::RunLoop() : threadId_(std::this_thread::get_id()) {
    // Non-blocking because drainFd() reads until nothing is left.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    QK_ASSERT_MSG(wakeFd_ >= 0, "eventfd");
    commonModes_.insert(kDefaultMode);
}

RunLoop::~RunLoop() {
    if (wakeFd_ >= 0) close(wakeFd_);
    if (hostEpollFd_ >= 0) close(hostEpollFd_);
    if (hostTimerFd_ >= 0) close(hostTimerFd_);
}

std::shared_ptr<RunLoop> RunLoop::current() { return Thread::current()->runLoop(); }

RunLoop::RunResult RunLoop::runMode(const std::string& mode, double timeoutSeconds, bool returnAfterSourceHandled) {
    return Private::run(*this, mode, timeoutSeconds, returnAfterSourceHandled);
}

// Stops only the innermost run, whose frame is the last; outer runs go on. Without a run it does
// nothing and is not remembered for the next one.
void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (frames_.empty()) return;
        // The pointer is valid under the lock, because Pop takes the frame out under the same lock
        // before it is gone.
        frames_.back()->stopped.store(true, std::memory_order_release);
    }
    wakeUp();
}

void RunLoop::wakeUp() {
    // On the loop's own thread inside a run, the wake-up can only come from one of the run's
    // callbacks, which all come before the pass's poll or are followed by another pass: the
    // count makes that poll not wait, so the eventfd write (and its read) would only cost.
    if (isCurrent() && ownRunDepth_ > 0) {
        ++ownWakeCount_;
        wokenWithoutWrite_ = true;
        return;
    }
    // On the loop's own thread outside any run (a request scheduling its stream before it
    // runs the loop), nothing waits on the eventfd: the next run looks at everything before it
    // waits. Only a host loop watching the pollable descriptor needs to hear of it.
    if (isCurrent() && !hostDescriptorInUse_.load(std::memory_order_acquire)) return;
    // An eventfd adds up 8-byte values, so several wake-ups before the loop reads them cost it one
    // read.
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // EAGAIN only when the counter is saturated, which still wakes
}

std::optional<std::string> RunLoop::currentMode() const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (frames_.empty()) return std::nullopt;
    return frames_.back()->mode;
}

void RunLoop::addCommonMode(const std::string& mode) {
    if (mode == kCommonModes) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A mode that is already common has its items and needs no wake-up.
        if (!commonModes_.insert(mode).second) return;
        Items& items = modes_[mode];
        // Items added earlier under kCommonModes join the new common mode here.
        for (const auto& s : commonItems_.sources) addItem(items.sources, s);
        for (const auto& s : commonItems_.fdSources) addItem(items.fdSources, s);
        for (const auto& t : commonItems_.timers) addItem(items.timers, t);
        Private::syncHostLocked(*this);
    }
    wakeUp();
}

std::vector<std::string> RunLoop::commonModes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return {commonModes_.begin(), commonModes_.end()};
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) {
    if (!source || !source->isValid()) return;
    // The loop must be owned by a shared pointer, as the one made by Thread::runLoop() is.
    auto self = std::static_pointer_cast<RunLoop>(shared_from_this());
    // Bound before it is listed, so a signal() right after the add can find the loop to wake.
    attach(self, source->mutex_, source->runLoop_);
    Private::add(*this, source, mode, &Items::sources);
}

// The source stays valid and bound to this loop, so it can be added again.
void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) {
    if (source) Private::remove(*this, source.get(), mode, &Items::sources);
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // For kCommonModes only the items added under that name count; a source added separately to
    // each common mode is not reported.
    const Items* items = &commonItems_;
    if (mode != kCommonModes) {
        auto it = modes_.find(mode);
        if (it == modes_.end()) return false;
        items = &it->second;
    }
    return containsItem(items->sources, source.get());
}

void RunLoop::addFileDescriptorSource(const std::shared_ptr<RunLoopFileDescriptorSource>& source,
                                      const std::string& mode) {
    if (!source || !source->isValid()) return;
    auto self = std::static_pointer_cast<RunLoop>(shared_from_this());
    attach(self, source->mutex_, source->runLoop_);
    Private::add(*this, source, mode, &Items::fdSources);
}

void RunLoop::removeFileDescriptorSource(const std::shared_ptr<RunLoopFileDescriptorSource>& source,
                                         const std::string& mode) {
    if (source) Private::remove(*this, source.get(), mode, &Items::fdSources);
}

void RunLoop::addTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode) {
    // A timer that has fired is no longer valid and is ignored here, so repeating takes a new
    // timer.
    if (!timer || !timer->isValid()) return;
    auto self = std::static_pointer_cast<RunLoop>(shared_from_this());
    attach(self, timer->mutex_, timer->runLoop_);
    Private::add(*this, timer, mode, &Items::timers);
}

void RunLoop::removeTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode) {
    if (timer) Private::remove(*this, timer.get(), mode, &Items::timers);
}

// Made at the first call and then kept; the loop owns the descriptor and closes it in its
// destructor, so the caller must not. It covers the default mode only.
int RunLoop::pollableFileDescriptor() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (hostEpollFd_ < 0) {
        int epollFd = epoll_create1(EPOLL_CLOEXEC);
        int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        const bool made = epollFd >= 0 && timerFd >= 0;
        if (!made) {  // the one that was made is not kept: a later call tries again
            if (epollFd >= 0) close(epollFd);
            if (timerFd >= 0) close(timerFd);
        }
        QK_ASSERT_MSG(made, "epoll_create1 / timerfd_create");
        // The eventfd carries wake-ups and the timerfd the earliest timer; the descriptors of the
        // sources are added by syncHostLocked().
        for (int fd : {wakeFd_, timerFd}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
        }
        hostEpollFd_ = epollFd;
        hostTimerFd_ = timerFd;
        // Must be set before the wakeUp() below, which on the loop's own thread returns early
        // without it. wakeUp() takes no lock, so calling it with mutex_ held does not deadlock.
        hostDescriptorInUse_.store(true, std::memory_order_release);
        Private::syncHostLocked(*this);
        // A source signalled on this thread during an earlier run skipped the eventfd.
        if (Private::defaultModeSignalledLocked(*this)) wakeUp();
    }
    return hostEpollFd_;
}

RunLoop::RunResult RunLoop::handleReady() {
    QK_ASSERT_MSG(isCurrent(), "a run loop runs on its own thread");
    int timerFd;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        timerFd = hostTimerFd_;
    }
    // An expired timerfd stays readable until it is read and would keep the host's descriptor
    // ready.
    if (timerFd >= 0) Private::drainFd(timerFd);
    // A zero timeout drains the default mode without waiting, so the host gets control back once
    // nothing more is handled.
    RunResult result = runMode(kDefaultMode, 0, false);
    std::lock_guard<std::mutex> guard(mutex_);
    // Arms the timerfd again for a timer that is still scheduled and whose expiry the read above
    // has used up.
    Private::syncHostLocked(*this);
    return result;
}

void RunLoop::registerPort(const std::shared_ptr<Port>& port) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Ports are held weakly; clearing out the expired ones at each registration keeps the list
    // from growing.
    ports_.erase(std::remove_if(ports_.begin(), ports_.end(), [](const auto& w) { return w.expired(); }),
                 ports_.end());
    // A port registered twice is listed once, so it is invalidated once at thread exit.
    for (const auto& known : ports_)
        if (known.lock() == port) return;
    ports_.push_back(port);
}

void RunLoop::threadWillExit() {
    std::vector<std::weak_ptr<Port>> ports;
    std::map<std::string, Items> modes;
    Items common;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Taken out under the lock and invalidated without it, so that a port can call back into
        // the loop.
        ports.swap(ports_);
    }
    for (const auto& weak : ports)
        if (auto port = weak.lock()) port->invalidate();
    {
        // What was scheduled goes with the thread; released after the lock.
        std::lock_guard<std::mutex> guard(mutex_);
        modes.swap(modes_);
        std::swap(common, commonItems_);
        // With modes_ now empty, this takes the sources' descriptors out of the host's epoll set
        // and disarms its timer.
        Private::syncHostLocked(*this);
    }
}

}  // namespace qk
