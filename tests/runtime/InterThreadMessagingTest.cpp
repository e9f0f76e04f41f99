#include "runtime/InterThreadMessaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "QuindleKit/RunLoop.h"
#include "support/Watchdog.h"

using namespace qk;
using qk::test::Watchdog;
using namespace std::chrono_literals;

namespace {

struct Target : Object {
    std::string className() const override { return "Target"; }
};
struct Arg : Object {
    explicit Arg(int v) : value(v) {}
    int value;
};

// A prepared thread that runs its run loop in the default mode until told to leave.
class LoopThread {
public:
    LoopThread() {
        std::promise<ThreadRef> started;
        auto future = started.get_future();
        auto thread = Thread::detachNew([this, &started] {
            ZV__ay_prepareForInterThreadMessages();
            started.set_value(Thread::current());
            while (!leave_.load()) RunLoop::current()->runMode(RunLoop::kDefaultMode, 0.01, false);
            left_.set_value();
        });
        EXPECT_NE(thread, nullptr);
        thread_ = future.get();
    }
    ~LoopThread() { exit(); }
    void exit() {
        if (exited_) return;
        exited_ = true;
        leave_ = true;
        left_.get_future().wait();
        while (!thread_->isFinished()) std::this_thread::sleep_for(1ms);
    }
    const ThreadRef& thread() const { return thread_; }

private:
    ThreadRef thread_;
    std::atomic<bool> leave_{false};
    std::promise<void> left_;
    bool exited_ = false;
};

std::string notPrepared(const ThreadRef& thread) {
    return "Thread " + thread->description() +
           " is not prepared to receive inter-thread messages.  You must invoke "
           "+ZV__ay_prepareForInterThreadMessages first.";
}

}  // namespace

TEST(InterThreadMessagingTest, PostToTheCallingThreadRunsOnItsNextRunLoopPass) {
    Watchdog dog(20, "PostToSelf");
    std::promise<void> done;
    Thread::detachNew([&] {
        ZV__ay_prepareForInterThreadMessages();
        ZV__ay_prepareForInterThreadMessages();  // a second time: nothing
        EXPECT_TRUE(ZV__ay_InterThreadManager::_isPrepared(Thread::current()));
        int seen = 0;
        NotificationRef got;
        auto token = NotificationCenter::defaultCenter().addObserver(
            std::string("qk.test.self"), nullptr, [&](const NotificationRef& n) {
                ++seen;
                got = n;
            });
        auto object = std::make_shared<Target>();
        ZV__ay_postNotificationName("qk.test.self", object, Dictionary{{"k", "v"}}, nullptr);
        EXPECT_EQ(seen, 0);  // not at once
        RunLoop::current()->runMode(RunLoop::kDefaultMode, 5, true);
        NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(seen, 1);
        if (got) {
            EXPECT_EQ(got->object(), object);
            EXPECT_EQ(got->userInfo()->get("k"), Value("v"));
        }
        done.set_value();
    });
    done.get_future().wait();
}

TEST(InterThreadMessagingTest, NotificationIsPostedOnTheTargetThread) {
    Watchdog dog(20, "PostToOther");
    LoopThread loop;
    std::promise<std::thread::id> where;
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string("qk.test.other"), nullptr, [&](const NotificationRef&) { where.set_value(std::this_thread::get_id()); });
    ZV__ay_postNotification(Notification::create("qk.test.other"), loop.thread(), Date::now().addingSeconds(5));
    auto id = where.get_future().get();
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(id, loop.thread()->nativeId());
}

// Perform with none, one and two arguments: the arguments arrive in order, on the target
// thread, and stay alive until the call has run.
TEST(InterThreadMessagingTest, PerformDeliversArgumentsInOrderAndKeepsThemAlive) {
    Watchdog dog(20, "Perform");
    LoopThread loop;
    auto target = std::make_shared<Target>();
    std::promise<std::vector<int>> results;
    std::vector<int> seen;
    std::weak_ptr<Arg> weak1, weak2;
    {
        auto a = std::make_shared<Arg>(1);
        auto b = std::make_shared<Arg>(2);
        weak1 = a;
        weak2 = b;
        ZV__ay_performSelector(target, "zero", [&] { seen.push_back(0); }, loop.thread());
        ZV__ay_performSelector(
            target, "one:", [&](const ObjectRef& x) { seen.push_back(std::static_pointer_cast<Arg>(x)->value); }, a,
            loop.thread(), Date::now().addingSeconds(5));
        ZV__ay_performSelector(
            target, "two:and:",
            [&](const ObjectRef& x, const ObjectRef& y) {
                seen.push_back(std::static_pointer_cast<Arg>(x)->value * 10 + std::static_pointer_cast<Arg>(y)->value);
            },
            a, b, loop.thread());
        ZV__ay_performSelector(target, "last", [&] { results.set_value(seen); }, loop.thread(),
                               Date::now().addingSeconds(5));
    }  // only the messages hold the arguments now
    EXPECT_EQ(results.get_future().get(), (std::vector<int>{0, 1, 12}));
    loop.exit();
    EXPECT_TRUE(weak1.expired());
    EXPECT_TRUE(weak2.expired());
}

TEST(InterThreadMessagingTest, NilTargetSendsNothingAndRaisesNothing) {
    auto never = Thread::current();  // not prepared, yet nothing is raised
    EXPECT_NO_THROW(ZV__ay_performSelector(nullptr, "x", [] { ADD_FAILURE(); }, never));
    EXPECT_NO_THROW(ZV__ay_performSelector(nullptr, "x", [](const ObjectRef&) {}, nullptr, never));
}

TEST(InterThreadMessagingTest, NilSelectorAndNilNotificationAreAssertions) {
    LoopThread loop;
    auto target = std::make_shared<Target>();
    try {
        ZV__ay_performSelector(target, nullptr, [] {}, loop.thread());
        ADD_FAILURE() << "no assertion";
    } catch (const InternalInconsistencyException& e) {
        EXPECT_NE(e.reason().find("NULL != selector"), std::string::npos) << e.reason();
    }
    try {
        ZV__ay_postNotification(nullptr, loop.thread());
        ADD_FAILURE() << "no assertion";
    } catch (const InternalInconsistencyException& e) {
        EXPECT_NE(e.reason().find("nil != notification"), std::string::npos) << e.reason();
    }
}

// An unprepared thread and a prepared thread that has exited raise the same exact text.
TEST(InterThreadMessagingTest, UnpreparedAndExitedThreadsRaiseTheExactText) {
    Watchdog dog(20, "Unprepared");
    ThreadRef unprepared;
    std::promise<void> hold;
    std::promise<ThreadRef> made;
    auto holdFuture = hold.get_future().share();
    Thread::detachNew([&, holdFuture] {
        made.set_value(Thread::current());
        holdFuture.wait();
    });
    unprepared = made.get_future().get();

    LoopThread loop;
    ThreadRef exited = loop.thread();
    loop.exit();
    EXPECT_FALSE(ZV__ay_InterThreadManager::_isPrepared(exited));

    for (const auto& thread : {unprepared, exited}) {
        try {
            ZV__ay_postNotificationName("x", nullptr, thread);
            ADD_FAILURE() << "nothing raised";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(e.reason(), notPrepared(thread));
        }
        try {
            ZV__ay_performSelector(std::make_shared<Target>(), "x", [] {}, thread);
            ADD_FAILURE() << "nothing raised";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(e.reason(), notPrepared(thread));
        }
    }
    hold.set_value();
}

TEST(InterThreadMessagingTest, HandOverThatMissesItsDateRaisesThePortTimeout) {
    Watchdog dog(60, "PortTimeout");
    std::promise<ThreadRef> made;
    std::promise<void> hold;
    auto holdFuture = hold.get_future().share();
    Thread::detachNew([&, holdFuture] {
        ZV__ay_prepareForInterThreadMessages();
        made.set_value(Thread::current());
        holdFuture.wait();  // never runs its run loop: its port fills up
    });
    auto thread = made.get_future().get();
    auto target = std::make_shared<Target>();
    for (size_t i = 0; i < Port::kDefaultQueueLimit; ++i) ZV__ay_performSelector(target, "fill", [] {}, thread);
    Date limit = Date::now().addingSeconds(0.02);
    try {
        ZV__ay_performSelector(target, "late", [] {}, thread, limit);
        ADD_FAILURE() << "nothing raised";
    } catch (const PortTimeoutException& e) {
        EXPECT_EQ(e.reason(),
                  "Can't send message to thread " + thread->description() + ": timeout before date " + limit.description());
    }
    hold.set_value();
}

// Messages still queued for a thread when it exits are freed with their targets and arguments.
TEST(InterThreadMessagingTest, MessagesForAThreadThatExitsAreFreedNotRun) {
    Watchdog dog(20, "ExitFrees");
    std::promise<ThreadRef> made;
    std::promise<void> hold;
    auto holdFuture = hold.get_future().share();
    auto thread = Thread::detachNew([&, holdFuture] {
        ZV__ay_prepareForInterThreadMessages();
        made.set_value(Thread::current());
        holdFuture.wait();
    });
    ASSERT_NE(thread, nullptr);
    made.get_future().get();
    std::weak_ptr<Target> weakTarget;
    std::weak_ptr<Arg> weakArg;
    std::atomic<int> ran{0};
    {
        auto target = std::make_shared<Target>();
        auto arg = std::make_shared<Arg>(5);
        weakTarget = target;
        weakArg = arg;
        for (int i = 0; i < 3; ++i) ZV__ay_performSelector(target, "m:", [&](const ObjectRef&) { ++ran; }, arg, thread);
        ZV__ay_postNotificationName("qk.test.unseen", target, thread);
    }
    EXPECT_FALSE(weakTarget.expired());  // the queued messages hold them
    hold.set_value();
    while (!thread->isFinished()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(weakTarget.expired());
    EXPECT_TRUE(weakArg.expired());
}

TEST(InterThreadMessagingTest, ManySendersStress) {
    Watchdog dog(120, "MessagingStress");
    LoopThread loop;
    auto target = std::make_shared<Target>();
    std::atomic<int> ran{0};
    constexpr int kSenders = 4, kEach = 500;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                ZV__ay_performSelector(target, "tick", [&] { ++ran; }, loop.thread(), Date::now().addingSeconds(30));
        });
    for (auto& t : senders) t.join();
    while (ran.load() < kSenders * kEach) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran.load(), kSenders * kEach);
}
