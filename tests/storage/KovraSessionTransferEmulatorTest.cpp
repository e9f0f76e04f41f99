// The storage session's transfers against the service emulator, each test run once with
// synchronous transactions and once with asynchronous ones reporting to a delegate on this
// thread's run loop: fetches (whole, conditional, by range, into a local file, with headers
// and query), stores (whole, by range, a local file, below a lock), creates with properties,
// HEAD and the generic request, ranges at and across 4 GiB, and the calls refused before
// anything is sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVResourceKeys.h"
#include "dav/DAVSession.h"
#include "platform/Exception.h"
#include "requests/QDDAVRequests.h"
#include "support/RequestOutcome.h"
#include "support/StorageSessions.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk::test;

namespace {

// 4294967296, the first offset that does not fit in 32 bits. The cast comes before the shift
// because shifting a 32-bit int by 32 is undefined.
constexpr uint64_t k4GiB = uint64_t(1) << 32;
// Sixteen characters, each the hex digit of its own offset, so an expected range can be read off
// directly. The HEAD test also depends on the length of 16.
const char* const kBody = "0123456789abcdef";

// Tests share one emulator but not their files or session. The bool parameter selects the
// transaction mode, and SetUp builds a new session, folder and f.txt for each run, so one test's
// stores cannot change what another one fetches.
class KovraSessionTransferEmulator : public OnSharedEmulator<TransactionFixture>,
                                     public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // Only the first test that finds no emulator starts one; the others reuse it.
        if (!emulator()) QK_START_PEER(emulator(), serviceEmulatorStarter(bobEmulatorOptions()));
        session_ = bobSession(emulator()->host, emulator()->port);
        ASSERT_NE(session_, nullptr);
        session_->_setReadTimeOut(60);
        mode_.apply(*session_);
        // Each test (and mode) works in a folder of its own.
        folder_ = testFolderName() + "/";
        // The folder and file are put straight on the emulator's disk, so the setup needs no
        // working request and leaves no request lines in the log.
        std::filesystem::create_directories(local(folder_));
        writeFile(local(folder_ + "f.txt"), kBody);
    }

    void TearDown() override {
        session_.reset();
        TransactionFixture::TearDown();
    }

    bool async() const { return mode_.async(); }

    // The transaction of the call, finished: an asynchronous one once its delegate was told.
    ZV_ZVTransactionRef finish(const std::function<ZV_ZVTransactionRef()>& call) {
        // The mode decides how to wait, so the test bodies can read status, headers and result
        // right away in both modes.
        auto t = mode_.finish(call);
        // A null transaction is passed on without a failure, because the refusal tests expect null
        // from some calls. Tests that need a transaction check for it themselves.
        if (t) {
            EXPECT_TRUE(t->isFinished());
            mode_.expectReported(*t);
        }
        return t;
    }

    // Gives the place on the emulator's disk of a path as the session names it, relative to bob's
    // root.
    std::string local(const std::string& path) const { return emulator()->memberRoot("bob") + "/" + path; }

    // The emulator's request lines ("METHOD /path -> status").
    std::vector<std::string> logLines() const {
        // The file is opened afresh and read from the start on every call, so the result includes
        // what was written since the last one. A log that cannot be opened gives an empty list.
        std::ifstream in(emulator()->process->folder() + "/peer-stderr.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The lines a call wrote, delimited by a HEAD of a marker path sent after it (the emulator
    // logs each request once it has answered it).
    std::vector<std::string> linesOf(const std::function<void()>& call) {
        // Counts the lines already there, so that requests of earlier tests and cases are left out
        // of the result.
        const size_t start = logLines().size();
        call();
        // The counter gives each call a marker of its own, so a marker line left by an earlier
        // call cannot be taken for this one.
        const std::string marker = "/members/bob/" + folder_ + "marker-" + std::to_string(++markers_);
        // Sent as a bare request on the session's data, not through finish(), so the marker is
        // independent of the mode and of the delegate checks made there.
        run(ZV_QDDAVHead::headRequestWithSession(session_->_sessionData(), marker));
        std::vector<std::string> lines;
        // The answer can arrive before its log line is written, so the log is polled, 500 times at
        // 20 ms or about ten seconds at most. Once the marker is seen, lines of requests answered
        // before it are there as well.
        for (int waited = 0; waited < 500; ++waited) {
            lines = logLines();
            bool seen = false;
            for (size_t i = start; i < lines.size(); ++i) seen = seen || lines[i].find(marker) != std::string::npos;
            if (seen) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The marker's own line is dropped, so a call that sends nothing yields no line of its
        // own.
        std::vector<std::string> out;
        for (size_t i = start; i < lines.size(); ++i)
            if (lines[i].find(marker) == std::string::npos) out.push_back(lines[i]);
        return out;
    }
    // Whether any of the lines names the path of this test's folder.
    bool names(const std::vector<std::string>& lines, const std::string& path) const {
        // This is a substring search on the full member path, so a longer path that begins with
        // the given one matches too.
        for (const auto& line : lines)
            if (line.find("/members/bob/" + folder_ + path) != std::string::npos) return true;
        return false;
    }

    SessionMode mode_{GetParam()};
    ZV_ZVKovraSessionRef session_;
    std::string folder_;
    // Number of markers sent by this test so far; linesOf() raises it before each use.
    int markers_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Modes, KovraSessionTransferEmulator, ::testing::Values(false, true), asyncName);

}  // namespace

// --- Fetching ----------------------------------------------------------------------------------

TEST_P(KovraSessionTransferEmulator, FetchFormsAskForWhatTheyName) {
    Watchdog watchdog(120, "fetch forms");
    const std::string f = folder_ + "f.txt";
    // Unlike the Apache test, this one uses a date in the future: the emulator is expected to
    // honour it and answer 304 for the file just written.
    const qk::Date later = qk::Date::now().addingSeconds(3600);
    // 86400 seconds is one day after the Unix epoch, far earlier than the file's change, so the
    // condition is met and the body is sent.
    const qk::Date earlier = qk::Date::fromUnixTime(86400.0);
    // Each case pairs the expected answer with the request headers it should have caused. A
    // correct body alone would not show whether a range or a condition was really sent.
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        int status;
        std::string body;         // "(none)": no result
        std::optional<std::string> range;  // the Range header sent
        bool conditional;         // an If-Modified-Since header sent
    };
    // A ZV_ByteRange holds location and length, so {5, 5} becomes bytes=5-9, the last offset being
    // 5 + 5 - 1. The start and end form is inclusive at both ends and sends 5, 9 unchanged. There,
    // 0, 0 and an end before the start both mean no range, so a single first byte has to be asked
    // for with ZV_ByteRange{0, 1}. With both a range and a date, the condition wins and the answer
    // is 304 instead of 206.
    const std::vector<Case> cases{
        {"whole", [&] { return session_->getDataAtPath(f); }, 200, kBody, std::nullopt, false},
        {"no date", [&] { return session_->getDataAtPath(f, std::nullopt); }, 200, kBody, std::nullopt, false},
        {"not modified since a later date", [&] { return session_->getDataAtPath(f, later); }, 304, "(none)",
         std::nullopt, true},
        {"modified since an earlier date", [&] { return session_->getDataAtPath(f, earlier); }, 200, kBody,
         std::nullopt, true},
        {"byte range 5+5", [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{5, 5}); }, 206,
         "56789", "bytes=5-9", false},
        {"byte range of one byte", [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{3, 1}); },
         206, "3", "bytes=3-3", false},
        {"start 0 end 0 is whole", [&] { return session_->getDataAtPath(f, std::nullopt, 0, 0, std::nullopt); }, 200,
         kBody, std::nullopt, false},
        {"start 5 end 9", [&] { return session_->getDataAtPath(f, std::nullopt, 5, 9, std::nullopt); }, 206, "56789",
         "bytes=5-9", false},
        {"start 9 end 5 is whole", [&] { return session_->getDataAtPath(f, std::nullopt, 9, 5, std::nullopt); }, 200,
         kBody, std::nullopt, false},
        {"range and a later date", [&] { return session_->getDataAtPath(f, later, 5, 9, std::nullopt); }, 304,
         "(none)", "bytes=5-9", true},
        {"headers and query", [&] {
             return session_->getDataAtPath(f, qk::Dictionary{{"X-Transfer-Test", "yes"}},
                                            qk::Dictionary{{"x", "1"}});
         }, 200, kBody, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->httpStatusCode(), c.status) << t->description();
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        // A transaction without an error reports -1, and that includes the 304 cases.
        EXPECT_EQ(t->errorType(), -1);
        EXPECT_EQ(resultText(t), c.body);
        EXPECT_EQ(sentHeader(t, "Range"), c.range);
        // Only the presence of the header is compared, as the date's text depends on when the test
        // runs.
        EXPECT_EQ(sentHeader(t, "If-Modified-Since").has_value(), c.conditional);
    }
    // The table judges the headers form mainly by its answer; here the custom header itself is
    // looked up in the request that was sent. This overload takes no date, so no condition may
    // appear.
    auto t = finish([&] { return session_->getDataAtPath(f, qk::Dictionary{{"X-Transfer-Test", "yes"}}, {}); });
    EXPECT_EQ(sentHeader(t, "X-Transfer-Test"), "yes");
    EXPECT_EQ(sentHeader(t, "If-Modified-Since"), std::nullopt);

    auto missing = finish([&] { return session_->getDataAtPath(folder_ + "missing.txt"); });
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->httpStatusCode(), 404);
    EXPECT_EQ(missing->errorType(), 104);
    EXPECT_EQ(missing->transactionState(), 5);
}

TEST_P(KovraSessionTransferEmulator, FetchIntoALocalFile) {
    Watchdog watchdog(120, "fetch into a file");
    const std::string dir = makeTempFolder("qk-transfer");
    ASSERT_FALSE(dir.empty());
    const std::string whole = dir + "/whole.txt";
    // With a destination, 0, 0 still means the whole resource, not its first byte.
    auto t = finish([&] { return session_->getDataAtPath(folder_ + "f.txt", std::nullopt, 0, 0, whole); });
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isSuccessful()) << t->description();
    EXPECT_EQ(readFile(whole), kBody);
    // Writing to a file does not empty the result: the body can still be read from the
    // transaction.
    EXPECT_EQ(resultText(t), kBody);

    const std::string part = dir + "/part.txt";
    // Offsets 10 to 15 are both included, which makes six bytes, "abcdef". The local file holds
    // just those bytes, starting at its own offset 0, without a gap for the ten before them.
    t = finish([&] { return session_->getDataAtPath(folder_ + "f.txt", std::nullopt, 10, 15, part); });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->httpStatusCode(), 206);
    EXPECT_EQ(readFile(part), "abcdef");

    // An error answer leaves nothing at the destination.
    const std::string absent = dir + "/absent.txt";
    t = finish([&] { return session_->getDataAtPath(folder_ + "missing.txt", std::nullopt, 0, 0, absent); });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->httpStatusCode(), 404);
    EXPECT_FALSE(std::filesystem::exists(absent));
    removeFolder(dir);
}

// A destination that cannot be set up fails at once: nothing is sent, nothing is made or
// changed locally, and a retry does not fetch the body somewhere else.
TEST_P(KovraSessionTransferEmulator, ADestinationThatCannotBeMadeFailsAtOnce) {
    Watchdog watchdog(120, "destination refused");
    const std::string dir = makeTempFolder("qk-transfer");
    ASSERT_FALSE(dir.empty());
    writeFile(dir + "/existing.txt", "keep me");
    struct Case {
        const char* name;
        std::string destination;
    };
    // Three ways for a destination to be unusable: the file is there already and must not be
    // overwritten, its parent folders are missing and must not be created, or the path is itself a
    // folder.
    const std::vector<Case> cases{{"an existing file", dir + "/existing.txt"},
                                  {"a folder that does not exist", dir + "/no/such/folder/file.txt"},
                                  {"an existing folder", dir}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZV_ZVTransactionRef t;
        // finish() runs inside linesOf(), so the marker is sent only after the transaction has
        // ended and a request it made would be logged ahead of the marker.
        const auto lines = linesOf([&] {
            t = finish([&] { return session_->getDataAtPath(folder_ + "f.txt", std::nullopt, 0, 0, c.destination); });
        });
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->transactionState(), 5);
        ASSERT_NE(t->_error(), nullptr);
        // The failure arises locally, so it carries the general error domain with code 100 and not
        // an HTTP status, and errorType() gives the same 100.
        EXPECT_EQ(t->_error()->domain(), ZV_kZVGeneralErrorDomain);
        EXPECT_EQ(t->_error()->code(), 100);
        EXPECT_EQ(t->errorType(), 100);
        EXPECT_NE(descriptionOf(t).find("cannot be created"), std::string::npos) << descriptionOf(t);
        t->retry();
        // An asynchronous retry could act only while the run loop turns, so it gets 0.2 seconds
        // before the state is looked at again.
        if (async()) runFor(0.2);
        EXPECT_EQ(t->transactionState(), 5);
        EXPECT_FALSE(names(lines, "f.txt")) << lines.size();
    }
    EXPECT_EQ(readFile(dir + "/existing.txt"), "keep me");
    // Checking the topmost missing folder is enough, since nothing below it can exist without it.
    EXPECT_FALSE(std::filesystem::exists(dir + "/no"));
    // The listing has to be exactly the one original file, so a partly written or temporary file
    // left behind would show up as well.
    auto entries = folderEntries(dir);
    EXPECT_EQ(entries, std::vector<std::string>{"existing.txt"});
    removeFolder(dir);
}

// --- Storing -----------------------------------------------------------------------------------

TEST_P(KovraSessionTransferEmulator, StoreFormsWriteWhatTheyName) {
    Watchdog watchdog(120, "store forms");
    const std::string dir = makeTempFolder("qk-transfer");
    ASSERT_FALSE(dir.empty());
    // The source of the local file case; it must exist before the loop, as the call reads it then.
    writeFile(dir + "/up.txt", "from a local file");
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        std::string file;      // in the test's folder
        std::string contents;  // on disk afterwards
        std::optional<std::string> contentRange;
    };
    const std::string g = folder_ + "f.txt";
    // The three range cases build on each other and must stay in this order: f.txt goes from
    // "01XYZ56789abcdef" to "Q1XYZ56789abcdef" and then to "Q1XYZ-----abcdef". The whole stores
    // use files of their own. A ZV_ByteRange of one byte at 0 is a true range, sent as bytes 0-0,
    // while start 0 and end 0 stand for no range and replace the whole file.
    const std::vector<Case> cases{
        {"whole", [&] { return session_->putData(dataOf("new body"), folder_ + "w.txt"); }, "w.txt", "new body",
         std::nullopt},
        {"whole with headers", [&] {
             return session_->putData(dataOf("typed"), folder_ + "h.txt", qk::Dictionary{{"Content-Type", "text/x-a"}});
         }, "h.txt", "typed", std::nullopt},
        {"byte range 2+3", [&] { return session_->putData(dataOf("XYZ"), g, ZV_ByteRange{2, 3}); }, "f.txt",
         "01XYZ56789abcdef", "bytes 2-4/*"},
        {"one byte is a range", [&] { return session_->putData(dataOf("Q"), g, ZV_ByteRange{0, 1}); }, "f.txt",
         "Q1XYZ56789abcdef", "bytes 0-0/*"},
        {"start 5 end 9", [&] { return session_->putData(dataOf("-----"), g, {}, 5, 9); }, "f.txt",
         "Q1XYZ-----abcdef", "bytes 5-9/*"},
        {"start 0 end 0 is whole", [&] { return session_->putData(dataOf("all"), folder_ + "z.txt", {}, 0, 0); },
         "z.txt", "all", std::nullopt},
        {"a local file", [&] { return session_->putLocalFileAtPath(dir + "/up.txt", folder_ + "up.txt"); }, "up.txt",
         "from a local file", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        EXPECT_EQ(readFile(local(folder_ + c.file)), c.contents);
        // The last offset is location plus length minus one, so {2, 3} gives 2-4. The star leaves
        // the total size open, and a whole store must not carry the header at all.
        EXPECT_EQ(sentHeader(t, "Content-Range"), c.contentRange);
    }
    // Fetches h.txt again to see that the type given with the store was kept by the server, which
    // the file's bytes on disk cannot show.
    auto typed = finish([&] { return session_->getDataAtPath(folder_ + "h.txt"); });
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->_headerWithName("Content-Type"), "text/x-a");
    removeFolder(dir);
}

// Calls that cannot be sent return nothing, or a failed transaction that says why; the server
// sees none of them and the resource keeps its body.
TEST_P(KovraSessionTransferEmulator, RefusedStoresAndFetchesSendNothing) {
    Watchdog watchdog(120, "refusals");
    const std::string f = folder_ + "f.txt";
    // 2^64 - 1, or 18446744073709551615, the largest offset that a uint64_t can hold.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        const char* reason;  // nullptr: no transaction at all
    };
    // The offset cases all have a last byte that no longer fits in 64 bits. For {kMax - 1, 3} it
    // would be kMax + 1, and for {2, kMax} it would be 2^64, which wraps to 0. In the size cases
    // the reason names the size of the range, not of the data: 0, 1 spans two bytes because the
    // end is inclusive, while ZV_ByteRange{0, 3} spans three. The last method holds spaces and a
    // line break, which would spill into the request line and headers if it were sent.
    const std::vector<Case> cases{
        {"store end before start", [&] { return session_->putData(dataOf("x"), f, {}, 9, 5); }, nullptr},
        {"store without data", [&] { return session_->putData(nullptr, f); }, nullptr},
        {"store a range without data", [&] { return session_->putData(nullptr, f, ZV_ByteRange{0, 1}); }, nullptr},
        {"create without data", [&] { return session_->_uploadData(nullptr, f, std::nullopt); }, nullptr},
        {"store length 0", [&] { return session_->putData(dataOf("x"), f, ZV_ByteRange{4, 0}); }, "length is 0"},
        {"fetch length 0", [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{4, 0}); },
         "length is 0"},
        {"store past the largest offset", [&] { return session_->putData(dataOf("xy"), f, ZV_ByteRange{kMax, 2}); },
         "largest offset"},
        {"fetch past the largest offset",
         [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{kMax - 1, 3}); }, "largest offset"},
        {"fetch of 2^64 - 1 bytes at 2",
         [&] { return session_->getDataAtPath(f, std::nullopt, ZV_ByteRange{2, kMax}); }, "largest offset"},
        {"range longer than the data", [&] { return session_->putData(dataOf("xy"), f, ZV_ByteRange{0, 3}); },
         "holds 3 bytes"},
        {"range shorter than the data", [&] { return session_->putData(dataOf("xyz"), f, {}, 0, 1); },
         "holds 2 bytes"},
        {"empty data for a range", [&] { return session_->putData(dataOf(""), f, {}, 0, 1); }, "holds 2 bytes"},
        {"generic request without a method",
         [&] { return session_->_issueRequestWithMethod(std::nullopt, f, {}, {}, nullptr); }, nullptr},
        {"generic request with a method that is no token",
         [&] { return session_->_issueRequestWithMethod(std::string("GET /x HTTP/1.1\r\nX:"), f, {}, {}, nullptr); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZV_ZVTransactionRef t;
        // The log is checked for both kinds of refusal, because a null return alone would not
        // prove that nothing was sent.
        const auto lines = linesOf([&] { t = finish(c.call); });
        EXPECT_FALSE(names(lines, "f.txt")) << lines.size();
        if (!c.reason) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        // Records a failure and goes on to the next case, where an ASSERT would end the whole
        // test. It also guards the uses of the error below.
        if (!t || !t->_error()) {
            ADD_FAILURE() << "no failed transaction";
            continue;
        }
        EXPECT_EQ(t->transactionState(), 5);
        EXPECT_EQ(t->_error()->domain(), ZV_kZVGeneralErrorDomain);
        EXPECT_EQ(t->_error()->code(), 100);
        EXPECT_NE(descriptionOf(t).find(c.reason), std::string::npos) << descriptionOf(t);
    }
    // Checked once after all cases: a single store that got through would have changed the body.
    EXPECT_EQ(readFile(local(f)), kBody);
}

TEST_P(KovraSessionTransferEmulator, MissingLocalFiles) {
    Watchdog watchdog(60, "missing local files");
    const std::string missing = "/nonexistent/qk-transfer/none.txt";
    // Capturing has to begin before the call, as the message is logged while the call runs.
    LogCapture log;
    // The two local file calls differ for an unreadable path: putLocalFileAtPath logs and throws
    // an exception naming the path, while _uploadLocalFileAtPath returns null. A caller of the
    // first must be ready to catch.
    try {
        (void)session_->putLocalFileAtPath(missing, folder_ + "x.txt");
        ADD_FAILURE() << "no exception";
    } catch (const qk::InvalidArgumentException& e) {
        EXPECT_EQ(std::string(e.what()).find("Failed to read data from local path: '" + missing + "'") !=
                      std::string::npos,
                  true)
            << e.what();
    }
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("Failed to read data from local path") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(session_->_uploadLocalFileAtPath(missing, folder_ + "x.txt", std::nullopt), nullptr);
    // Neither call may leave an empty file on the server in place of the one it could not read.
    EXPECT_FALSE(std::filesystem::exists(local(folder_ + "x.txt")));
}

// A store below a collection this session locked carries the lock's token; without it the
// server refuses the write.
TEST_P(KovraSessionTransferEmulator, StoreBelowALockedCollectionCarriesItsToken) {
    Watchdog watchdog(120, "store below a lock");
    std::filesystem::create_directories(local(folder_ + "locked"));
    // The lock has to be taken through this session, since its later stores are expected to find
    // the token without being given it.
    auto lock = finish([&] { return session_->lockResourceAtPath(folder_ + "locked/", 600.0); });
    ASSERT_TRUE(lock && lock->isSuccessful()) << (lock ? lock->description() : "none");
    // A successful lock returns a dictionary, from which the token is taken for comparison with
    // the header sent later.
    const qk::Dictionary* result = lock->result().dictionaryIf();
    ASSERT_NE(result, nullptr);
    const std::string token = *result->stringFor(ZV_kZVLockToken);

    // Built directly from the session's data, this request does not pass through putData and so
    // carries no token. The 423 it gets proves that the lock is in force; without that, the stores
    // below would succeed with or without a token.
    auto bare = run(ZV_QDDAVPut::putRequestWithSession(session_->_sessionData(), dataOf("no token"),
                                                       *session_->_kovraPathForURI(folder_ + "locked/a.txt"), false,
                                                       0, 0, std::nullopt));
    EXPECT_EQ(bare->httpStatusCode(), 423);

    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
    };
    // The first store creates a.txt, as the bare one was refused. The second replaces its byte 0,
    // turning "with token" into "With token", so the final body shows that both were written.
    const std::vector<Case> cases{
        {"whole", [&] { return session_->putData(dataOf("with token"), folder_ + "locked/a.txt"); }},
        {"range", [&] { return session_->putData(dataOf("W"), folder_ + "locked/a.txt", ZV_ByteRange{0, 1}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        const auto ifSent = sentHeader(t, "If");
        // Must stop the test when the header is missing, because the next line dereferences it.
        ASSERT_TRUE(ifSent);
        EXPECT_NE(ifSent->find(token), std::string::npos) << *ifSent;
    }
    EXPECT_EQ(readFile(local(folder_ + "locked/a.txt")), "With token");
    // Releases the lock on the shared emulator. The path has the same trailing slash as in the
    // lock call.
    auto unlock = finish([&] { return session_->unlockResourceAtPath(folder_ + "locked/"); });
    EXPECT_TRUE(unlock && unlock->isSuccessful());
}

// --- Ranges at and across 4 GiB ----------------------------------------------------------------

TEST_P(KovraSessionTransferEmulator, RangesAtAndAcrossFourGiB) {
    Watchdog watchdog(180, "4 GiB ranges");
    const std::string big = folder_ + "big.bin";
    // Four bytes placed around the boundary: A and B take the last two offsets below 4 GiB, C lies
    // exactly at 4294967296 and D at 4294967297. An offset cut to 32 bits anywhere on the way
    // would put C and D at the start of the file.
    auto stored = finish([&] { return session_->putData(dataOf("ABCD"), big, ZV_ByteRange{k4GiB - 2, 4}); });
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->isSuccessful()) << stored->description();
    EXPECT_EQ(sentHeader(stored, "Content-Range"), "bytes 4294967294-4294967297/*");
    EXPECT_EQ(bytesAt(local(big), k4GiB - 2, 4), "ABCD");
    // The last byte is at 4 GiB + 1, so the size is 4 GiB + 2. All before A was never written.
    EXPECT_EQ(std::filesystem::file_size(local(big)), k4GiB + 2);

    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        std::string body;
        std::string range;
    };
    // Covers a range that crosses the boundary, one that begins on it and one that ends just below
    // it. The last starts at 4 GiB - 4 and so gets two unwritten bytes, read as zeros, and then A.
    // Its expected string is built with an explicit length of 3, as it would otherwise end at the
    // first zero byte.
    const std::vector<Case> cases{
        {"across, by location and length",
         [&] { return session_->getDataAtPath(big, std::nullopt, ZV_ByteRange{k4GiB - 2, 4}); }, "ABCD",
         "bytes=4294967294-4294967297"},
        {"across, by start and end",
         [&] { return session_->getDataAtPath(big, std::nullopt, k4GiB - 1, k4GiB, std::nullopt); }, "BC",
         "bytes=4294967295-4294967296"},
        {"at 4 GiB, one byte", [&] { return session_->getDataAtPath(big, std::nullopt, ZV_ByteRange{k4GiB, 1}); },
         "C", "bytes=4294967296-4294967296"},
        {"below 4 GiB", [&] { return session_->getDataAtPath(big, std::nullopt, ZV_ByteRange{k4GiB - 4, 3}); },
         std::string("\0\0A", 3), "bytes=4294967292-4294967294"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->httpStatusCode(), 206) << t->description();
        EXPECT_EQ(resultText(t), c.body);
        EXPECT_EQ(sentHeader(t, "Range"), c.range);
    }
    // One byte at 4 GiB + 1 through the byte-range store, and the largest last byte is sent,
    // not refused.
    auto one = finish([&] { return session_->putData(dataOf("E"), big, ZV_ByteRange{k4GiB + 1, 1}); });
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->isSuccessful()) << one->description();
    // Only D was replaced; a store of one byte must leave its neighbours A, B and C alone.
    EXPECT_EQ(bytesAt(local(big), k4GiB - 2, 4), "ABCE");
    auto last = finish([&] {
        // Location kMax with length 1 ends at kMax itself, which still fits, so it is the largest
        // range allowed. A length of 2 at the same place is refused in the test of refusals above.
        return session_->getDataAtPath(big, std::nullopt, ZV_ByteRange{std::numeric_limits<uint64_t>::max(), 1});
    });
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(sentHeader(last, "Range"), "bytes=18446744073709551615-18446744073709551615");
    // The range is well formed but begins far past the end of the file, so it is the server that
    // turns it down, with 416.
    EXPECT_EQ(last->httpStatusCode(), 416);
    // Removed here and not left in the shared emulator's folder, as the file's size is over 4 GiB.
    std::filesystem::remove(local(big));
}

// --- Creating with properties, HEAD and the generic request --------------------------------

TEST_P(KovraSessionTransferEmulator, CreateWithPropertiesAndTheGenericRequest) {
    Watchdog watchdog(120, "create with properties");
    const std::string dir = makeTempFolder("qk-transfer");
    ASSERT_FALSE(dir.empty());
    writeFile(dir + "/local.txt", "local body");
    // The key joins namespace and local name: the query below asks for the element color in the
    // namespace urn:qk:test:, which together give urn:qk:test:color.
    const qk::Dictionary props{{"urn:qk:test:color", "blue"}};
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> call;
        std::string path;                     // what the server made, in the test's folder
        std::optional<std::string> contents;  // nullopt: a collection
    };
    // The collection must come first, since all later cases create their files inside it. A data
    // path that ends in a slash still makes a plain file, so c/d.txt/ is checked as c/d.txt.
    const std::vector<Case> cases{
        {"collection", [&] { return session_->_createCollectionAtPath(folder_ + "c", props); }, "c", std::nullopt},
        {"data, trailing slash removed",
         [&] { return session_->_uploadData(dataOf("made"), folder_ + "c/d.txt/", props); }, "c/d.txt", "made"},
        {"data with headers", [&] {
             return session_->_uploadData(dataOf("typed"), folder_ + "c/t.txt", props,
                                          qk::Dictionary{{"Content-Type", "text/x-b"}});
         }, "c/t.txt", "typed"},
        {"local file",
         [&] { return session_->_uploadLocalFileAtPath(dir + "/local.txt", folder_ + "c/l.txt", props); }, "c/l.txt",
         "local body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = finish(c.call);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        // Without expected contents the case made a collection, and the path has to be a directory
        // on disk.
        if (c.contents)
            EXPECT_EQ(readFile(local(folder_ + c.path)), *c.contents);
        else
            EXPECT_TRUE(std::filesystem::is_directory(local(folder_ + c.path)));
        // The dead property arrived: a PROPFIND through the generic request.
        const std::string body =
            "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><C:color xmlns:C=\"urn:qk:test:\"/>"
            "</D:prop></D:propfind>";
        // Depth 0 limits the answer to the resource itself. For the collection c this keeps
        // properties of its members from counting as its own.
        auto find = finish([&] {
            return session_->_issueRequestWithMethod(std::string("PROPFIND"), folder_ + c.path,
                                                     qk::Dictionary{{"Depth", "0"}}, {}, dataOf(body));
        });
        ASSERT_NE(find, nullptr);
        // A PROPFIND answers 207 even when a property is not found, as the status of each property
        // is inside the body. The value is therefore looked for separately.
        EXPECT_EQ(find->httpStatusCode(), 207);
        EXPECT_NE(resultText(find).find(">blue<"), std::string::npos) << resultText(find);
    }
    // The type was given along with properties in the third case; this checks that creating with
    // properties did not lose the extra header.
    auto typed = finish([&] { return session_->_issueHeadForResourceAtPath(folder_ + "c/t.txt", {}); });
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->_headerWithName("Content-Type"), "text/x-b");
    removeFolder(dir);
}

TEST_P(KovraSessionTransferEmulator, HeadOfPresentAndMissingResources) {
    Watchdog watchdog(60, "HEAD");
    auto present = finish([&] {
        return session_->_issueHeadForResourceAtPath(folder_ + "f.txt", qk::Dictionary{{"X-Head-Test", "1"}});
    });
    ASSERT_NE(present, nullptr);
    EXPECT_TRUE(present->isSuccessful()) << present->description();
    EXPECT_EQ(present->httpStatusCode(), 200);
    // f.txt holds the sixteen bytes of kBody. HEAD returns no body, so the size can come only from
    // this header.
    EXPECT_EQ(present->_headerWithName("Content-Length"), "16");
    // Headers passed by the caller must reach the request itself.
    EXPECT_EQ(sentHeader(present, "X-Head-Test"), "1");
    EXPECT_EQ(present->method(), "HEAD");
    auto missing = finish([&] { return session_->_issueHeadForResourceAtPath(folder_ + "none.txt", {}); });
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->httpStatusCode(), 404);
    // A missing resource gives the same error type, 104, as a fetch of a missing file, so callers
    // can treat both alike.
    EXPECT_EQ(missing->errorType(), 104);
}
