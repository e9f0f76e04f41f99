// The run-loop wait of a run-loop based operation: it returns when the operation ends, and
// its time-out measures inactivity, not the whole run.
#include "tests/async/AsyncTestSupport.h"

#include "platform/Exception.h"
#include "QuindleKit/RunLoop.h"

using namespace qk::test;

namespace {

// Twenty events 0.1 s apart take about 2 s, while the time-out is 1 s. The operation can end
// without an error only if each event starts the count anew.
TEST(RunLoopWait, EventsKeepItAliveLongerThanTheTimeOut) {
    auto runLoop = qk::RunLoop::current();
    std::shared_ptr<TestOperation> operation;
    std::atomic<int> ticks{0};
    auto tick = qk::RunLoopSource::create([&] {
        // The operation is assigned only after the feeder has started, but this callback needs the
        // loop to run in the operation's mode, which first happens inside dispatch(). The test for
        // exactly 20 makes it end the operation once.
        if (++ticks == 20) operation->endOperationWithError(nullptr);
    });
    runLoop->addSource(tick, ZV_AYOperationRunLoopMode);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // One event every 0.1 s, twenty of them: twice the 1 s time-out in all.
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tick->signal();
        }
    });
    operation = TestOperation::make([](TestOperation& self) { self.runOperationWithTimeOut(1); }, true);
    operation->dispatch();
    // Stops the feeder, which uses locals by reference, and joins it before the source is
    // invalidated, so no signal follows.
    done = true;
    feeder.join();
    tick->invalidate();
    EXPECT_TRUE(operation->operationEnded());
    EXPECT_EQ(operation->error(), nullptr);
    EXPECT_EQ(ticks.load() >= 20, true);
}

// Nothing is added to the operation's mode, so the wait sees a full second without events. The
// error carries the length of the time-out, and finalizing is skipped as for other ends with an
// error.
TEST(RunLoopWait, InactivityEndsWithTheTimeOutError) {
    auto operation = TestOperation::make([](TestOperation& self) { self.runOperationWithTimeOut(1); }, true);
    operation->dispatch();
    ASSERT_NE(operation->error(), nullptr);
    EXPECT_EQ(operation->error()->domain(), "AYErrorDomain");
    EXPECT_EQ(operation->error()->code(), 2);
    EXPECT_EQ(operation->error()->localizedDescription(), "Async Operation timed out");
    ASSERT_TRUE(operation->error()->userInfo().has_value());
    EXPECT_EQ(operation->error()->userInfo()->get(ZV_AYTimeOutLengthKey).integerIf(), 1);
    EXPECT_EQ(operation->finalizeCount.load(), 0);
    EXPECT_EQ(operation->postCount.load(), 1);
    EXPECT_FALSE(operation->operationWasAborted());
}

TEST(RunLoopWait, ZeroMeansNoTimeOutAndAnEndFromATimerWakesTheWait) {
    std::shared_ptr<TestOperation> operation;
    auto timer = qk::RunLoopTimer::createAfter(1.2, [&] { operation->endOperationWithError(nullptr); });
    // The timer must be in the mode the wait runs in, or it would not fire there and the wait
    // would have nothing to end it.
    qk::RunLoop::current()->addTimer(timer, ZV_AYOperationRunLoopMode);
    operation = TestOperation::make([](TestOperation& self) { self.runOperationWithTimeOut(0); }, true);
    operation->dispatch();
    EXPECT_TRUE(operation->operationEnded());
    EXPECT_EQ(operation->error(), nullptr);
}

TEST(RunLoopWait, OnlyForRunLoopBasedOperations) {
    auto operation = TestOperation::make();
    try {
        operation->runOperationWithTimeOut(1);
        // Reached only if the call didn't throw.
        FAIL() << "no assertion";
    } catch (const qk::InternalInconsistencyException& e) {
        EXPECT_NE(e.reason().find("Can't call runOperationWithTimeOut if operation is not declared as run-loop based"),
                  std::string::npos);
    }
}

// The end of a run-loop based operation that is not waiting leaves the caller's own run alone.
TEST(RunLoopWait, AnEndOutsideTheWaitDoesNotStopTheCallersRun) {
    auto operation = TestOperation::make({}, true);
    auto timer = qk::RunLoopTimer::createAfter(0.05, [&] { operation->endOperationWithError(nullptr); });
    auto runLoop = qk::RunLoop::current();
    runLoop->addTimer(timer, qk::RunLoop::kDefaultMode);
    // The timer fires after 0.05 s, yet the run must last its full 0.3 s. Had the end stopped the
    // loop, the result would not be TimedOut.
    auto result = runLoop->runMode(qk::RunLoop::kDefaultMode, 0.3, false);
    EXPECT_TRUE(operation->operationEnded());
    EXPECT_EQ(result, qk::RunLoop::RunResult::TimedOut);
}

}  // namespace
