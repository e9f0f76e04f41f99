// An operation ends exactly once; the notifications it posts reach the parent hook, the
// delegate or the notification centre.
#include "tests/async/AsyncTestSupport.h"

#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "QuindleKit/RunLoop.h"

using namespace qk::test;

namespace {

// The code alone tells the tests which error won: 7 comes from the first end, 8 from a repeated
// end and 9 from finalizeOperation.
ZV_AYErrorRef makeError(int code) { return ZV_AYError::errorWithDomain("TestDomain", code); }

// One row of the table below: four switches for the set-up, then what must be seen after the
// dispatch. The expected counts are exact, so a notification too many fails a row just as a
// missing one does.
struct EndCase {
    const char* name;
    bool firstError;        // the first end carries an error
    bool finalizeSetsError;  // finalizeOperation sets one
    bool silent;
    bool child;
    int expectFinalize;
    int expectEndedNotifications;
    int expectFirstErrorCode;  // 0: no error expected
};
// Names the case in test listings (instead of its bytes).
inline void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class OperationEnds : public ::testing::TestWithParam<EndCase> {};

// The body ends the operation twice, and the checks follow dispatch() without a wait, because
// without async() the body has run by the time dispatch() returns. Whatever the row, postCount
// must be 1.
TEST_P(OperationEnds, ExactlyOnce) {
    const EndCase& c = GetParam();
    auto recorder = std::make_shared<Recorder>();
    auto parent = TestOperation::make();
    // The closure refers to c by reference; this holds because the operation runs and ends before
    // the test body returns.
    auto operation = TestOperation::make([&](TestOperation& self) {
        self.markWithTag(1);
        self.endOperationWithError(c.firstError ? makeError(7) : nullptr);
        // This end must change nothing. No row expects code 8, so if it took effect, the "success"
        // row would find an error where it wants none and the "error" row would find 8 in place of
        // 7.
        self.endOperationWithError(makeError(8));
    });
    operation->setNotificationDelegate(recorder);
    operation->setSilent(c.silent);
    // Has to be set before dispatch(), since the operation ends, and with it finalizes, inside
    // that call.
    if (c.finalizeSetsError) operation->finalizeError = makeError(9);

    if (c.child) {
        // The parent has the recorder as its delegate too, so a child's notification that went on
        // from the parent's hook to the parent's delegate would break the check for zero entries
        // further down.
        parent->setNotificationDelegate(recorder);
        operation->syncFor(parent)->dispatch();
    } else {
        operation->dispatch();
    }

    EXPECT_TRUE(operation->operationEnded());
    EXPECT_EQ(operation->finalizeCount.load(), c.expectFinalize);
    EXPECT_EQ(operation->postCount.load(), 1);
    EXPECT_EQ(recorder->ended(operation.get()), c.expectEndedNotifications);
    // An assertion rather than an expectation: the next check dereferences error(), which would
    // crash if the error were missing.
    ASSERT_EQ(operation->error() != nullptr, c.expectFirstErrorCode != 0);
    if (c.expectFirstErrorCode) {
        EXPECT_EQ(operation->error()->code(), c.expectFirstErrorCode);
    }
    if (c.child) {
        // A child's notifications go to its parent's hook, never to a delegate.
        auto seen = parent->childNotificationsCopy();
        // The hook sees the mark and not the end: one entry for a child that ended, none for a
        // silent one. Outside a parent, silence drops the mark as well, but the end still reaches
        // the delegate, as the "silent" row expects.
        ASSERT_EQ(seen.size(), c.silent ? 0u : 1u);
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].second, ZV_AYMarkNotification);
        }
        EXPECT_EQ(recorder->entries().size(), 0u);
    } else {
        EXPECT_EQ(recorder->count(operation.get(), ZV_AYMarkNotification), c.silent ? 0 : 1);
    }
}

// An end with an error skips finalizeOperation, hence a finalize count of 0 in "error" and
// "silentChild". In "finalizeSetsError" the first end has no error, so finalizing runs once and
// its code 9 becomes the operation's error; the later 8 doesn't replace it.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationEnds,
    ::testing::Values(EndCase{"success", false, false, false, false, 1, 1, 0},
                      EndCase{"error", true, false, false, false, 0, 1, 7},
                      EndCase{"finalizeSetsError", false, true, false, false, 1, 1, 9},
                      EndCase{"silent", false, false, true, false, 1, 1, 0},
                      EndCase{"child", false, false, false, true, 1, 0, 0},
                      EndCase{"silentChild", true, false, true, true, 0, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Each value is first set to something other than its default and the operation is ended with an
// error, so that a clone which carried over too much would show it.
TEST(Operation, CopyIsFreshWithSameGroupAndPrivateValues) {
    auto group = std::make_shared<LimitGroup>(1);
    auto operation = TestOperation::make();
    EXPECT_FALSE(operation->infoForKey("k").has_value());
    operation->setInfo("v", "k");
    operation->setOperationGroup(group);
    operation->setDerivedHttpStatusCode(200);
    operation->setDerivedResult(qk::Value("result"));
    operation->markWithTag(3, false);
    operation->async();  // a tree, so that abort applies
    operation->endOperationWithError(makeError(1));

    // The pointer cast isn't checked at run time; it relies on clone() making another
    // TestOperation.
    auto copy = std::static_pointer_cast<TestOperation>(operation->clone());
    EXPECT_FALSE(copy->operationEnded());
    EXPECT_FALSE(copy->operationWasAborted());
    EXPECT_EQ(copy->error(), nullptr);
    // The group is shared with the original, so a copy counts against the same limit. The info
    // value is carried over as well, while results, mark, error and tree start afresh: status -1,
    // a null result, mark 0.
    EXPECT_EQ(copy->operationGroup(), group);
    EXPECT_EQ(copy->infoForKey("k"), qk::Value("v"));
    EXPECT_EQ(copy->derivedHttpStatusCode(), -1);
    EXPECT_TRUE(copy->derivedResult().isNull());
    EXPECT_EQ(copy->currentMark(), 0);
    EXPECT_FALSE(copy->isAsync());
    EXPECT_EQ(copy->mainOperation(), nullptr);
}

// --- Notification routing -------------------------------------------------------------------

TEST(NotificationRouting, WithoutDelegateTheCentreGetsItAtOnceOnTheSameThread) {
    auto operation = TestOperation::make();
    std::vector<std::string> seen;
    // No name is given, so the observer gets every notification of this one operation, in the
    // order posted.
    auto token = qk::NotificationCenter::defaultCenter().addObserver(
        std::nullopt, operation, [&](const qk::NotificationRef& n) { seen.push_back(n->name()); });
    operation->markWithTag(2);
    operation->endOperationWithError(nullptr);
    // The callback writes to a local vector, so the observer has to go before the test returns.
    qk::NotificationCenter::defaultCenter().removeObserver(token);
    // Nothing ran a run loop or waited in between, so both names can be there only if the centre
    // was called directly.
    EXPECT_EQ(seen, (std::vector<std::string>{ZV_AYMarkNotification, ZV_AYOperationEndedNotification}));
}

TEST(NotificationRouting, DelegateIsCalledOnTheRunningThread) {
    auto recorder = std::make_shared<Recorder>();
    auto operation = TestOperation::make();
    operation->setNotificationDelegate(recorder);
    operation->async()->dispatch();
    // The worker adds entries while this thread looks on. Waiting for the end, the last of the
    // three, makes the copy below complete.
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(operation.get()) == 1; }));
    auto entries = recorder->entries();
    // -3 on the launching thread, -2 and the end on the worker.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mark, ZV_AYMarkQueued);
    EXPECT_TRUE(entries[0].thread->isCurrent());
    EXPECT_EQ(entries[1].mark, ZV_AYMarkLaunched);
    EXPECT_FALSE(entries[1].thread->isCurrent());
    EXPECT_EQ(entries[2].name, ZV_AYOperationEndedNotification);
    // The launched mark and the end must come from one and the same thread, not merely from some
    // thread other than the launching one.
    EXPECT_EQ(entries[2].thread, entries[1].thread);
}

TEST(NotificationRouting, GoneDelegateIsNotCalledAndTheCentreServes) {
    auto operation = TestOperation::make();
    {
        // The recorder dies with this scope only if the operation doesn't own its delegate. If it
        // did, the recorder would take the end and the centre's count would stay 0.
        auto recorder = std::make_shared<Recorder>();
        operation->setNotificationDelegate(recorder);
    }
    int centre = 0;
    auto token = qk::NotificationCenter::defaultCenter().addObserver(
        std::string(ZV_AYOperationEndedNotification), operation, [&](const qk::NotificationRef&) { ++centre; });
    operation->endOperationWithError(nullptr);
    qk::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(centre, 1);
}

TEST(NotificationRouting, FromAWorkerTheCentrePostsOnTheBaseThread) {
    ZV__ay_prepareForInterThreadMessages();
    auto base = qk::Thread::current();
    auto operation = TestOperation::make();
    // Needs no lock as long as the callback runs on the base thread, which is what the second
    // member of each pair records.
    std::vector<std::pair<std::string, bool>> seen;  // name, on the base thread
    auto token = qk::NotificationCenter::defaultCenter().addObserver(
        std::nullopt, operation, [&](const qk::NotificationRef& n) { seen.push_back({n->name(), base->isCurrent()}); });
    operation->async()->dispatch();
    auto runLoop = qk::RunLoop::current();
    // The condition itself runs the loop, in slices of 0.01 s, because the worker's notifications
    // are delivered on this thread in that mode. Sleeping alone would never bring the count to
    // three: queued mark, launched mark, end.
    ASSERT_TRUE(waitUntil([&] {
        runLoop->runMode(ZV_AYOperationRunLoopMode, 0.01, false);
        return seen.size() == 3;
    }));
    qk::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{ZV_AYMarkNotification, true},
                                                               {ZV_AYMarkNotification, true},
                                                               {ZV_AYOperationEndedNotification, true}}));
}

}  // namespace

namespace {

TEST(Operation, Descriptions) {
    auto event = ZV_AYOperation::_abortEvent();
    EXPECT_EQ(event->description(), qk::format("<ZV_AYEvent %p: AYEventDomain -1>", static_cast<const void*>(event.get())));
    auto operation = TestOperation::make();
    // async() returns a proxy with a description of its own, built around that of the operation it
    // stands for.
    EXPECT_EQ(operation->async()->description(), "Async proxy for " + operation->description());
    EXPECT_EQ(ZV_AYAbortError()->domain(), "AYErrorDomain");
    EXPECT_EQ(ZV_AYAbortError()->code(), 1);
}

}  // namespace
