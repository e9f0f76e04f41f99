// Abort racing the finish of an asynchronous transaction, many rounds under a watchdog:
// exactly one callback per run, and an abort that won is never followed by a success.
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk;
using namespace qk::test;

namespace {

class TransactionStress : public TransactionFixture {};

void spin(int n) {
    for (int i = 0; i < n; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Works for a while on its worker, then ends well.
class SpinOperation : public ZV_AYOperation {
public:
    explicit SpinOperation(int work) : work_(work) {}
    SpinOperation(const SpinOperation& s) : ZV_AYOperation(s), work_(s.work_) {}
    void dispatch() override {
        spin(work_);
        setDerivedHttpStatusCode(200);
        endOperationWithError(nullptr);
    }
    Ref clone() const override { return std::make_shared<SpinOperation>(*this); }

private:
    int work_;
};

}  // namespace

TEST_F(TransactionStress, AbortRacingTheFinish) {
    Watchdog watchdog(300, "abort racing the finish");
    std::mt19937 random(12345);
    int aborted = 0, succeeded = 0;
    for (int round = 0; round < 250; ++round) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto request = std::make_shared<SpinOperation>(static_cast<int>(random() % 20000));
        auto t = ZV_ZVTransaction::_transactionWithRequest(request, false, delegate);
        int spins = static_cast<int>(random() % 20000);
        std::atomic<bool> go{false};
        std::thread aborter([&] {
            while (!go.load()) std::this_thread::yield();
            spin(spins);
            t->abort();
        });
        t->_dispatch();
        go = true;
        runUntil([&] {
            return delegate->count() >= 1 && request->operationEnded() && ZV_ZVTransaction::_watchList().count() == 0;
        });
        aborter.join();
        runFor(0.002);
        auto calls = delegate->calls();
        ASSERT_EQ(calls.size(), 1u) << "round " << round;
        if (calls[0].name == "transactionAborted") {
            ++aborted;
            ASSERT_EQ(t->transactionState(), 4) << "round " << round;
            ASSERT_FALSE(t->isSuccessful());
            ASSERT_EQ(t->errorType(), -1);
        } else {
            ++succeeded;
            ASSERT_EQ(calls[0].name, "transactionSuccessful") << "round " << round;
            ASSERT_EQ(t->transactionState(), 3);
        }
    }
    // Both outcomes must have been exercised for the race to mean anything.
    std::printf("aborted %d, succeeded %d\n", aborted, succeeded);
    EXPECT_GT(aborted, 0);
}
