#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/Watchdog.h"

using namespace qk;
using qk::test::Watchdog;

namespace {

// Asked during static initialisation, on the process's main thread, before any test runs.
const std::shared_ptr<Thread> gFirstAsker = Thread::mainThread();

// Records, in order, what happens on a thread while it exits.
struct ExitLog {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> where;
    void add(std::string what) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(std::move(what));
        where.push_back(std::this_thread::get_id());
    }
};

}  // namespace

TEST(ThreadTest, CurrentIsStablePerThreadAndDistinctAcrossThreads) {
    auto here = Thread::current();
    EXPECT_EQ(here, Thread::current());
    EXPECT_TRUE(here->isCurrent());
    std::shared_ptr<Thread> there;
    std::thread([&] { there = Thread::current(); }).join();
    ASSERT_NE(there, nullptr);
    EXPECT_NE(there, here);
    EXPECT_NE(there->identifier(), here->identifier());
    EXPECT_FALSE(there->isCurrent());
}

TEST(ThreadTest, MainThreadIsTheFirstThatAskedAndStaysSo) {
    auto main = Thread::mainThread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main, gFirstAsker);
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = Thread::isMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
    // The test runner's thread is the process's main thread, which asked first.
    EXPECT_TRUE(Thread::isMainThread());
}

TEST(ThreadTest, DetachNewRunsBodyOnItsOwnNamedThread) {
    Watchdog dog(20, "DetachNewRunsBody");
    std::promise<std::shared_ptr<Thread>> seen;
    auto thread = Thread::detachNew([&] { seen.set_value(Thread::current()); }, "worker");
    ASSERT_NE(thread, nullptr);
    auto inside = seen.get_future().get();
    EXPECT_EQ(inside, thread);
    EXPECT_EQ(thread->name(), "worker");
    EXPECT_NE(thread, Thread::current());
    std::string text = thread->description();
    EXPECT_NE(text.find("<Thread: 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("number = " + std::to_string(thread->identifier()) + ", name = worker}"), std::string::npos)
        << text;
}

TEST(ThreadTest, DescriptionShowsNullForAnUnnamedThread) {
    std::shared_ptr<Thread> t;
    std::thread([&] { t = Thread::current(); }).join();
    EXPECT_NE(t->description().find("name = (null)}"), std::string::npos) << t->description();
}

// Both kinds of thread, ours and a host's, run their hooks and then post the will-exit
// notification, on the exiting thread itself, and count as finished afterwards.
class ThreadExitTest : public ::testing::TestWithParam<bool> {};

TEST_P(ThreadExitTest, HooksThenNotificationOnTheExitingThread) {
    Watchdog dog(20, "ThreadExit");
    const bool hostThread = GetParam();
    ExitLog log;
    std::promise<std::shared_ptr<Thread>> started;
    std::promise<void> notified;
    std::thread::id nativeId;
    auto body = [&] {
        auto self = Thread::current();
        self->addWillExitHook([&] { log.add("hook 1"); });
        self->addWillExitHook([&] {
            log.add("hook 2");
            Thread::current()->addWillExitHook([&] { log.add("hook 3"); });  // added while exiting
        });
        nativeId = std::this_thread::get_id();
        started.set_value(self);
    };
    auto futureThread = started.get_future();
    std::shared_ptr<Thread> target;
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string(kThreadWillExitNotification), nullptr, [&](const NotificationRef& n) {
            if (!target || n->object() != target) return;
            log.add("notification");
            EXPECT_FALSE(target->isFinished());
            notified.set_value();
        });
    if (hostThread) {
        std::promise<void> go;
        std::thread host([&, ready = go.get_future().share()] {
            body();
            ready.wait();
        });
        target = futureThread.get();
        go.set_value();
        host.join();
    } else {
        std::promise<void> go;
        auto ready = go.get_future().share();
        auto thread = Thread::detachNew([&, ready] {
            body();
            ready.wait();
        });
        ASSERT_NE(thread, nullptr);
        target = futureThread.get();
        EXPECT_EQ(target, thread);
        go.set_value();
    }
    notified.get_future().wait();
    NotificationCenter::defaultCenter().removeObserver(token);
    std::lock_guard<std::mutex> guard(log.mutex);
    EXPECT_EQ(log.events, (std::vector<std::string>{"hook 1", "hook 2", "hook 3", "notification"}));
    for (auto id : log.where) EXPECT_EQ(id, nativeId);
}

INSTANTIATE_TEST_SUITE_P(OursAndHost, ThreadExitTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HostThread" : "DetachedThread"; });

TEST(ThreadTest, ExceptionInBodyIsLoggedNotPassedOn) {
    Watchdog dog(20, "ExceptionInBody");
    std::promise<std::string> line;
    std::once_flag once;
    auto previous = setLogSink([&](LogPriority, const std::string& text) {
        if (text.find("boom") != std::string::npos) std::call_once(once, [&] { line.set_value(text); });
    });
    auto thread = Thread::detachNew([] { throw std::runtime_error("boom"); }, "thrower");
    ASSERT_NE(thread, nullptr);
    std::string text = line.get_future().get();
    setLogSink(previous);
    EXPECT_NE(text.find("Uncaught exception boom in thread"), std::string::npos) << text;
    EXPECT_NE(text.find("name = thrower"), std::string::npos) << text;
}

TEST(ThreadTest, ManyThreadsGetUniqueIdentifiers) {
    Watchdog dog(30, "UniqueIdentifiers");
    std::mutex mutex;
    std::set<uint64_t> ids;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            auto id = Thread::current()->identifier();
            std::lock_guard<std::mutex> guard(mutex);
            ids.insert(id);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids.size(), 16u);
}
