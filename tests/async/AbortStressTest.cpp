// Races around abort, many rounds each, under a watchdog so that a deadlock fails the run
// instead of hanging it. Every operation must end exactly once.
#include "tests/async/AsyncTestSupport.h"

#include <random>

#include "QuindleKit/RunLoop.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// Starts the callables together on their own threads and joins them.
void race(const std::vector<std::function<void()>>& racers) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (const auto& racer : racers) {
        threads.emplace_back([&, racer] {
            ++ready;
            while (ready.load() < static_cast<int>(racers.size())) std::this_thread::yield();
            racer();
        });
    }
    for (auto& thread : threads) thread.join();
}

class RefuseGroup : public AYGroup {
public:
    bool operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>&) override { return false; }
    void operationHasEnded(const std::shared_ptr<ZV_AYOperation>&) override {}
};

// Refuses every other request; unblocks nothing, so refused operations wait for an abort.
class AlternatingGroup : public AYGroup {
public:
    bool operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>&) override { return (++asked_ % 2) == 0; }
    void operationHasEnded(const std::shared_ptr<ZV_AYOperation>&) override {}

private:
    int asked_ = 0;  // asked under the queue lock only
};

class AbortStress : public ::testing::Test {
protected:
    void SetUp() override { setThreadLimit(4); }

    void expectEndedOnce(const std::vector<std::shared_ptr<TestOperation>>& operations) {
        ASSERT_TRUE(waitUntil([&] {
            for (auto& operation : operations)
                if (recorder->ended(operation.get()) < 1) return false;
            return true;
        }));
        for (auto& operation : operations) {
            EXPECT_EQ(recorder->ended(operation.get()), 1);
            EXPECT_EQ(operation->postCount.load(), 1);
            EXPECT_LE(operation->willAbortCount.load(), 1);
        }
    }

    Watchdog watchdog{240, "abort stress test"};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(AbortStress, TwoThreadsAbortingOneOperation) {
    auto group = std::make_shared<RefuseGroup>();
    for (int round = 0; round < 40; ++round) {
        recorder = std::make_shared<Recorder>();  // operations of earlier rounds may share addresses
        std::vector<std::shared_ptr<TestOperation>> operations;
        for (int i = 0; i < 4; ++i) {
            // Half wait forever on a worker, half stay blocked by their group.
            auto operation = TestOperation::make(waitForever, true);
            if (i % 2) operation->setOperationGroup(group);
            operation->setNotificationDelegate(recorder);
            operation->async()->dispatch();
            operations.push_back(operation);
        }
        ASSERT_TRUE(waitUntil([&] {
            for (auto& operation : operations)
                if (!operation->started.load() && operation->currentMark() != ZV_AYMarkBlocked) return false;
            return true;
        }));
        auto abortAll = [&] {
            for (auto& operation : operations) operation->abortOperation();
        };
        race({abortAll, abortAll});
        expectEndedOnce(operations);
        for (auto& operation : operations) {
            EXPECT_EQ(operation->error(), ZV_AYAbortError());
            EXPECT_EQ(operation->willAbortCount.load(), 1);
        }
    }
}

TEST_F(AbortStress, AbortRacingTheEnd) {
    for (int round = 0; round < 40; ++round) {
        recorder = std::make_shared<Recorder>();  // operations of earlier rounds may share addresses
        std::vector<std::shared_ptr<TestOperation>> operations;
        std::vector<std::shared_ptr<qk::RunLoopSource>> finishers(4);
        std::mutex mutex;
        for (int i = 0; i < 4; ++i) {
            std::shared_ptr<TestOperation> operation;
            if (i % 2) {
                // Ends by itself on its worker as soon as it runs.
                operation = TestOperation::make();
            } else {
                // Waits on its run loop until a finisher source, signalled by the racer, ends it.
                operation = TestOperation::make(
                    [&, i](TestOperation& self) {
                        auto finisher = qk::RunLoopSource::create([&self] { self.endOperationWithError(nullptr); });
                        qk::RunLoop::current()->addSource(finisher, ZV_AYOperationRunLoopMode);
                        {
                            std::lock_guard lock(mutex);
                            finishers[i] = finisher;
                        }
                        self.runOperationWithTimeOut(0);
                        finisher->invalidate();
                    },
                    true);
            }
            operation->setNotificationDelegate(recorder);
            operations.push_back(operation);
        }
        for (auto& operation : operations) operation->async()->dispatch();
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return finishers[0] && finishers[2];
        }));
        auto finish = [&] {
            std::lock_guard lock(mutex);
            finishers[0]->signal();
            finishers[2]->signal();
        };
        auto abort = [&] {
            for (auto& operation : operations) operation->abortOperation();
        };
        race({finish, abort});
        expectEndedOnce(operations);
        for (auto& operation : operations) {
            auto error = operation->error();
            EXPECT_TRUE(error == nullptr || error == ZV_AYAbortError());
            EXPECT_EQ(operation->operationWasAborted(), error != nullptr);
        }
    }
}

TEST_F(AbortStress, AbortRacingAbortAllOperations) {
    for (int round = 0; round < 30; ++round) {
        recorder = std::make_shared<Recorder>();  // operations of earlier rounds may share addresses
        std::vector<std::shared_ptr<TestOperation>> operations;
        for (int i = 0; i < 8; ++i) {
            // Four run on the workers, the others wait in the queue.
            auto operation = TestOperation::make(waitForever, true);
            operation->setNotificationDelegate(recorder);
            operation->async()->dispatch();
            operations.push_back(operation);
        }
        ASSERT_TRUE(waitUntil([&] {
            int started = 0;
            for (auto& operation : operations) started += operation->started.load() ? 1 : 0;
            return started == 4;
        }));
        auto abortEach = [&] {
            for (auto it = operations.rbegin(); it != operations.rend(); ++it) (*it)->abortOperation();
        };
        auto abortAll = [] {
            ZV_AYOperation::abortAllOperations();
            ZV_AYOperation::abortAllOperations();
        };
        race({abortEach, abortAll});
        expectEndedOnce(operations);
        for (auto& operation : operations) EXPECT_EQ(operation->error(), ZV_AYAbortError());
    }
}

TEST_F(AbortStress, AbortRacingTheGroupWalk) {
    auto group = std::make_shared<AlternatingGroup>();
    std::mt19937 random(12345);
    for (int round = 0; round < 25; ++round) {
        recorder = std::make_shared<Recorder>();  // operations of earlier rounds may share addresses
        std::vector<std::shared_ptr<TestOperation>> operations;
        std::vector<ZV_AYErrorRef> errors;
        std::vector<ZV__AYProxyRef> proxies;
        for (int i = 0; i < 6; ++i) {
            auto operation = TestOperation::make();
            operation->setOperationGroup(group);
            operation->setNotificationDelegate(recorder);
            proxies.push_back(operation->async());
            // An operation that already has an error is ended by the walk when refused.
            ZV_AYErrorRef error;
            if (random() % 2) error = ZV_AYError::errorWithDomain("TestDomain", 100 + i);
            operation->setError(error);
            errors.push_back(error);
            operations.push_back(operation);
        }
        auto launch = [&] {
            for (auto& proxy : proxies) proxy->dispatch();
        };
        // Aborts spread over a few hundred milliseconds, so that workers back from their
        // pause after an abort walk the queue while aborts still come.
        std::vector<int> gaps;
        for (size_t i = 0; i < operations.size(); ++i) gaps.push_back(static_cast<int>(random() % 60));
        auto abort = [&] {
            for (size_t i = 0; i < operations.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
                operations[i]->abortOperation();
            }
        };
        race({launch, abort});
        // Whatever the abort missed (it came before the launch) is aborted now.
        for (auto& operation : operations) operation->abortOperation();
        expectEndedOnce(operations);
        for (size_t i = 0; i < operations.size(); ++i) {
            const auto& error = operations[i]->error();
            if (errors[i])
                EXPECT_EQ(error, errors[i]);
            else
                EXPECT_TRUE(error == nullptr || error == ZV_AYAbortError());
            EXPECT_EQ(operations[i]->finalizeCount.load() > 0, error == nullptr);
        }
    }
}

}  // namespace
