// The storage session's standard transfers against Apache's member areas (bob's disk under
// /members/bob/): fetch whole, by range and conditionally, store whole and by range, HEAD;
// once with synchronous transactions and once with asynchronous ones on this thread's run loop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "support/RequestOutcome.h"
#include "support/StorageSessions.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk::test;

namespace {

// Each character is the hex digit of its own offset, so a returned body shows which bytes were
// served: offsets 5 to 9 read "56789" and offset 15 reads "f".
const char* const kBody = "0123456789abcdef";

// The bool parameter selects synchronous (false) or asynchronous (true) transactions, so each
// TEST_P body runs twice and must not assume that a call has finished when it returns. Requests
// whose outcome is checked therefore go through finish().
class KovraSessionTransferApache : public OnSharedApache<TransactionFixture>, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // A server that is already up is reused; only the first test to find none starts it.
        if (!apache()) QK_START_PEER(apache(), startApache);
        session_ = bobSessionOnApache(*apache());
        ASSERT_NE(session_, nullptr);
        session_->_setReadTimeOut(30);
        // The mode is set before the folder and file are made, so the setup helpers also get a
        // session that is already in the mode under test.
        mode_.apply(*session_);
        folder_ = "Documents/" + testFolderName() + "/";
        // Made through the server, so that the files are its own to change.
        ASSERT_EQ(mkcolThroughServer(*session_, folder_), 0);
        ASSERT_EQ(putThroughServer(*session_, folder_ + "f.txt", kBody), 0);
    }
    void TearDown() override {
        session_.reset();
        TransactionFixture::TearDown();
    }

    // Maps a session path to the same file on the server's disk, which lets a test change a file's
    // date or check stored bytes without another request.
    std::string local(const std::string& path) const { return bobDiskOnApache(*apache()) + "/" + path; }

    ZV_ZVTransactionRef finish(const std::function<ZV_ZVTransactionRef()>& call) { return mode_.finish(call); }

    SessionMode mode_{GetParam()};
    ZV_ZVKovraSessionRef session_;
    std::string folder_;
};

INSTANTIATE_TEST_SUITE_P(Modes, KovraSessionTransferApache, ::testing::Values(false, true), asyncName);

}  // namespace

TEST_P(KovraSessionTransferApache, FetchWholeByRangeAndConditionally) {
    Watchdog watchdog(120, "Apache fetches");
    const std::string f = folder_ + "f.txt";
    // Changed two hours ago: a date one hour ago lies after the change and before the
    // server's clock (a date in the future does not count as a condition).
    std::filesystem::last_write_time(local(f), std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    // The request is kept as a function so that nothing is sent while the table is built; finish()
    // issues it when its turn comes.
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        int status;
        std::string body;
    };
    // A ZV_ByteRange is a location and a length, while the two plain numbers are a first and a
    // last offset, both inclusive. So {5, 5} and 5, 9 name the same five bytes. An end before the
    // start is no error here: the call falls back to the whole body with status 200.
    const std::vector<Case> cases{
        {"whole", [&] { return session_->getDataAtPath(f); }, 200, kBody},
        {"byte range 5+5", [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{5, 5}); }, 206,
         "56789"},
        {"one byte", [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{15, 1}); }, 206, "f"},
        {"start 5 end 9", [&] { return session_->getDataAtPath(f, std::nullopt, 5, 9, std::nullopt); }, 206,
         "56789"},
        {"start 9 end 5 is whole", [&] { return session_->getDataAtPath(f, std::nullopt, 9, 5, std::nullopt); }, 200,
         kBody},
        {"not modified since a later date",
         [&] { return session_->getDataAtPath(f, qk::Date::now().addingSeconds(-3600)); }, 304, "(none)"},
        {"modified since an earlier date",
         [&] { return session_->getDataAtPath(f, qk::Date::fromUnixTime(86400.0)); }, 200, kBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->httpStatusCode(), c.status) << t->description();
        // This holds for the 304 case too: an unchanged resource counts as success, only without a
        // result.
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        EXPECT_EQ(resultText(t), c.body);
    }
    auto missing = finish([&] { return session_->getDataAtPath(folder_ + "missing.txt"); });
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->errorType(), 104);
}

TEST_P(KovraSessionTransferApache, StoreWholeAndByRangeAndHead) {
    Watchdog watchdog(120, "Apache stores");
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        std::string file;
        std::string contents;
    };
    // The order matters, as both range stores change f.txt. XYZ over offsets 2 to 4 turns
    // "0123456789abcdef" into "01XYZ56789abcdef", and Q at offset 0 then gives "Q1XYZ56789abcdef".
    const std::vector<Case> cases{
        {"whole", [&] { return session_->putData(dataOf("stored"), folder_ + "w.txt"); }, "w.txt", "stored"},
        {"byte range 2+3", [&] { return session_->putData(dataOf("XYZ"), folder_ + "f.txt", ZV_ByteRange{2, 3}); },
         "f.txt", "01XYZ56789abcdef"},
        {"one byte", [&] { return session_->putData(dataOf("Q"), folder_ + "f.txt", ZV_ByteRange{0, 1}); }, "f.txt",
         "Q1XYZ56789abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        // Reading the disk rather than fetching keeps a fault in the fetch path from hiding one in
        // the store.
        EXPECT_EQ(readFile(local(folder_ + c.file)), c.contents);
    }
    // Relies on the w.txt stored by the first case: "stored" is six bytes long, hence the expected
    // length of 6.
    auto head = finish([&] { return session_->_issueHeadForResourceAtPath(folder_ + "w.txt", {}); });
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->isSuccessful()) << head->description();
    EXPECT_EQ(head->_headerWithName("Content-Length"), "6");
    auto none = finish([&] { return session_->_issueHeadForResourceAtPath(folder_ + "none.txt", {}); });
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->httpStatusCode(), 404);
}
