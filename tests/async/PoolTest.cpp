// The worker pool: the thread limit, groups that block and unblock, idle workers leaving.
#include "tests/async/AsyncTestSupport.h"

#include "platform/Exception.h"
#include "platform/Log.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// Starts each test with a limit of four threads and no workers left from the test before, so that
// the tests can compare thread counts with fixed numbers. If draining fails, the assertion in
// SetUp keeps the test body from running.
class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        setThreadLimit(4);
        ASSERT_TRUE(drainWorkers());
    }
    // The idle wait belongs to the class, not to an operation, so the short one set by
    // AnIdleWorkerLeaves would otherwise carry over into later tests.
    void TearDown() override { ZV_AYOperation::_setIdleWaitForTesting(0); }

    Watchdog watchdog{120, "pool test"};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Pool, TenOperationsWithALimitOfFourRunFourAtATime) {
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::vector<std::shared_ptr<TestOperation>> operations;
    for (int i = 0; i < 10; ++i) {
        operations.push_back(TestOperation::make([&](TestOperation&) {
            int now = ++running;
            // Raises the maximum to now unless it is already as high. A failed exchange reloads
            // seen, so the comparison is repeated with the newer value: a thread with now = 3 that
            // finds the maximum has become 4 stops without writing.
            for (int seen = maxRunning.load(); now > seen && !maxRunning.compare_exchange_weak(seen, now);) {
            }
            // Holds each worker inside its operation, so the pool stays full while the counts are
            // taken.
            gate.wait();
            --running;
        }));
        operations.back()->setNotificationDelegate(recorder);
    }
    for (auto& operation : operations) operation->async()->dispatch();

    // Only when four operations stand at the gate is the picture stable: all four threads are
    // taken and the other 10 - 4 = 6 operations can't start.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 4; }));
    EXPECT_EQ(ZV_AYOperation::_currentThreadCount(), 4u);
    int queued = 0;
    for (auto& operation : operations)
        if (operation->currentMark() == ZV_AYMarkQueued) ++queued;
    EXPECT_EQ(queued, 6);

    gate.open();
    ASSERT_TRUE(waitUntil([&] {
        for (auto& operation : operations)
            if (recorder->ended(operation.get()) != 1) return false;
        return true;
    }));
    // The closed gate proves that four ran together; this proves that no fifth joined them, even
    // while the remaining six were being taken up.
    EXPECT_EQ(maxRunning.load(), 4);
    for (auto& operation : operations) {
        // Waiting for a free thread adds no mark of its own: the six late operations have the same
        // two marks as the first four.
        EXPECT_EQ(recorder->marks(operation.get()), (std::vector<int>{ZV_AYMarkQueued, ZV_AYMarkLaunched}));
        EXPECT_EQ(operation->postCount.load(), 1);
    }
    // An upper bound only, since workers may be leaving by now.
    EXPECT_LE(ZV_AYOperation::_currentThreadCount(), 4u);
}

TEST_F(Pool, AGroupBlocksAndUnblocksInOrderWithOneBlockedMark) {
    auto group = std::make_shared<LimitGroup>(1);
    Gate gate;
    auto first = TestOperation::make([&](TestOperation&) { gate.wait(); });
    auto second = TestOperation::make();
    auto third = TestOperation::make();
    for (auto& operation : {first, second, third}) {
        operation->setOperationGroup(group);
        operation->setNotificationDelegate(recorder);
    }
    first->async()->dispatch();
    // The first operation must hold the group's single place before the others are dispatched, or
    // one of them could launch ahead of it.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    second->async()->dispatch();
    third->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] {
        return second->currentMark() == ZV_AYMarkBlocked && third->currentMark() == ZV_AYMarkBlocked;
    }));

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(third.get()) == 1 && recorder->ended(second.get()) == 1; }));
    // The group notes launches in order, which shows that the operation blocked first is also
    // unblocked first.
    EXPECT_EQ(group->launched(), (std::vector<ZV_AYOperation*>{first.get(), second.get(), third.get()}));
    // When the first one ends, the second takes the place and the third has to go on waiting. That
    // must not post a second blocked mark for it.
    std::vector<int> blockedThenLaunched{ZV_AYMarkQueued, ZV_AYMarkBlocked, ZV_AYMarkLaunched};
    EXPECT_EQ(recorder->marks(second.get()), blockedThenLaunched);
    EXPECT_EQ(recorder->marks(third.get()), blockedThenLaunched);
    EXPECT_EQ(recorder->ended(first.get()), 1);
}

TEST_F(Pool, EndAllPendingOperationsOfAGroupEndsBlockedOnesLastBlockedFirst) {
    auto group = std::make_shared<LimitGroup>(1);
    Gate gate;
    auto running = TestOperation::make([&](TestOperation&) { gate.wait(); });
    running->setOperationGroup(group);
    running->setNotificationDelegate(recorder);
    running->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    std::vector<std::shared_ptr<TestOperation>> pending;
    for (int i = 0; i < 3; ++i) {
        pending.push_back(TestOperation::make());
        pending.back()->setOperationGroup(group);
        pending.back()->setNotificationDelegate(recorder);
        pending.back()->async()->dispatch();
        // Waiting for each one to block before the next is dispatched fixes the blocking order as
        // 0, 1, 2, which the reversed order below depends on.
        ASSERT_TRUE(waitUntil([&] { return pending.back()->currentMark() == ZV_AYMarkBlocked; }));
    }

    auto error = ZV_AYError::errorWithDomain("TestDomain", 5);
    // The entries are read right after this call with no wait, so the pending operations have to
    // be ended before it returns.
    ZV_AYOperation::endAllPendingOperationsOfGroup(group.get(), error);
    std::vector<ZV_AYOperation*> endedOrder;
    for (const auto& entry : recorder->entries())
        if (entry.name == ZV_AYOperationEndedNotification) endedOrder.push_back(entry.operation);
    EXPECT_EQ(endedOrder, (std::vector<ZV_AYOperation*>{pending[2].get(), pending[1].get(), pending[0].get()}));
    for (auto& operation : pending) {
        // All three get the very error object passed in, and none of their bodies ever started.
        EXPECT_EQ(operation->error(), error);
        EXPECT_FALSE(operation->started.load());
        EXPECT_EQ(operation->postCount.load(), 1);
    }
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(running.get()) == 1; }));
    // The running operation belongs to the same group but isn't pending, so it ends normally once
    // the gate opens.
    EXPECT_EQ(running->error(), nullptr);
}

TEST_F(Pool, AnIdleWorkerLeaves) {
    // Set before the dispatch, so that the worker it starts already goes by the short wait.
    ZV_AYOperation::_setIdleWaitForTesting(0.1);
    auto operation = TestOperation::make();
    operation->setNotificationDelegate(recorder);
    operation->async()->dispatch();
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(operation.get()) == 1; }));
    EXPECT_TRUE(waitUntil([] { return ZV_AYOperation::_currentThreadCount() == 0; }));
}

TEST_F(Pool, AnExceptionInDispatchIsLoggedAndTheOperationStillEnds) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink is called from the worker, hence the lock around the vector.
    auto previous = qk::setLogSink([&](qk::LogPriority, const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    // Run-loop based and never waiting: the worker still ends it.
    auto operation = TestOperation::make([](TestOperation&) { throw qk::InvalidArgumentException("boom"); }, true);
    operation->setNotificationDelegate(recorder);
    operation->async()->dispatch();
    // The end must be seen before the old sink returns, because the message is expected to be
    // logged ahead of it.
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(operation.get()) == 1; }));
    qk::setLogSink(previous);
    EXPECT_EQ(operation->postCount.load(), 1);
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 1u);
    // A result of 0 from rfind with position 0 means that the line starts with this text; the
    // address after it varies.
    EXPECT_EQ(lines[0].rfind("Async operation <TestOperation: 0x", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" raised exception InvalidArgumentException: boom"), std::string::npos) << lines[0];
}

}  // namespace
