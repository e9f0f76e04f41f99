// Abort of a queued, a blocked, a running and a child operation, and of all operations.
#include "tests/async/AsyncTestSupport.h"

#include "QuindleKit/RunLoop.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// Its operations stay blocked: each launch request is refused, and the end of an operation
// releases nothing. They end by an abort of their own or by ending the pending operations of the
// group.
class RefuseGroup : public AYGroup {
public:
    bool operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>&) override { return false; }
    void operationHasEnded(const std::shared_ptr<ZV_AYOperation>&) override {}
};

// The state an abort must leave: the post hook has run once and the finalize hook not at all. The
// ASSERT returns from this helper alone, so the calling test goes on after a failure.
// Notifications are left to the callers, because a child operation announces none.
void expectAborted(const std::shared_ptr<TestOperation>& operation) {
    EXPECT_TRUE(operation->operationEnded());
    EXPECT_TRUE(operation->operationWasAborted());
    ASSERT_NE(operation->error(), nullptr);
    EXPECT_EQ(operation->error(), ZV_AYAbortError());
    EXPECT_EQ(operation->error()->localizedDescription(), "Async Operation was aborted");
    EXPECT_EQ(operation->postCount.load(), 1);
    EXPECT_EQ(operation->finalizeCount.load(), 0);
}

class Abort : public ::testing::Test {
protected:
    // The limit is lowered before the old workers are drained, so the workers a test starts come
    // under the limit of two. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        setThreadLimit(2);
        ASSERT_TRUE(drainWorkers());
    }
    void TearDown() override {
        // A test that stopped early may have left workers blocked in the gate. Opening it a second
        // time changes nothing.
        gate.open();
        setThreadLimit(4);
    }

    // Two workers busy until the gate opens, so that later launches stay queued.
    void occupyWorkers() {
        for (int i = 0; i < 2; ++i) {
            busy.push_back(TestOperation::make([this](TestOperation&) { gate.wait(); }));
            busy.back()->async()->dispatch();
        }
        // The gate counts an operation once it is inside wait(), so a count of 2 shows that both
        // workers are taken. Launching earlier could let a later operation find a free worker.
        ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 2; }));
    }

    // A time-out of 0 means none, so the operation ends by abort. The delegate is set before the
    // launch so that no notification is missed.
    std::shared_ptr<TestOperation> launchWaitingForever() {
        auto operation = TestOperation::make(waitForever, true);
        operation->setNotificationDelegate(recorder);
        operation->async()->dispatch();
        return operation;
    }

    Watchdog watchdog{120, "abort test"};
    Gate gate;
    std::vector<std::shared_ptr<TestOperation>> busy;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Abort, AQueuedOperationEndsAtOnceOnceAndLeavesTheCallersRunAlone) {
    occupyWorkers();
    auto operation = launchWaitingForever();
    EXPECT_EQ(operation->currentMark(), ZV_AYMarkQueued);

    // Aborted from inside a run of the caller's own run loop: that run goes on to its time-out.
    auto runLoop = qk::RunLoop::current();
    // The abort fires after 0.02 seconds, inside a run of 0.3 seconds. If ending the operation
    // also stopped the caller's run loop, the result would not be TimedOut.
    auto timer = qk::RunLoopTimer::createAfter(0.02, [&] { operation->abortOperation(); });
    runLoop->addTimer(timer, qk::RunLoop::kDefaultMode);
    EXPECT_EQ(runLoop->runMode(qk::RunLoop::kDefaultMode, 0.3, false), qk::RunLoop::RunResult::TimedOut);

    expectAborted(operation);
    EXPECT_EQ(recorder->ended(operation.get()), 1);
    EXPECT_EQ(operation->willAbortCount.load(), 1);
    // A second abort must neither call the hook nor announce the end again; both counts stay at 1.
    operation->abortOperation();
    EXPECT_EQ(recorder->ended(operation.get()), 1);
    EXPECT_EQ(operation->willAbortCount.load(), 1);
    // Until the gate opens no worker is free to take the aborted operation, so its started flag is
    // read only after both busy operations have ended.
    gate.open();
    for (auto& b : busy) ASSERT_TRUE(waitUntil([&] { return b->operationEnded(); }));
    EXPECT_FALSE(operation->started.load());
}

TEST_F(Abort, ABlockedOperationEndsAtOnce) {
    auto group = std::make_shared<RefuseGroup>();
    auto operation = TestOperation::make();
    operation->setOperationGroup(group);
    operation->setNotificationDelegate(recorder);
    operation->async()->dispatch();
    // An abort before this mark appears would exercise another state than the blocked one.
    ASSERT_TRUE(waitUntil([&] { return operation->currentMark() == ZV_AYMarkBlocked; }));
    operation->abortOperation();
    // Checked without waiting: no worker runs the operation, so the abort itself must have ended
    // it before returning.
    expectAborted(operation);
    EXPECT_EQ(recorder->ended(operation.get()), 1);
}

TEST_F(Abort, ARunningOperationEndsOnItsWorker) {
    auto operation = launchWaitingForever();
    ASSERT_TRUE(waitUntil([&] { return operation->started.load(); }));
    operation->abortOperation();
    // The worker ends a running operation, so the end has to be awaited here, unlike for a queued
    // or blocked one.
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(operation.get()) == 1; }));
    expectAborted(operation);
    EXPECT_EQ(operation->willAbortCount.load(), 1);
    auto entries = recorder->entries();
    // The last notification must have come on a thread other than the test's.
    EXPECT_FALSE(entries.back().thread->isCurrent());
    operation->abortOperation();
    EXPECT_EQ(operation->willAbortCount.load(), 1);
}

struct ChildCase {
    const char* name;
    bool abortChild;  // else the parent
};
// Names the case in test listings (instead of its bytes).
inline void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class AbortChild : public Abort, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(AbortChild, BothEndWithTheAbortErrorAndOnlyTheParentAnnouncesIt) {
    auto child = TestOperation::make(waitForever, true);
    // The child runs inside the parent's body, on the parent's worker, and the body returns once
    // the child has ended.
    auto parent = TestOperation::make([&](TestOperation& self) {
        child->syncFor(std::static_pointer_cast<TestOperation>(self.shared_from_this()))->dispatch();
    });
    parent->setNotificationDelegate(recorder);
    child->setNotificationDelegate(recorder);
    parent->async()->dispatch();
    // A started child shows that the parent is in its body too, so the abort meets both in
    // progress.
    ASSERT_TRUE(waitUntil([&] { return child->started.load(); }));
    // The child was launched with syncFor, yet it counts as asynchronous because its parent is.
    EXPECT_TRUE(child->isAsync());
    EXPECT_EQ(child->mainOperation(), parent);

    (GetParam().abortChild ? child : parent)->abortOperation();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(parent.get()) == 1; }));
    expectAborted(child);
    expectAborted(parent);
    // The child's hook is called once in both cases, even when the abort was sent to the parent.
    EXPECT_EQ(child->willAbortCount.load(), 1);
    EXPECT_EQ(recorder->ended(child.get()), 0);
    // The link to the child may still be set when the parent announces its end, so it is polled.
    // The count is then read again to catch a second announcement.
    ASSERT_TRUE(waitUntil([&] { return parent->_currentChildOperation() == nullptr; }));
    EXPECT_EQ(recorder->ended(parent.get()), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, AbortChild,
                         ::testing::Values(ChildCase{"child", true}, ChildCase{"parent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Abort, AllOperationsQueuedAndRunningButNotBlocked) {
    auto group = std::make_shared<RefuseGroup>();
    auto blocked = TestOperation::make();
    blocked->setOperationGroup(group);
    blocked->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] { return blocked->currentMark() == ZV_AYMarkBlocked; }));

    // These two fill the thread limit, which keeps the next three in the queue. The blocked
    // operation takes up no worker.
    std::vector<std::shared_ptr<TestOperation>> running{launchWaitingForever(), launchWaitingForever()};
    for (auto& operation : running) ASSERT_TRUE(waitUntil([&] { return operation->started.load(); }));
    std::vector<std::shared_ptr<TestOperation>> queued{launchWaitingForever(), launchWaitingForever(),
                                                       launchWaitingForever()};
    for (auto& operation : queued) EXPECT_EQ(operation->currentMark(), ZV_AYMarkQueued);

    ZV_AYOperation::abortAllOperations();
    // Queued operations have ended when the call returns; the running ones below end on their
    // workers and are awaited.
    for (auto& operation : queued) {
        expectAborted(operation);
        EXPECT_FALSE(operation->started.load());
    }
    for (auto& operation : running) {
        ASSERT_TRUE(waitUntil([&] { return recorder->ended(operation.get()) == 1; }));
        expectAborted(operation);
    }
    EXPECT_FALSE(blocked->operationEnded());
    EXPECT_EQ(blocked->currentMark(), ZV_AYMarkBlocked);
    // The group refuses each request, so the blocked operation would stay pending without this
    // call.
    ZV_AYOperation::endAllPendingOperationsOfGroup(group.get(), ZV_AYAbortError());
    EXPECT_TRUE(blocked->operationEnded());
}

TEST_F(Abort, BetweenAsyncAndDispatchTheWorkNeverRuns) {
    auto operation = TestOperation::make();
    operation->setNotificationDelegate(recorder);
    auto proxy = operation->async();
    // After async() the engine already knows the operation, so the abort ends it at once, although
    // dispatch has not been called. The late dispatch must then neither run nor announce it again.
    operation->abortOperation();
    expectAborted(operation);
    proxy->dispatch();
    auto probe = TestOperation::make();  // a later launch shows the queue has moved on
    probe->setNotificationDelegate(recorder);
    probe->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(probe.get()) == 1; }));
    EXPECT_FALSE(operation->started.load());
    EXPECT_EQ(recorder->ended(operation.get()), 1);
}

// An abort before any launch cannot end a run the engine does not see; the launch that follows
// honours it: the operation ends as aborted, once, and its work never runs.
TEST_F(Abort, BeforeTheLaunchTheLaunchEndsItWithoutRunningIt) {
    enum class Launch { Async, Child, AsyncChild, Synchronous };
    struct Case {
        const char* name;
        Launch launch;
    };
    const Case cases[] = {
        {"async", Launch::Async},
        {"child of a synchronous parent", Launch::Child},
        {"child of an asynchronous parent", Launch::AsyncChild},
        {"synchronous top level", Launch::Synchronous},
    };
    for (const auto& c : cases) {
        auto recorder = std::make_shared<Recorder>();  // one per case: addresses are reused
        auto operation = TestOperation::make();
        operation->setNotificationDelegate(recorder);
        operation->abortOperation();
        // With no launch to end, the abort is only remembered, and the flag waits for the launch
        // below.
        EXPECT_FALSE(operation->operationEnded()) << c.name;
        EXPECT_TRUE(operation->_abortedBeforeLaunch()) << c.name;
        // Used by the two child cases; in the others the parent is created but not launched.
        auto parent = TestOperation::make([&](TestOperation& self) {
            operation->syncFor(std::static_pointer_cast<TestOperation>(self.shared_from_this()))->dispatch();
        });
        switch (c.launch) {
            case Launch::Async:
                operation->async()->dispatch();
                break;
            case Launch::Child:
                // A direct dispatch runs the parent's body on this thread, so the child has ended
                // when it returns and nothing needs awaiting.
                parent->dispatch();
                break;
            case Launch::AsyncChild:
                parent->setNotificationDelegate(recorder);
                parent->async()->dispatch();
                ASSERT_TRUE(waitUntil([&] { return recorder->ended(parent.get()) == 1; })) << c.name;
                break;
            case Launch::Synchronous:
                // A direct dispatch goes straight to the work, so the caller has to ask first.
                // True means the operation has been ended as aborted and its work must be skipped.
                if (!operation->_endIfAbortedBeforeLaunch()) operation->dispatch();
                EXPECT_TRUE(operation->_endIfAbortedBeforeLaunch()) << c.name;  // and it stays ended
                break;
        }
        expectAborted(operation);
        EXPECT_FALSE(operation->started.load()) << c.name;
        EXPECT_EQ(operation->willAbortCount.load(), 1) << c.name;
        const bool child = c.launch == Launch::Child || c.launch == Launch::AsyncChild;
        EXPECT_EQ(recorder->ended(operation.get()), child ? 0 : 1) << c.name;  // children never announce it
        EXPECT_TRUE(recorder->marks(operation.get()).empty()) << c.name;        // never queued
    }
}

TEST_F(Abort, BetweenSyncForAndDispatchTheChildsWorkNeverRuns) {
    auto child = TestOperation::make();
    auto parent = TestOperation::make([&](TestOperation& self) {
        auto proxy = child->syncFor(std::static_pointer_cast<TestOperation>(self.shared_from_this()));
        // The abort falls between the two steps, on the parent's own worker, so no timing is
        // involved.
        child->abortOperation();
        proxy->dispatch();
    });
    parent->setNotificationDelegate(recorder);
    parent->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(parent.get()) == 1; }));
    expectAborted(child);
    EXPECT_FALSE(child->started.load());
}

// The first launch uses up the remembered abort and gives the first end notification. The second
// launch must clear the aborted state and the error, run the work and bring the count to 2.
TEST_F(Abort, AnAbortOfAnEarlierRunDoesNotReachANewLaunch) {
    auto operation = TestOperation::make();
    operation->setNotificationDelegate(recorder);
    operation->abortOperation();
    operation->async()->dispatch();
    expectAborted(operation);
    operation->async()->dispatch();  // launched again: this run owes nothing to that abort
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(operation.get()) == 2; }));
    EXPECT_TRUE(operation->started.load());
    EXPECT_FALSE(operation->operationWasAborted());
    EXPECT_EQ(operation->error(), nullptr);
}

TEST_F(Abort, DoesNothingForEndedOperations) {

    auto ended = TestOperation::make();
    ended->setNotificationDelegate(recorder);
    ended->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(ended.get()) == 1; }));
    ended->abortOperation();
    EXPECT_FALSE(ended->operationWasAborted());
    // A flag left behind here would make the next launch of this operation end as aborted.
    EXPECT_FALSE(ended->_abortedBeforeLaunch());
    EXPECT_EQ(ended->error(), nullptr);
}

}  // namespace
