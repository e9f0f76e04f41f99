/*
 * Exercises the plain, recursive and condition locks from one thread and from several. Most checks
 * ask a second thread whether it can take the lock, since the holder's own thread could get a
 * different answer. The condition lock tests pair a wait for a number with an unlock that sets it,
 * first in fixed steps, then with time limits, and last as a queue shared by producers and
 * consumers.
 */
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/Watchdog.h"

using namespace qk;
using qk::test::Watchdog;
using namespace std::chrono_literals;

namespace {

// Reports whether a thread that holds nothing can take the lock at this moment. It gives the lock
// back on that same thread, so the state is unchanged afterwards.
template <class L>
bool tryFromAnotherThread(L& lock) {
    // A plain bool is enough, because join() orders the write before the read.
    bool taken = false;
    std::thread([&] {
        taken = lock.tryLock();
        if (taken) lock.unlock();
    }).join();
    return taken;
}

}  // namespace

TEST(LockTest, LockExcludesOtherThreads) {
    Lock lock;
    {
        std::lock_guard<Lock> guard(lock);
        EXPECT_FALSE(tryFromAnotherThread(lock));
    }
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

TEST(LockTest, RecursiveLockNestsOnOneThreadOnly) {
    RecursiveLock lock;
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    EXPECT_FALSE(tryFromAnotherThread(lock));
    lock.unlock();
    // Two acquisitions need two unlocks; after the first, the lock still belongs to this thread.
    EXPECT_FALSE(tryFromAnotherThread(lock));
    lock.unlock();
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

TEST(ConditionLockTest, StartsWithItsConditionAndUnlockKeepsIt) {
    ConditionLock lock(7);
    EXPECT_EQ(lock.condition(), 7);
    // The lock is free here, so the refusal comes from the condition alone.
    EXPECT_FALSE(lock.tryLockWhenCondition(1));
    ASSERT_TRUE(lock.tryLockWhenCondition(7));
    EXPECT_FALSE(tryFromAnotherThread(lock));
    lock.unlock();
    EXPECT_EQ(lock.condition(), 7);
    lock.lock();
    lock.unlockWithCondition(3);
    EXPECT_EQ(lock.condition(), 3);
}

TEST(ConditionLockTest, LockWhenConditionWaitsForTheHolderToSetIt) {
    Watchdog dog(20, "LockWhenCondition");
    ConditionLock lock(0);
    std::atomic<bool> acquired{false};
    lock.lock();
    std::thread waiter([&] {
        lock.lockWhenCondition(1);
        acquired = true;
        lock.unlockWithCondition(2);
    });
    lock.unlockWithCondition(0);  // free, but the wrong condition: the waiter stays
    // A pause that is too short cannot make the test fail, since a waiter that has not started yet
    // also leaves acquired false.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired.load());
    lock.lock();
    lock.unlockWithCondition(1);
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(lock.condition(), 2);
}

// The timed forms give up when the condition does not come, and take the lock when it does.
struct TimedCase {
    // Also used as the test name suffix, so it must be letters, digits or underscores.
    const char* name;
    bool byDate;
    int condition;  // wanted; the lock holds 1
    bool expected;
};
// Names the case in test listings (instead of its bytes).
inline void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }

class ConditionLockTimedTest : public ::testing::TestWithParam<TimedCase> {};

TEST_P(ConditionLockTimedTest, GivesUpOrTakes) {
    const auto& c = GetParam();
    ConditionLock lock(1);
    // Nobody changes the condition during the wait, so a case that wants 2 runs out its 50 ms and
    // a case that wants 1 succeeds.
    bool taken = c.byDate ? lock.lockWhenCondition(c.condition, Date::now().addingSeconds(0.05))
                          : lock.lockWhenConditionFor(c.condition, 50ms);
    EXPECT_EQ(taken, c.expected);
    if (taken) {
        EXPECT_FALSE(tryFromAnotherThread(lock));
        lock.unlock();
    }
    // Holds on both paths: a wait that gave up must not leave the lock taken.
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConditionLockTimedTest,
                         ::testing::Values(TimedCase{"DateMatching", true, 1, true},
                                           TimedCase{"DateOther", true, 2, false},
                                           TimedCase{"DurationMatching", false, 1, true},
                                           TimedCase{"DurationOther", false, 2, false}),
                         [](const auto& info) { return info.param.name; });

TEST(ConditionLockTest, DateInThePastStillTakesAFreeLock) {
    ConditionLock lock(0);
    EXPECT_TRUE(lock.lockBeforeDate(Date::now().addingSeconds(-10)));
    EXPECT_FALSE(lock.lockFor(10ms));  // held by us: not recursive
    lock.unlock();
}

TEST(ConditionLockTest, TimedWaitTakesTheLockWhenTheConditionComesInTime) {
    Watchdog dog(20, "TimedWaitInTime");
    ConditionLock lock(0);
    lock.lock();
    auto result = std::async(std::launch::async, [&] { return lock.lockWhenConditionFor(1, 10s); });
    std::this_thread::sleep_for(10ms);
    lock.unlockWithCondition(1);
    EXPECT_TRUE(result.get());
    // The async thread took the lock and this thread releases it, so unlock() must accept a thread
    // other than the locking one.
    lock.unlock();
}

// A queue guarded as the worker pool guards its own: condition 1 while items wait.
TEST(ConditionLockTest, ProducersAndConsumersStress) {
    Watchdog dog(60, "ConditionLockStress");
    ConditionLock lock(0);
    // queued and consumed are plain integers because they change only while the lock is held.
    int queued = 0;
    long consumed = 0;
    constexpr int kProducers = 4, kConsumers = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                lock.lock();
                ++queued;
                lock.unlockWithCondition(1);
            }
        });
    std::atomic<int> done{0};
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            for (;;) {
                if (!lock.lockWhenConditionFor(1, 20ms)) {
                    // A timeout alone does not end a consumer: the queue may be empty just for the
                    // moment while producers still run.
                    if (done.load() == kProducers) {
                        lock.lock();
                        bool empty = queued == 0;
                        // The condition must again match the queue. Setting 0 with items left
                        // would keep consumers from getting in, and they would time out and look
                        // again without end.
                        lock.unlockWithCondition(empty ? 0 : 1);
                        if (empty) return;
                    }
                    continue;
                }
                --queued;
                ++consumed;
                lock.unlockWithCondition(queued > 0 ? 1 : 0);
            }
        });
    for (int p = 0; p < kProducers; ++p) threads[p].join();
    // Set after the producers are joined, so a consumer that sees it and finds the queue empty
    // knows nothing more will come.
    done = kProducers;
    for (size_t i = kProducers; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(consumed, long(kProducers) * kEach);
    EXPECT_EQ(lock.condition(), 0);
}
