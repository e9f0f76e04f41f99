// The standard resource operations of the storage session (delete, copy, move, make
// collection) against Apache's member areas (bob's disk under /members/bob/), each run once
// synchronously and once asynchronously on this thread's run loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVTransaction.h"
#include "requests/QDDAVRequests.h"
#include "support/RequestOutcome.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk::test;

namespace {

// Two sessions reach the same server. session_ runs in the mode under test, while helper_ is
// synchronous in both modes, so preparing the tree and looking at it needs no run loop. The paths
// handed to them are caller paths, which the tests build below folder_.
class KovraSessionResourceApache : public OnSharedApache<TransactionFixture>, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        // The server is shared, so it is started only while the shared holder is still empty.
        if (!apache()) QK_START_PEER(apache(), startApache);
        session_ = sessionFor(!mode_.async());
        helper_ = sessionFor(true);
        // A failed sessionFor gives null. This stops the test here, before either session is used.
        ASSERT_TRUE(session_ && helper_);
        if (mode_.async()) session_->setDelegate(mode_.delegate);
        folder_ = "Documents/" + testFolderName() + "/";
        // The result is ignored, because there is nothing to delete unless an earlier run left the
        // folder behind. The order matters: a collection that already exists cannot be made again,
        // so a leftover would fail the next line.
        helper_->deleteResourceAtPath(folder_);
        ASSERT_TRUE(helper_->makeCollectionAtPath(folder_)->isSuccessful());
    }

    ZV_ZVKovraSessionRef sessionFor(bool synchronous) {
        auto session = bobSessionOnApache(*apache());
        if (session) {
            session->setIsSynchronous(synchronous);
            session->_setReadTimeOut(30);
        }
        return session;
    }

    void putFile(const std::string& path, const std::string& text) {
        // The PUT is built on the helper's session data with the path converted by
        // _kovraPathForURI, then dispatched by helper_ itself, so it has ended when the call
        // returns. A failed assertion leaves putFile only; the calling test carries on.
        auto put = ZV_QDDAVPut::putRequestWithSession(helper_->_sessionData(), dataOf(text),
                                                      *helper_->_kovraPathForURI(path), false, 0, 0, std::nullopt);
        auto t = helper_->_dispatchRequest(put, false);
        ASSERT_TRUE(t && t->isSuccessful()) << (t ? t->description() : "no request");
    }

    ZV_ZVTransactionRef finished(const ZV_ZVTransactionRef& t) { return mode_.finished(t); }

    // Filled at construction, which works because googletest sets the parameter before it builds
    // the fixture. SetUp relies on it.
    SessionMode mode_{GetParam()};
    ZV_ZVKovraSessionRef session_;
    ZV_ZVKovraSessionRef helper_;  // synchronous: sets up and looks
    std::string folder_;
};

struct ApacheCase {
    const char* name;
    std::vector<std::string> files;  // made first
    // Gets the session under test and a function that turns a row's short path into the full
    // caller path, so a row need not know its folder.
    std::function<ZV_ZVTransactionRef(ZV_ZVKovraSession&, const std::function<std::string(const std::string&)>&)> op;
    bool succeeds;
    // With nullopt neither domain nor code is checked, even if the row is expected to fail, as in
    // the move without the destination's parent.
    std::optional<int32_t> davError;
    std::vector<std::pair<std::string, bool>> exists;  // path -> whether it is there afterwards
};

TEST_P(KovraSessionResourceApache, StandardOperationsChangeTheTree) {
    Watchdog watchdog(120, "resource operations on Apache");
    const std::vector<ApacheCase> cases{
        {"delete a file", {"a.txt"}, [](auto& s, auto at) { return s.deleteResourceAtPath(at("a.txt")); }, true,
         std::nullopt, {{"a.txt", false}}},
        {"delete a collection", {"d/x.txt"}, [](auto& s, auto at) { return s.deleteResourceAtPath(at("d/")); }, true,
         std::nullopt, {{"d/", false}}},
        {"delete what is not there", {}, [](auto& s, auto at) { return s.deleteResourceAtPath(at("none")); }, false,
         10, {}},
        {"copy", {"c.txt"}, [](auto& s, auto at) { return s.copyResourceAtPath(at("c.txt"), at("c copy.txt")); }, true,
         std::nullopt, {{"c.txt", true}, {"c copy.txt", true}}},
        {"copy a tree", {"t/é/x.txt"}, [](auto& s, auto at) { return s.copyResourceAtPath(at("t/"), at("u/")); }, true,
         std::nullopt, {{"u/é/x.txt", true}, {"t/é/x.txt", true}}},
        {"move", {"m.txt"}, [](auto& s, auto at) { return s.moveResourceAtPath(at("m.txt"), at("moved.txt")); }, true,
         std::nullopt, {{"m.txt", false}, {"moved.txt", true}}},
        {"move without the destination's parent", {"n.txt"},
         [](auto& s, auto at) { return s.moveResourceAtPath(at("n.txt"), at("no/n.txt")); }, false, std::nullopt,
         {{"n.txt", true}}},
        {"make a collection", {}, [](auto& s, auto at) { return s.makeCollectionAtPath(at("new/")); }, true,
         std::nullopt, {{"new/", true}}},
        {"make a collection without its parent", {},
         [](auto& s, auto at) { return s.makeCollectionAtPath(at("no/parent/")); }, false, 14, {{"no/", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index names its folder, so rows cannot disturb one another: "copy" is row 3
        // and its c.txt becomes folder_ + "3/c.txt". The subtraction needs c to be a reference
        // into the vector; a copy would have an unrelated address.
        const std::string base = folder_ + std::to_string(&c - cases.data()) + "/";
        auto at = [&](const std::string& path) { return base + path; };
        ASSERT_TRUE(helper_->makeCollectionAtPath(base)->isSuccessful());
        // For "t/é/x.txt" the cuts give "t/" and then "t/é/"; a name without a slash makes no
        // parent.
        for (const auto& file : c.files) {
            // Apache has no make-path: the parents one by one.
            for (size_t cut = file.find('/'); cut != std::string::npos; cut = file.find('/', cut + 1))
                helper_->makeCollectionAtPath(at(file.substr(0, cut + 1)));
            putFile(at(file), "text of " + file);
        }
        auto t = finished(c.op(*session_, at));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->isSuccessful(), c.succeeds) << t->description();
        if (c.davError) {
            EXPECT_EQ(t->_errorDomain(), std::optional<std::string>("DAVErrorDomain")) << t->description();
            EXPECT_EQ(t->_errorCode(), *c.davError) << t->description();
        }
        // The check goes through helper_, so it asks the server on another session than the one
        // that made the change.
        for (const auto& [path, there] : c.exists) EXPECT_EQ(helper_->resourceExistsAtPath(at(path)), there) << path;
    }
}

// Apache applies an untagged token to every resource a request checks, the parent of a
// deleted resource too: the lock is taken on the collection, so that it covers both.
TEST_P(KovraSessionResourceApache, DeleteBelowACollectionLockedThroughTheSessionCarriesItsToken) {
    Watchdog watchdog(60, "lock tokens on Apache");
    putFile(folder_ + "locked.txt", "x");
    // helper_ takes the lock but session_ sends the delete, so the If header expected below also
    // needs a token obtained by one session object to be found by the other.
    auto lock = helper_->lockResourceAtPath(folder_, 600.0);
    ASSERT_TRUE(lock && lock->isSuccessful()) << (lock ? lock->description() : "none");
    auto t = finished(session_->deleteResourceAtPath(folder_ + "locked.txt"));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isSuccessful()) << t->description();
    EXPECT_TRUE(t->_requestHeaders() && t->_requestHeaders()->stringFor("If")) << t->description();
    EXPECT_FALSE(helper_->resourceExistsAtPath(folder_ + "locked.txt"));
    // The lock was on the collection, not on the deleted file, so it must still be there to be
    // released.
    EXPECT_TRUE(helper_->unlockResourceAtPath(folder_)->isSuccessful());
}

INSTANTIATE_TEST_SUITE_P(Modes, KovraSessionResourceApache, ::testing::Values(Mode::Sync, Mode::Async), modeName);

}  // namespace
