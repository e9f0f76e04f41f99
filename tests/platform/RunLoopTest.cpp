/*
 * Drives the thread-bound run loop through real threads, pipes and timers, and checks what each
 * run returns and which callbacks were performed. A typical test takes the loop of a fresh thread,
 * so that sources, modes and stop requests from other tests can't reach it, then adds items to a
 * private mode and calls runMode with a timeout in seconds and a flag that makes it return after
 * one handled source. Callbacks write to locals captured by reference, so those locals must
 * outlive the run. Helper threads touch the loop through signal, stop and setFireAfter, and are
 * joined before the locals go. Later tests leave runMode aside and act as a host loop, which polls
 * one descriptor and calls handleReady.
 */
#include "QuindleKit/RunLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "platform/Log.h"
#include "platform/Thread.h"
#include "support/FreshThread.h"
#include "support/Watchdog.h"

using namespace qk;
using qk::test::onFreshThread;
using qk::test::Watchdog;
using Result = RunLoop::RunResult;
using namespace std::chrono_literals;

namespace {

// Neither mode is common until a test calls addCommonMode, so items in them stay apart from the
// default mode. The ModeCase table spells both names out again as literals, and the two places
// must match.
const std::string kMode = "qk.test.mode";
const std::string kOther = "qk.test.other";

// True when poll reports something for fd within timeoutMs; 0 looks without blocking. A timeout
// gives 0 and a failed poll gives -1, so both come out as false. A hang-up or error on fd also
// counts, since poll reports those unasked.
bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Owns both ends: fds[0] reads, fds[1] writes. A test that closes an end itself must set it to -1,
// or the destructor closes that number a second time, when it may already belong to another
// descriptor.
struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
};

}  // namespace

// Compares the loops of two threads. The pointer brought back from the other thread keeps that
// loop alive, so the two addresses can't be equal merely through reuse of memory.
TEST(RunLoopTest, EachThreadHasItsOwnRunLoop) {
    auto here = RunLoop::current();
    EXPECT_EQ(here, RunLoop::current());
    EXPECT_EQ(here, Thread::current()->runLoop());
    EXPECT_TRUE(here->isCurrent());
    std::shared_ptr<RunLoop> there;
    onFreshThread([&] { there = RunLoop::current(); });
    EXPECT_NE(there, here);
    EXPECT_FALSE(there->isCurrent());
}

// With nothing scheduled in the mode, a timeout of 0 gives Finished and a positive timeout is
// waited out and gives TimedOut. The later tests with a timeout of 0 get TimedOut because their
// modes do hold items.
TEST(RunLoopTest, EmptyModeWaitsForItsTimeoutAndZeroTimeoutFinishes) {
    Watchdog dog(20, "EmptyMode");
    onFreshThread([] {
        auto rl = RunLoop::current();
        EXPECT_EQ(rl->runMode(kMode, 0, false), Result::Finished);
        EXPECT_EQ(rl->runMode(kMode, 0, true), Result::Finished);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rl->runMode(kMode, 0.05, false), Result::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);  // it waited, it did not return at once
    });
}

// The signal comes from a second thread, but the callback must run on the thread inside runMode.
TEST(RunLoopTest, SourceSignalledFromAnotherThreadRunsOnTheRunLoopThread) {
    Watchdog dog(20, "CrossThreadSignal");
    onFreshThread([] {
        auto rl = RunLoop::current();
        std::thread::id ranOn;
        auto source = RunLoopSource::create([&] { ranOn = std::this_thread::get_id(); });
        rl->addSource(source, kMode);
        std::thread signaller([&] {
            // Gives the run time to start waiting, so that the signal has to wake it. If the
            // signal came first, the run would find it pending and the checks would still hold.
            std::this_thread::sleep_for(10ms);
            source->signal();
        });
        EXPECT_EQ(rl->runMode(kMode, 30, true), Result::HandledSource);
        signaller.join();
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        // Performing a source uses up its signal; otherwise the next run would perform it again.
        EXPECT_FALSE(source->isSignalled());
    });
}

// Where a source is scheduled decides in which runs it is performed.
struct ModeCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    const char* scheduleIn;  // a mode, or "common"
    // Applied after the source was added, so the case shows whether a mode that becomes common
    // later picks up items already scheduled as common.
    bool addModeToCommonAfterwards;
    const char* runIn;
    bool performed;
};
// Names the case in test listings (instead of its bytes).
inline void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it ties the ModeCase parameter to the TEST_P body.
class RunLoopModeTest : public ::testing::TestWithParam<ModeCase> {};

// Schedules one source as the case says, signals it and makes a single run. The source is
// signalled in every case, so the mode alone decides whether it is performed.
TEST_P(RunLoopModeTest, SourcePerformedOnlyInItsModes) {
    const auto& c = GetParam();
    onFreshThread([&] {
        auto rl = RunLoop::current();
        int performed = 0;
        auto source = RunLoopSource::create([&] { ++performed; });
        // The table's words "common" and "default" are turned into the loop's own mode constants
        // here and below; other text is used as the mode name itself.
        std::string schedule = std::string(c.scheduleIn) == "common" ? RunLoop::kCommonModes : c.scheduleIn;
        rl->addSource(source, schedule);
        if (c.addModeToCommonAfterwards) rl->addCommonMode(kMode);
        source->signal();
        std::string run = std::string(c.runIn) == "default" ? RunLoop::kDefaultMode : c.runIn;
        // A run expected to perform the source returns as soon as it has, so 5 seconds is just an
        // upper bound. A run expected to do nothing waits its whole timeout, which is therefore
        // kept at 0.02.
        Result result = rl->runMode(run, c.performed ? 5 : 0.02, true);
        EXPECT_EQ(performed, c.performed ? 1 : 0);
        EXPECT_EQ(result, c.performed ? Result::HandledSource : Result::TimedOut);
    });
}

// The last two cases belong together. Once kMode is made common, a source added under the common
// modes is performed there, while one added to qk.test.other is not: joining the common modes
// brings in common items and nothing else.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunLoopModeTest,
    ::testing::Values(ModeCase{"SameMode", "qk.test.mode", false, "qk.test.mode", true},
                      ModeCase{"OtherMode", "qk.test.mode", false, "qk.test.other", false},
                      ModeCase{"CommonInDefault", "common", false, "default", true},
                      ModeCase{"CommonNotInUncommonMode", "common", false, "qk.test.mode", false},
                      ModeCase{"CommonJoinsModeAddedLater", "common", true, "qk.test.mode", true},
                      ModeCase{"AddedModeOnlyGetsCommonItems", "qk.test.other", true, "qk.test.mode", false}),
    [](const auto& info) { return info.param.name; });

// Adding a source under kCommonModes puts it into each mode that is common, and removing it under
// the same name must take it out of them again, which is checked for both kMode and the default
// mode.
TEST(RunLoopTest, CommonModesListAndRemovalFromCommonModes) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        rl->addCommonMode(kMode);
        auto modes = rl->commonModes();
        EXPECT_NE(std::find(modes.begin(), modes.end(), RunLoop::kDefaultMode), modes.end());
        EXPECT_NE(std::find(modes.begin(), modes.end(), kMode), modes.end());
        int performed = 0;
        auto source = RunLoopSource::create([&] { ++performed; });
        rl->addSource(source, RunLoop::kCommonModes);
        EXPECT_TRUE(rl->containsSource(source, kMode));
        rl->removeSource(source, RunLoop::kCommonModes);
        EXPECT_FALSE(rl->containsSource(source, kMode));
        EXPECT_FALSE(rl->containsSource(source, RunLoop::kDefaultMode));
        // The source is still valid and can be signalled, but no mode holds it, so the run below
        // has nothing to perform.
        source->signal();
        rl->runMode(kMode, 0, false);
        EXPECT_EQ(performed, 0);
    });
}

TEST(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
    Watchdog dog(20, "StopCrossThread");
    onFreshThread([] {
        auto rl = RunLoop::current();
        // Waits until currentMode has a value before stopping. A stop that arrives with no run in
        // progress is forgotten, as the next test shows, and the run would then last its full 30
        // seconds.
        std::thread stopper([rl] {
            while (!rl->currentMode()) std::this_thread::sleep_for(1ms);
            rl->stop();
        });
        EXPECT_EQ(rl->runMode(kMode, 30, false), Result::Stopped);  // an empty mode stops too
        stopper.join();
        // The mode is reported only while a run is in progress; once the run has returned there is
        // none.
        EXPECT_FALSE(rl->currentMode().has_value());
    });
}

// The stop comes before the run. If it were remembered, the run would return Stopped at once
// instead of waiting out its 0.02 seconds.
TEST(RunLoopTest, StopWithNothingRunningIsForgotten) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        rl->stop();
        EXPECT_EQ(rl->runMode(kMode, 0.02, false), Result::TimedOut);
    });
}

// A callback starts a second run on the same loop in another mode, and a source of that mode calls
// stop. The trail records the order: the outer source, then the inner source with kOther as the
// current mode, then the inner run's result.
TEST(RunLoopTest, StopEndsOnlyTheInnermostOfNestedRuns) {
    Watchdog dog(20, "NestedStop");
    onFreshThread([] {
        auto rl = RunLoop::current();
        std::vector<std::string> trail;
        auto innerSource = RunLoopSource::create([&] {
            trail.push_back("inner source in " + rl->currentMode().value_or("?"));
            rl->stop();
        });
        auto outerSource = RunLoopSource::create([&] {
            trail.push_back("outer source");
            innerSource->signal();
            Result inner = rl->runMode(kOther, 30, false);
            trail.push_back(inner == Result::Stopped ? "inner stopped" : "inner other");
            // When the nested run returns, the loop must report the outer run's mode again.
            EXPECT_EQ(rl->currentMode(), kMode);
        });
        rl->addSource(outerSource, kMode);
        rl->addSource(innerSource, kOther);
        outerSource->signal();
        // The outer run goes on after the inner one stopped, until its own time runs out.
        EXPECT_EQ(rl->runMode(kMode, 0.05, false), Result::TimedOut);
        EXPECT_EQ(trail, (std::vector<std::string>{"outer source", "inner source in qk.test.other", "inner stopped"}));
    });
}

TEST(RunLoopTest, ZeroTimeoutDrainsWhatIsReadyIncludingWhatBecomesReady) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        std::vector<int> order;
        // Declared before the callback that signals it and filled in afterwards. That works
        // because the callback holds a reference and isn't called until runMode.
        std::shared_ptr<RunLoopSource> third;
        auto first = RunLoopSource::create([&] { order.push_back(1); });
        auto second = RunLoopSource::create([&] {
            order.push_back(2);
            third->signal();
        });
        third = RunLoopSource::create([&] { order.push_back(3); });
        for (auto& s : {first, second, third}) rl->addSource(s, kMode);
        first->signal();
        second->signal();
        // A timeout of 0 rules out waiting, not working. The run performs 1 and 2, and since 2
        // signals the third source, goes round again for 3 before it returns. The result is
        // TimedOut because the flag to return after one source is off and the mode still holds
        // items.
        EXPECT_EQ(rl->runMode(kMode, 0, false), Result::TimedOut);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(rl->runMode(kMode, 0, false), Result::TimedOut);  // nothing left
        EXPECT_EQ(order.size(), 3u);
    });
}

// Two sources are ready, but each run performs one and leaves the other signalled for the next
// run. Which goes first is not checked, only the count.
TEST(RunLoopTest, ReturnAfterSourceHandledHandlesOneAtATime) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        int performed = 0;
        auto a = RunLoopSource::create([&] { ++performed; });
        auto b = RunLoopSource::create([&] { ++performed; });
        rl->addSource(a, kMode);
        rl->addSource(b, kMode);
        a->signal();
        b->signal();
        EXPECT_EQ(rl->runMode(kMode, 0, true), Result::HandledSource);
        EXPECT_EQ(performed, 1);
        EXPECT_EQ(rl->runMode(kMode, 5, true), Result::HandledSource);
        EXPECT_EQ(performed, 2);
        // Nothing is signalled any more, yet both sources are still scheduled, so the result is
        // TimedOut and not Finished.
        EXPECT_EQ(rl->runMode(kMode, 0, true), Result::TimedOut);
    });
}

// Both sources are signalled when the run begins, and the first callback takes the second source
// out of the mode. Removal must work within the same pass, and must not use up the signal.
TEST(RunLoopTest, SourceRemovedByAnEarlierCallbackOfThePassKeepsItsSignal) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        int laterPerformed = 0;
        auto later = RunLoopSource::create([&] { ++laterPerformed; });
        auto remover = RunLoopSource::create([&] { rl->removeSource(later, kMode); });
        // The order of adding matters: remover has to be performed before later, or later would
        // run before it could be removed.
        rl->addSource(remover, kMode);
        rl->addSource(later, kMode);
        // The second mode is where the kept signal shows up; without it there would be no run in
        // which later could still be performed.
        rl->addSource(later, kOther);
        remover->signal();
        later->signal();
        EXPECT_EQ(rl->runMode(kMode, 0, false), Result::TimedOut);
        EXPECT_EQ(laterPerformed, 0);
        EXPECT_EQ(rl->runMode(kOther, 0, false), Result::TimedOut);  // still pending for its other mode
        EXPECT_EQ(laterPerformed, 1);
    });
}

// Invalidating is stronger than removing: it takes the source out of its mode, drops the pending
// signal's effect and can't be undone by adding the source again.
TEST(RunLoopTest, InvalidatedSourceIsNeverPerformed) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        int performed = 0;
        auto source = RunLoopSource::create([&] { ++performed; });
        rl->addSource(source, kMode);
        source->signal();
        source->invalidate();
        EXPECT_FALSE(source->isValid());
        EXPECT_FALSE(rl->containsSource(source, kMode));
        rl->runMode(kMode, 0.02, false);
        rl->addSource(source, kMode);  // an invalid source is not scheduled again
        EXPECT_FALSE(rl->containsSource(source, kMode));
        EXPECT_EQ(performed, 0);
    });
}

TEST(RunLoopTest, TimerFiresOnceAndDoesNotCountAsAHandledSource) {
    Watchdog dog(20, "TimerOnce");
    onFreshThread([] {
        auto rl = RunLoop::current();
        int fired = 0;
        auto timer = RunLoopTimer::createAfter(0.01, [&] { ++fired; });
        rl->addTimer(timer, kMode);
        // The flag to return after a handled source is on, yet the run lasts its whole 0.1 seconds
        // although the timer fires after about 0.01. Firing a timer therefore doesn't end such a
        // run.
        EXPECT_EQ(rl->runMode(kMode, 0.1, true), Result::TimedOut);
        EXPECT_EQ(fired, 1);
        // A timer made by createAfter becomes invalid once it has fired, so the second run has
        // nothing to fire.
        EXPECT_FALSE(timer->isValid());
        EXPECT_EQ(rl->runMode(kMode, 0.02, false), Result::TimedOut);
        EXPECT_EQ(fired, 1);
    });
}

// The invalidated timer is due at 0.01 and the one that stops the run at 0.02. Had the first still
// been active, its date would have come before the stop, so lateFired would show it.
TEST(RunLoopTest, TimerThatStopsTheRunEndsItAndInvalidatedTimerNeverFires) {
    Watchdog dog(20, "TimerStop");
    onFreshThread([] {
        auto rl = RunLoop::current();
        bool lateFired = false;
        auto late = RunLoopTimer::createAfter(0.01, [&] { lateFired = true; });
        auto stopper = RunLoopTimer::createAfter(0.02, [&] { rl->stop(); });
        rl->addTimer(late, kMode);
        rl->addTimer(stopper, kMode);
        late->invalidate();
        EXPECT_EQ(rl->runMode(kMode, 30, false), Result::Stopped);
        EXPECT_FALSE(lateFired);
    });
}

TEST(RunLoopTest, TimerMovedFromAnotherThreadFiresAtItsNewDate) {
    Watchdog dog(20, "TimerMoved");
    onFreshThread([] {
        auto rl = RunLoop::current();
        // An hour is far beyond the run's 30 seconds, so the run can end with Stopped only if the
        // new date is taken up.
        auto timer = RunLoopTimer::createAfter(3600, [&] { rl->stop(); });
        rl->addTimer(timer, kMode);
        // Moves the date once the run is in progress. The loop may already be waiting for the old,
        // later date, so the change has to wake it to work out its wait afresh.
        std::thread mover([&] {
            while (!rl->currentMode()) std::this_thread::sleep_for(1ms);
            timer->setFireAfter(0.01);
        });
        EXPECT_EQ(rl->runMode(kMode, 30, false), Result::Stopped);
        mover.join();
    });
}

// Follows one reader through its life: no data, data, paused, resumed, far end closed,
// invalidated. The size of events after each step shows whether the callback was called.
TEST(RunLoopTest, FileDescriptorSourceReportsReadinessAndFollowsItsInterest) {
    Watchdog dog(20, "FdSource");
    onFreshThread([] {
        auto rl = RunLoop::current();
        Pipe p;
        std::vector<unsigned> events;
        auto reader = RunLoopFileDescriptorSource::create(
            p.fds[0], RunLoopFileDescriptorSource::kRead, [&](int fd, unsigned ev) {
                EXPECT_EQ(fd, p.fds[0]);
                events.push_back(ev);
                char buffer[16];
                // Takes the byte out of the pipe. Left there, it would keep the descriptor
                // readable and a later run would report it again. The odd (void)! form quiets the
                // compiler's warning about an unused result.
                if (ev & RunLoopFileDescriptorSource::kRead) (void)!read(fd, buffer, sizeof buffer);
            });
        rl->addFileDescriptorSource(reader, kMode);
        EXPECT_EQ(rl->runMode(kMode, 0, true), Result::TimedOut);  // nothing to read yet
        std::thread writer([&] {
            std::this_thread::sleep_for(10ms);
            (void)!write(p.fds[1], "x", 1);
        });
        EXPECT_EQ(rl->runMode(kMode, 30, true), Result::HandledSource);
        // Joined before the ASSERT below, which returns from the lambda when it fails; destroying
        // a thread that is still joinable would end the process.
        writer.join();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], unsigned(RunLoopFileDescriptorSource::kRead));

        reader->setInterest(RunLoopFileDescriptorSource::kNone);  // paused: data waits
        (void)!write(p.fds[1], "y", 1);
        EXPECT_EQ(rl->runMode(kMode, 0.02, true), Result::TimedOut);
        // The byte written during the pause is still in the pipe, so restoring the interest is
        // enough to have it reported, with no new write.
        reader->setInterest(RunLoopFileDescriptorSource::kRead);
        EXPECT_EQ(rl->runMode(kMode, 5, true), Result::HandledSource);
        ASSERT_EQ(events.size(), 2u);

        close(p.fds[1]);  // the far end goes: the reader sees the end
        p.fds[1] = -1;
        EXPECT_EQ(rl->runMode(kMode, 5, true), Result::HandledSource);
        ASSERT_EQ(events.size(), 3u);
        // Either flag will do, since poll may report a closed far end as readable, as a hang-up,
        // or both.
        EXPECT_TRUE(events[2] & (RunLoopFileDescriptorSource::kRead | RunLoopFileDescriptorSource::kError));
        // The pipe stays at its end for good, so the descriptor would go on being ready; the run
        // below shows that an invalidated source no longer reports it.
        reader->invalidate();
        EXPECT_EQ(rl->runMode(kMode, 0.02, true), Result::TimedOut);
        EXPECT_EQ(events.size(), 3u);
    });
}

// The write end of an empty pipe is writable from the start, so the first run reports it without
// any other thread. The flags must be exactly kWrite.
TEST(RunLoopTest, FileDescriptorSourceReportsWritable) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        Pipe p;
        unsigned seen = 0;
        auto writer = RunLoopFileDescriptorSource::create(p.fds[1], RunLoopFileDescriptorSource::kWrite,
                                                          [&](int, unsigned ev) { seen = ev; });
        rl->addFileDescriptorSource(writer, kMode);
        EXPECT_EQ(rl->runMode(kMode, 5, true), Result::HandledSource);
        EXPECT_EQ(seen, unsigned(RunLoopFileDescriptorSource::kWrite));
    });
}

// The throwing source is added first and the other must still be performed in the same run. The
// exception doesn't leave runMode; it ends up as one log line that holds its message.
TEST(RunLoopTest, ExceptionInACallbackIsLoggedAndTheRunGoesOn) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        std::vector<std::string> lines;
        std::mutex mutex;
        // The sink refers to locals of this lambda, so the previous sink must be put back before
        // they go out of scope. That happens right after the run, ahead of the ASSERT that could
        // return early.
        auto previous = setLogSink([&](LogPriority, const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex);
            lines.push_back(line);
        });
        int after = 0;
        auto thrower = RunLoopSource::create([] { throw InvalidArgumentException("bad thing"); });
        auto next = RunLoopSource::create([&] { ++after; });
        rl->addSource(thrower, kMode);
        rl->addSource(next, kMode);
        thrower->signal();
        next->signal();
        EXPECT_EQ(rl->runMode(kMode, 0, false), Result::TimedOut);
        setLogSink(previous);
        EXPECT_EQ(after, 1);
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("bad thing"), std::string::npos) << lines[0];
    });
}

// The loop of the main test thread is run from a fresh one and must refuse with an exception. It
// is caught on the thread that raised it, and the flag carries the outcome back.
TEST(RunLoopTest, RunningAnotherThreadsRunLoopIsAProgrammingError) {
    auto here = RunLoop::current();
    bool threw = false;
    onFreshThread([&] {
        try {
            here->runMode(kMode, 0, false);
        } catch (const InternalInconsistencyException&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
}

// Out of descriptors half-way through making the host's pair: the one made is closed, and a
// later call makes both.
TEST(RunLoopTest, HostDescriptorSetUpThatFailsLeaksNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own while the limit stands";
#endif
    Watchdog dog(20, "HostSetUpFailure");
    onFreshThread([] {
        auto rl = RunLoop::current();
        // dup returns the lowest free number, which is closed again at once. This tells the test
        // which number the next new descriptor will get.
        const int lowestFree = dup(0);
        ASSERT_GE(lowestFree, 0);
        close(lowestFree);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit one = saved;
        // The limit is one more than the highest number allowed. If lowestFree is 7, the limit
        // becomes 8: descriptor 7 can still be made, and the next one fails. The hard limit stays
        // as it was, so the old value can be restored.
        one.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;  // room for the first descriptor only
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
        bool threw = false;
        try {
            rl->pollableFileDescriptor();
        } catch (const qk::InternalInconsistencyException&) {
            threw = true;
        }
        // The limit holds for the whole process, so it is put back before the results are checked.
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_TRUE(threw);
        const int again = dup(0);
        EXPECT_EQ(again, lowestFree);  // the descriptor made before the failure was closed
        if (again >= 0) close(again);
        // The failed attempt must not leave the loop half set up: with room again, the same call
        // succeeds.
        EXPECT_GE(rl->pollableFileDescriptor(), 0);
    });
}

// A host loop polls the descriptor and calls handleReady when it is readable.
TEST(RunLoopTest, HostIntegrationDescriptorSignalsWorkOfTheDefaultMode) {
    Watchdog dog(20, "HostIntegration");
    onFreshThread([] {
        auto rl = RunLoop::current();
        int fd = rl->pollableFileDescriptor();
        ASSERT_GE(fd, 0);
        // Asking again gives the same descriptor, so a host can register it once.
        EXPECT_EQ(fd, rl->pollableFileDescriptor());
        EXPECT_FALSE(readable(fd, 0));

        int performed = 0;
        auto source = RunLoopSource::create([&] { ++performed; });
        rl->addSource(source, RunLoop::kCommonModes);
        // Adding an item may itself wake the descriptor. Handling that first makes sure that the
        // readiness seen below comes from the signal.
        rl->handleReady();
        EXPECT_FALSE(readable(fd, 0));
        // Joined on the spot, so the signal has been given before the descriptor is polled.
        std::thread([&] { source->signal(); }).join();
        EXPECT_TRUE(readable(fd, 5000));
        rl->handleReady();
        EXPECT_EQ(performed, 1);
        EXPECT_FALSE(readable(fd, 0));

        bool fired = false;
        // The test keeps no pointer to this timer, so the loop has to hold it until it fires.
        rl->addTimer(RunLoopTimer::createAfter(0.01, [&] { fired = true; }), RunLoop::kDefaultMode);
        rl->handleReady();  // the wake-up of adding it
        EXPECT_TRUE(readable(fd, 5000));  // the timer's date came
        rl->handleReady();
        EXPECT_TRUE(fired);
        EXPECT_FALSE(readable(fd, 0));

        Pipe p;
        int reads = 0;
        auto reader = RunLoopFileDescriptorSource::create(p.fds[0], RunLoopFileDescriptorSource::kRead,
                                                          [&](int f, unsigned) {
                                                              char c;
                                                              (void)!read(f, &c, 1);
                                                              ++reads;
                                                          });
        rl->addFileDescriptorSource(reader, RunLoop::kDefaultMode);
        rl->handleReady();
        EXPECT_FALSE(readable(fd, 0));
        (void)!write(p.fds[1], "z", 1);
        // The host watches one descriptor, yet data on the pipe makes it readable too, so sources
        // added to the default mode need no separate polling.
        EXPECT_TRUE(readable(fd, 5000));
        rl->handleReady();
        EXPECT_EQ(reads, 1);
        EXPECT_FALSE(readable(fd, 0));

        // Work of a mode the host does not run leaves the descriptor quiet.
        auto elsewhere = RunLoopSource::create([] {});
        rl->addSource(elsewhere, kMode);
        rl->handleReady();
        elsewhere->signal();
        rl->handleReady();
        EXPECT_FALSE(readable(fd, 0));
        // Takes the reader out of the loop before the Pipe's destructor closes the descriptor it
        // watches.
        reader->invalidate();
    });
}

// Four threads signal one source 2000 times each, 8000 signals in all, while the loop keeps
// running. Signals that arrive before the source is performed may merge into one, so performed has
// only a lower bound of 1.
TEST(RunLoopTest, ManySignallersStress) {
    Watchdog dog(60, "SignalStress");
    onFreshThread([] {
        auto rl = RunLoop::current();
        std::atomic<int> signalled{0};
        int performed = 0;
        auto source = RunLoopSource::create([&] { ++performed; });
        rl->addSource(source, kMode);
        constexpr int kThreads = 4, kEach = 2000;
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    source->signal();
                    ++signalled;
                }
            });
        std::thread finisher([&] {
            // The finisher joins the signallers, so done is set after their last signal.
            for (auto& t : threads) t.join();
            done = true;
            source->signal();  // ends the run that waits
        });
        while (!done.load()) rl->runMode(kMode, 1, true);
        rl->runMode(kMode, 0, false);
        finisher.join();
        EXPECT_EQ(signalled.load(), kThreads * kEach);
        EXPECT_GE(performed, 1);
        EXPECT_FALSE(source->isSignalled());  // the last signal was not lost
    });
}

// A wake-up asked for on the loop's own thread from inside a callback of a running run (which
// writes no eventfd) is never lost: the run performs what was signalled, or fires what was
// scheduled, instead of waiting out its time. Each case ends the run with stop() from the
// work it woke for; a lost wake-up would leave the run waiting until it times out.
TEST(RunLoopTest, WakeUpFromInsideACallbackOfTheRunIsNeverLost) {
    Watchdog dog(120, "OwnThreadWakeUp");
    // From is the kind of callback that asks for the wake-up, Does is what it asks for. The loops
    // below try all 3 x 3 = 9 pairs, each on a loop of its own.
    enum class From { Perform, Timer, Descriptor };
    enum class Does { SignalScheduledSource, AddAndSignalSource, AddDueTimer };
    for (From from : {From::Perform, From::Timer, From::Descriptor}) {
        for (Does does : {Does::SignalScheduledSource, Does::AddAndSignalSource, Does::AddDueTimer}) {
            SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(from) << ", does " << static_cast<int>(does));
            onFreshThread([&] {
                auto rl = RunLoop::current();
                bool woken = false;
                // Every pair ends here: whatever wakes the run leads to target, which stops it.
                auto target = RunLoopSource::create([&] {
                    woken = true;
                    rl->stop();
                });
                // Left out for AddAndSignalSource, where adding the source from within the
                // callback is part of what is tested.
                if (does != Does::AddAndSignalSource) rl->addSource(target, kMode);
                std::shared_ptr<RunLoopTimer> dueTimer;
                auto wake = [&] {
                    switch (does) {
                        case Does::SignalScheduledSource: target->signal(); break;
                        case Does::AddAndSignalSource:
                            rl->addSource(target, kMode);
                            target->signal();
                            break;
                        case Does::AddDueTimer:
                            // Due at once, it has to be fired by the run already in progress. It
                            // then signals target, so this case needs a second wake-up from a
                            // timer callback.
                            dueTimer = RunLoopTimer::createAfter(0, [&] { target->signal(); });
                            rl->addTimer(dueTimer, kMode);
                            break;
                    }
                };
                Pipe p;
                std::shared_ptr<RunLoopSource> trigger;
                std::shared_ptr<RunLoopTimer> timer;
                // Declared ahead of its creation because its own callback uses it, through a
                // reference, to change its interest.
                std::shared_ptr<RunLoopFileDescriptorSource> reader;
                switch (from) {
                    case From::Perform:
                        trigger = RunLoopSource::create(wake);
                        rl->addSource(trigger, kMode);
                        trigger->signal();
                        break;
                    case From::Timer:
                        timer = RunLoopTimer::createAfter(0.001, wake);
                        rl->addTimer(timer, kMode);
                        break;
                    case From::Descriptor:
                        reader = RunLoopFileDescriptorSource::create(p.fds[0], RunLoopFileDescriptorSource::kRead,
                                                                     [&](int f, unsigned) {
                                                                         char c;
                                                                         (void)!read(f, &c, 1);
                                                                         // Switches the reader off after one event, so a
                                                                         // further wake-up has to come from wake() and not
                                                                         // from the pipe.
                                                                         reader->setInterest(0);
                                                                         wake();
                                                                     });
                        rl->addFileDescriptorSource(reader, kMode);
                        (void)!write(p.fds[1], "z", 1);
                        break;
                }
                // Stopped can come only from target's callback, so a result of TimedOut here means
                // that the wake-up was lost.
                EXPECT_EQ(rl->runMode(kMode, 30, false), Result::Stopped);
                EXPECT_TRUE(woken);
                // The reader exists in the Descriptor cases alone. Both are invalidated while the
                // locals their callbacks refer to are still alive.
                if (reader) reader->invalidate();
                target->invalidate();
            });
        }
    }
}

// A run that returns with a source of the default mode still signalled from its own thread
// (returnAfterSourceHandled) leaves the host's descriptor readable, so the host comes back
// for it; once performed, the descriptor is quiet again.
// Outside any run, a signal on the loop's own thread writes no wake-up unless a host loop
// watches the descriptor; either way nothing is lost.
TEST(RunLoopTest, ASignalOnItsOwnThreadOutsideARunIsSeen) {
    Watchdog dog(20, "OwnThreadOutsideARun");
    onFreshThread([] {
        auto rl = RunLoop::current();
        int performed = 0;
        auto source = RunLoopSource::create([&] { ++performed; });
        rl->addSource(source, RunLoop::kDefaultMode);
        source->signal();  // no run, no host descriptor: the next run finds it
        EXPECT_EQ(rl->runMode(RunLoop::kDefaultMode, 5, true), Result::HandledSource);
        EXPECT_EQ(performed, 1);

        // From this call on, a host may be watching, so a signal on the loop's own thread has to
        // make the descriptor readable.
        const int fd = rl->pollableFileDescriptor();
        rl->handleReady();
        EXPECT_FALSE(readable(fd, 0));
        source->signal();  // a host loop watches now: it must hear of it
        // Polled with 0: the signal was given on this very thread, so the descriptor must be
        // readable by the time signal returns.
        EXPECT_TRUE(readable(fd, 0));
        rl->handleReady();
        EXPECT_EQ(performed, 2);
        source->invalidate();
    });
}

// A descriptor callback signals b during a run that returns after one handled source, which leaves
// b pending with no run to perform it.
TEST(RunLoopTest, HostDescriptorSeesWhatARunLeftSignalled) {
    Watchdog dog(20, "HostLeftSignalled");
    onFreshThread([] {
        auto rl = RunLoop::current();
        int fd = rl->pollableFileDescriptor();
        int performedB = 0;
        auto b = RunLoopSource::create([&] { ++performedB; });
        Pipe p;
        auto reader = RunLoopFileDescriptorSource::create(p.fds[0], RunLoopFileDescriptorSource::kRead,
                                                          [&](int f, unsigned) {
                                                              char c;
                                                              (void)!read(f, &c, 1);
                                                              b->signal();
                                                          });
        rl->addSource(b, RunLoop::kDefaultMode);
        rl->addFileDescriptorSource(reader, RunLoop::kDefaultMode);
        rl->handleReady();  // the wake-ups of adding them
        EXPECT_FALSE(readable(fd, 0));
        (void)!write(p.fds[1], "z", 1);
        EXPECT_EQ(rl->runMode(RunLoop::kDefaultMode, 5, true), Result::HandledSource);
        EXPECT_EQ(performedB, 0);
        // The signal came from inside a callback, where no wake-up is written, so the returning
        // run must leave the descriptor readable. Otherwise the host would keep waiting and b
        // would not be performed.
        EXPECT_TRUE(readable(fd, 0));
        rl->handleReady();
        EXPECT_EQ(performedB, 1);
        EXPECT_FALSE(readable(fd, 0));
        // The loop must let go of the pipe's read end before Pipe closes it.
        reader->invalidate();
    });
}
