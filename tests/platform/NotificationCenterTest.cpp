/*
 * Checks how posts reach observers: which filters match, in what order and on which thread the
 * callbacks run, and what a callback may do to the center. Most tests build their own center, add
 * callbacks that count or record into locals, post, and read the locals once post() has returned.
 * That works because delivery is synchronous. The last test adds, posts and removes from four
 * threads at once.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/Watchdog.h"

using namespace qk;
using qk::test::Watchdog;

namespace {

// Has no content, since the object filter is tested by identity.
struct Thing : Object {};

}  // namespace

// Which observers see a post, by name filter and object filter.
struct MatchCase {
    const char* name;
    bool filterName;    // observe "A" (else any name)
    // An index into the objects array of the test body, as is postedObject. Slot 0 is null, which
    // means any object when filtering and no object when posting.
    int filterObject;   // 0 any, 1 the first object, 2 the second
    const char* posted;
    int postedObject;   // 0 none, 1, 2
    bool called;
};
// Names the case in test listings (instead of its bytes).
inline void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class NotificationMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NotificationMatchTest, ObserverCalledWhenNameAndObjectMatch) {
    const auto& c = GetParam();
    NotificationCenter center;
    ObjectRef objects[3] = {nullptr, std::make_shared<Thing>(), std::make_shared<Thing>()};
    int calls = 0;
    center.addObserver(c.filterName ? std::optional<std::string>("A") : std::nullopt, objects[c.filterObject],
                       [&](const NotificationRef&) { ++calls; });
    // For BothMatch the filter is "A" with object 2 and the post is the same, so calls becomes 1.
    // NameOnlyMatches posts object 1 instead and calls stays 0.
    center.post(c.posted, objects[c.postedObject]);
    EXPECT_EQ(calls, c.called ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationMatchTest,
    ::testing::Values(MatchCase{"AnyAny", false, 0, "B", 0, true}, MatchCase{"NameMatches", true, 0, "A", 2, true},
                      MatchCase{"NameDiffers", true, 0, "B", 0, false},
                      MatchCase{"ObjectMatches", false, 1, "B", 1, true},
                      MatchCase{"ObjectDiffers", false, 1, "B", 2, false},
                      MatchCase{"ObjectMissing", false, 1, "B", 0, false},
                      MatchCase{"BothMatch", true, 2, "A", 2, true}, MatchCase{"NameOnlyMatches", true, 2, "A", 1, false}),
    [](const auto& info) { return info.param.name; });

TEST(NotificationCenterTest, DeliversNameObjectAndUserInfoInOrderOfAdding) {
    NotificationCenter center;
    auto thing = std::make_shared<Thing>();
    std::vector<int> order;
    NotificationRef seen;
    center.addObserver(std::nullopt, nullptr, [&](const NotificationRef& n) {
        order.push_back(1);
        // Keeps a reference to the notification, so it can be examined after the post is over.
        seen = n;
    });
    center.addObserver(std::nullopt, nullptr, [&](const NotificationRef&) { order.push_back(2); });
    center.post("N", thing, Dictionary{{"k", 5}});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->name(), "N");
    EXPECT_EQ(seen->object(), thing);
    ASSERT_TRUE(seen->userInfo().has_value());
    EXPECT_EQ(seen->userInfo()->get("k"), Value(5));
    // The first observer runs again and replaces seen, so the next check looks at this second
    // notification.
    center.post("M");
    EXPECT_FALSE(seen->userInfo().has_value());  // absent, not empty
}

TEST(NotificationCenterTest, RemovedObserverIsNotCalledAgainEvenFromInsideAPost) {
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared before the first observer because that callback captures it by reference. It gets
    // its real value below, before the post that runs the callback.
    NotificationCenter::Token secondToken = 0;
    auto firstToken = center.addObserver(std::nullopt, nullptr, [&](const NotificationRef&) {
        ++first;
        center.removeObserver(secondToken);  // drops a later observer of the same post
    });
    secondToken = center.addObserver(std::nullopt, nullptr, [&](const NotificationRef&) { ++second; });
    EXPECT_NE(firstToken, 0u);
    center.post("X");
    EXPECT_EQ(first, 1);
    // The second observer was registered when the post began, so the center has to notice a
    // removal made during delivery.
    EXPECT_EQ(second, 0);
    center.removeObserver(firstToken);
    center.removeObserver(firstToken);  // unknown now: ignored
    center.post("X");
    EXPECT_EQ(first, 1);
}

TEST(NotificationCenterTest, ObserversMayAddAndPostWithoutDeadlock) {
    Watchdog dog(20, "ObserversReenter");
    NotificationCenter center;
    int inner = 0;
    center.addObserver(std::string("outer"), nullptr, [&](const NotificationRef&) {
        // Adding and posting from inside a callback would hang if the center held a non-recursive
        // lock while calling observers.
        center.addObserver(std::string("inner"), nullptr, [&](const NotificationRef&) { ++inner; });
        center.post("inner");
    });
    center.post("outer");
    EXPECT_EQ(inner, 1);
}

TEST(NotificationCenterTest, ObjectFilterDoesNotKeepItsObjectAlive) {
    NotificationCenter center;
    auto thing = std::make_shared<Thing>();
    std::weak_ptr<Thing> weak = thing;
    // The counter has to stay 0 although the filter's object is gone: an expired filter must not
    // turn into one that accepts any object.
    int calls = 0;
    center.addObserver(std::nullopt, thing, [&](const NotificationRef&) { ++calls; });
    thing.reset();
    EXPECT_TRUE(weak.expired());
    center.post("X", std::make_shared<Thing>());  // may sit at the old address: still no match
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, PostIsSynchronousOnThePostingThread) {
    // This center is shared by the whole process, so the test uses a name of its own and removes
    // its observer, whose callback refers to a local variable.
    auto& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    std::thread::id where;
    auto token = center.addObserver(std::string("qk.test.sync"), nullptr,
                                    [&](const NotificationRef&) { where = std::this_thread::get_id(); });
    std::thread::id poster;
    // The join makes both thread ids safe to read below and shows the callback had run by the time
    // post() returned.
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.post("qk.test.sync");
    }).join();
    center.removeObserver(token);
    EXPECT_EQ(where, poster);
}

TEST(NotificationCenterTest, ConcurrentPostsAndRemovalsStress) {
    Watchdog dog(60, "NotificationStress");
    NotificationCenter center;
    // Atomic because a callback runs on whichever thread posts, and one thread's post may also
    // reach the observers of the others.
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto token = center.addObserver(std::string("S"), nullptr, [&](const NotificationRef&) { ++calls; });
                center.post("S");
                center.removeObserver(token);
            }
        });
    for (auto& t : threads) t.join();
    // Four threads post 500 times each, which gives the 2000. Deliveries to other threads'
    // observers come on top and vary from run to run, hence a lower bound.
    EXPECT_GE(calls.load(), 2000);  // each post sees at least its own observer
}
