/*
 * Tests ports as bounded message queues: threads send, and a handler receives on the thread whose
 * run loop the port is scheduled in. The tests follow each message to one of its ends, which are
 * being handled, being refused, or being freed when the port is invalidated. Values carry a
 * release callback that counts, so a leak or a double free shows up as a wrong total. Receiving
 * tests set the handler and schedule the port before they run the loop.
 */
#include "platform/Port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "support/FreshThread.h"
#include "support/Watchdog.h"

using namespace qk;
using qk::test::onFreshThread;
using qk::test::Watchdog;
using Result = RunLoop::RunResult;
using namespace std::chrono_literals;

namespace {

// Both the scheduling of a port and runMode() must name the same mode for messages to arrive.
const std::string kMode = "qk.test.port";

// Counts how many value messages were freed, so a test sees none leaks and none is freed twice.
struct Releases {
    // Atomic because a message can be freed on a sending thread, on the receiver or on whichever
    // thread invalidates the port.
    std::atomic<int> count{0};
    // The callback keeps a pointer to this object, so a Releases has to outlive every message made
    // with it.
    std::function<void(uintptr_t)> releaser() {
        return [this](uintptr_t) { ++count; };
    }
};

}  // namespace

TEST(PortMessageTest, ValueIsFreedOnceUnlessTaken) {
    Releases releases;
    {
        PortMessage a(42, releases.releaser());
        // Two message objects go out of scope below, yet one release is expected, so the
        // moved-from one must have given up its value.
        PortMessage b(std::move(a));  // moved: only b frees
        EXPECT_TRUE(b.holdsValue());
        EXPECT_EQ(b.value(), 42u);
        EXPECT_EQ(b.componentCount(), 1u);
    }
    EXPECT_EQ(releases.count.load(), 1);
    {
        PortMessage c(7, releases.releaser());
        // Taking the value hands it to the caller, so the destructor must not release it and the
        // count stays at 1.
        EXPECT_EQ(c.takeValue(), 7u);
    }
    EXPECT_EQ(releases.count.load(), 1);
    PortMessage bytes(std::make_shared<const Data>(Data::fromString("abc")));
    EXPECT_FALSE(bytes.holdsValue());
    EXPECT_EQ(bytes.bytes()->toString(), "abc");
}

TEST(PortTest, MessagesFromSeveralSendersArriveInOrderPerSenderOnTheRunLoopThread) {
    Watchdog dog(30, "PortFifo");
    onFreshThread([] {
        auto rl = RunLoop::current();
        auto port = Port::create();
        // Needs no lock, since the handler is expected to run on this thread, inside runMode().
        // wrongThread checks just that.
        std::map<uintptr_t, std::vector<uintptr_t>> bySender;
        int wrongThread = 0;
        auto self = std::this_thread::get_id();
        port->setHandler([&](Port&, PortMessage& m) {
            if (std::this_thread::get_id() != self) ++wrongThread;
            // The sender sits above bit 16 and the sequence number below it. Sender 2 with message
            // 5 sends 131077; shifted right by 16 that gives 2, and masked it gives 5. With 500
            // messages per sender the low part cannot overflow.
            bySender[m.value() >> 16].push_back(m.value() & 0xffff);
        });
        port->scheduleInRunLoop(rl, kMode);
        constexpr int kSenders = 4, kEach = 500;
        std::vector<std::thread> senders;
        for (uintptr_t s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                for (uintptr_t i = 0; i < kEach; ++i) EXPECT_TRUE(port->send(PortMessage((s << 16) | i)));
            });
        int handled = 0;
        // Each pass that reports HandledSource is counted as one message, so the loop ends after
        // 2000 such passes.
        while (handled < kSenders * kEach)
            if (rl->runMode(kMode, 10, true) == Result::HandledSource) ++handled;
        // Joined after the loop has drained the port: a sender can block on a full queue, and
        // joining first could then wait for ever.
        for (auto& t : senders) t.join();
        EXPECT_EQ(wrongThread, 0);
        ASSERT_EQ(bySender.size(), size_t(kSenders));
        for (auto& [sender, values] : bySender) {
            ASSERT_EQ(values.size(), size_t(kEach));
            // Order is promised per sender only; how the four streams interleave is left open.
            for (uintptr_t i = 0; i < kEach; ++i) EXPECT_EQ(values[i], i);
        }
    });
}

TEST(PortTest, BytesMessageIsDelivered) {
    onFreshThread([] {
        auto rl = RunLoop::current();
        auto port = Port::create();
        std::string got;
        port->setHandler([&](Port&, PortMessage& m) { got = m.bytes()->toString(); });
        // Scheduled in the common modes but run in the default mode below, which has to count as
        // one of them.
        port->scheduleInRunLoop(rl, RunLoop::kCommonModes);
        ASSERT_TRUE(port->send(PortMessage(std::make_shared<const Data>(Data::fromString("hello"))), Date::now()));
        EXPECT_EQ(rl->runMode(RunLoop::kDefaultMode, 5, true), Result::HandledSource);
        EXPECT_EQ(got, "hello");
    });
}

TEST(PortTest, SendTimesOutWhenTheQueueStaysFullAndFreesTheMessage) {
    Releases releases;
    auto port = Port::create(2);
    EXPECT_TRUE(port->send(PortMessage(1, releases.releaser()), Date::now()));
    EXPECT_TRUE(port->send(PortMessage(2, releases.releaser()), Date::now()));
    // The queue holds its two messages and nobody receives, so the send waits 20 ms and gives up.
    // The message was moved into send(), so it is freed there.
    EXPECT_FALSE(port->send(PortMessage(3, releases.releaser()), Date::now().addingSeconds(0.02)));
    EXPECT_EQ(releases.count.load(), 1);  // the refused one
    EXPECT_EQ(port->pendingMessageCount(), 2u);
    port->invalidate();
    // One refused message plus the two that were still queued.
    EXPECT_EQ(releases.count.load(), 3);
}

TEST(PortTest, BlockedSenderGoesOnWhenTheReceiverMakesRoom) {
    Watchdog dog(20, "PortRoom");
    onFreshThread([] {
        auto rl = RunLoop::current();
        auto port = Port::create(1);
        int handled = 0;
        port->setHandler([&](Port&, PortMessage&) { ++handled; });
        port->scheduleInRunLoop(rl, kMode);
        ASSERT_TRUE(port->send(PortMessage(1)));
        // With room for one message, this send can complete only after the loop below has handled
        // the first.
        auto second = std::async(std::launch::async, [&] { return port->send(PortMessage(2)); });
        while (handled < 2) rl->runMode(kMode, 10, true);
        EXPECT_TRUE(second.get());
    });
}

TEST(PortTest, InvalidateFreesPendingAndRefusesLaterSendsAndWakesBlockedSenders) {
    Watchdog dog(20, "PortInvalidate");
    Releases releases;
    auto port = Port::create(1);
    ASSERT_TRUE(port->send(PortMessage(1, releases.releaser())));
    auto blocked = std::async(std::launch::async, [&] { return port->send(PortMessage(2, releases.releaser())); });
    // Gives the second send time to block. If it starts late, it meets an invalid port and is
    // refused all the same, so the checks hold either way.
    std::this_thread::sleep_for(10ms);
    std::thread([&] { port->invalidate(); }).join();
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(port->isValid());
    EXPECT_FALSE(port->send(PortMessage(3, releases.releaser())));
    port->invalidate();  // again: nothing
    // One message was queued, one was blocked in send() and one came after the invalidation; each
    // is freed once.
    EXPECT_EQ(releases.count.load(), 3);
    EXPECT_EQ(port->pendingMessageCount(), 0u);
}

// Every message is either handled or freed by the invalidation, exactly once, however the
// invalidation falls among the sends.
TEST(PortTest, InvalidateRacingSendsStress) {
    Watchdog dog(120, "PortInvalidateRace");
    for (int round = 0; round < 50; ++round) {
        Releases releases;
        std::atomic<int> accepted{0};
        std::promise<void> stopReceiver;
        auto stopped = stopReceiver.get_future().share();
        std::promise<std::shared_ptr<Port>> made;
        std::atomic<int> handled{0};
        std::promise<void> receiverDone;
        auto receiver = Thread::detachNew([&] {
            auto rl = RunLoop::current();
            auto port = Port::create(64);
            port->setHandler([&](Port&, PortMessage& m) {
                // Takes the value so that its release callback does not run as well; otherwise a
                // handled message would be counted twice in the sum below.
                m.takeValue();
                ++handled;
            });
            port->scheduleInRunLoop(rl, kMode);
            made.set_value(port);
            while (stopped.wait_for(0s) != std::future_status::ready) rl->runMode(kMode, 0.005, false);
            receiverDone.set_value();
        });
        ASSERT_NE(receiver, nullptr);
        auto port = made.get_future().get();
        std::vector<std::thread> senders;
        constexpr int kSenders = 3, kEach = 200;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&] {
                for (int i = 0; i < kEach; ++i)
                    if (port->send(PortMessage(1, releases.releaser()), Date::now().addingSeconds(5))) ++accepted;
            });
        std::thread invalidator([&] {
            // Moves the invalidation later by 50 microseconds per round, from 0 up to 2450, so
            // that it falls at different points among the sends.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
            port->invalidate();
        });
        for (auto& t : senders) t.join();
        invalidator.join();
        stopReceiver.set_value();
        // The receiver uses locals of this round by reference, so the round must not end before
        // its loop has.
        receiverDone.get_future().wait();
        // Three senders with 200 messages each make 600. A message that was refused or still
        // queued is in releases, a received one in handled.
        EXPECT_EQ(handled.load() + releases.count.load(), kSenders * kEach) << "round " << round;
        // An accepted message may still be freed unhandled by the invalidation, so the two counts
        // need not be equal.
        EXPECT_LE(handled.load(), accepted.load());
    }
}

TEST(PortTest, PortsOfAnExitingThreadAreInvalidatedAndTheirMessagesFreed) {
    Watchdog dog(20, "PortThreadExit");
    Releases releases;
    std::promise<std::shared_ptr<Port>> made;
    std::promise<void> go;
    auto ready = go.get_future().share();
    std::promise<void> exited;
    // ready is copied into the thread, while the promises are captured by reference and outlive it
    // through the waits below.
    auto thread = Thread::detachNew([&, ready] {
        auto port = Port::create();
        port->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
        Thread::current()->addWillExitHook([&] { exited.set_value(); });
        made.set_value(port);
        // Keeps the thread, and so its port, alive until the five messages are queued.
        ready.wait();  // never runs its run loop: the messages stay queued
    });
    ASSERT_NE(thread, nullptr);
    auto port = made.get_future().get();
    for (uintptr_t i = 0; i < 5; ++i) ASSERT_TRUE(port->send(PortMessage(i, releases.releaser())));
    go.set_value();
    // The hook runs while the thread is still on its way out, so the loop below also waits for
    // isFinished() before the port is examined.
    exited.get_future().wait();
    while (!thread->isFinished()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(port->isValid());
    EXPECT_EQ(releases.count.load(), 5);
    EXPECT_FALSE(port->send(PortMessage(9)));
}
