// The storage session's resource operations against the service emulator, each run once
// synchronously and once asynchronously (the delegate called on this thread's run loop): the
// tree on the emulator's folder is what the tests check.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "QuindleKit/ZVTransaction.h"
#include "dav/DAVSession.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDDAVRequests.h"
#include "support/RequestOutcome.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

namespace fs = std::filesystem;
using namespace qk::test;

namespace {

// --- A zip archive written here: stored entries, names in UTF-8 -----------------------------

uint32_t crc32Of(const std::string& bytes) {
    // The bitwise CRC-32 that zip uses: start with all ones, shift right with the reflected
    // polynomial, invert at the end. Empty data, as in a folder entry, gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    // The bytes are taken as unsigned: a negative char would be sign-extended and disturb the
    // upper bits of crc.
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Zip numbers are little-endian, so the low byte goes first: 0x0800 becomes 00 08. Bits above the
// sixteenth are dropped.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, to keep the same byte order: 0x04034b50 comes out as 50 4B 03 04, the "PK" mark
// of a local header.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct ZipEntry {
    std::string name;  // ends in "/" for a folder
    std::string data;
};

// Builds the archive in one pass with two buffers: out takes each local header with its name and
// data, central takes the matching directory record. The directory follows the last entry, and the
// end record that says where it starts comes last.
std::string zipArchive(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const auto& entry : entries) {
        // Taken before anything of this entry is appended, because the directory record must point
        // at the start of the local header.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = crc32Of(entry.data);
        const auto size = static_cast<uint32_t>(entry.data.size());
        // The run of fields that local header and directory record have in common, in the order
        // the format fixes. The size is written twice, as compressed and uncompressed size, which
        // are equal for stored data.
        auto common = [&](std::string& s) {
            put16(s, 20);       // version needed
            put16(s, 0x0800);   // names in UTF-8
            put16(s, 0);        // stored
            put16(s, 0);        // time
            // The date packs years since 1980, month and day as 7, 4 and 5 bits: 0x21 is year 0,
            // month 1, day 1.
            put16(s, 0x21);     // date: 1980-01-01
            put32(s, crc);
            put32(s, size);
            put32(s, size);
            put16(s, static_cast<uint32_t>(entry.name.size()));
            put16(s, 0);  // extra
        };
        put32(out, 0x04034b50);
        common(out);
        // The data follows the name directly because the extra field's length was given as 0.
        out += entry.name + entry.data;
        put32(central, 0x02014b50);
        put16(central, 20);  // made by
        common(central);
        put16(central, 0);   // comment
        put16(central, 0);   // disk
        put16(central, 0);   // internal attributes
        // External attributes: 0x10 is the DOS directory flag, set for names that end in a slash.
        put32(central, entry.name.ends_with('/') ? 0x10 : 0);
        put32(central, offset);
        central += entry.name;
    }
    // Must be read before central is appended, or it would give the directory's end instead of its
    // start.
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count goes in twice, for this disk and for the whole archive, which are the same in a
    // single-part archive.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// --- The disk ---------------------------------------------------------------------------------

void writeFile(const fs::path& path, const std::string& text) {
    // Parents are made on the way, so a test can name a deep file such as "e/sub/f.txt" without
    // preparing its folders.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // request is sent. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
}

// A missing path and a folder both give nullopt, which differs from the empty string of an empty
// file. A comparison with an expected text therefore fails if the file is not there.
std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The returned pointer leads into holder, so it is good only while holder lives and is not
// assigned again. It is null when the result is not a dictionary; a null transaction puts an empty
// Value in holder.
const qk::Dictionary* resultDictionary(const ZV_ZVTransactionRef& t, qk::Value& holder) {
    holder = t ? t->result() : qk::Value();
    return holder.dictionaryIf();
}

// For results that hold one record directly under each path. A missing path, record or status code
// gives nullopt, so a comparison with the expected status fails without dereferencing null.
std::optional<int32_t> recordStatus(const qk::Dictionary& result, const std::string& key) {
    const qk::Dictionary* record = result.dictionaryFor(key);
    const qk::Value* status = record ? record->find(ZV_kZVHttpStatusCode) : nullptr;
    const auto code = status ? status->integerIf() : std::nullopt;
    return code ? std::optional<int32_t>(static_cast<int32_t>(*code)) : std::nullopt;
}

// A batch record: the path's first failure record.
std::optional<int32_t> batchStatus(const qk::Dictionary& result, const std::string& key) {
    // Here the path leads to an array of records, unlike in recordStatus. An absent or empty
    // array, or a first item that is no dictionary, gives nullopt.
    const qk::Array* records = result.arrayFor(key);
    if (!records || records->empty() || !(*records)[0].dictionaryIf()) return std::nullopt;
    const qk::Value* status = (*records)[0].dictionaryIf()->find(ZV_kZVHttpStatusCode);
    const auto code = status ? status->integerIf() : std::nullopt;
    return code ? std::optional<int32_t>(static_cast<int32_t>(*code)) : std::nullopt;
}

// The tests send requests through session_ but mostly prepare and check the tree directly on the
// emulator's disk, through disk(). What they see there does not depend on the session's own
// answers. Paths start as short names, become caller paths through at(), and then either go to the
// session or are mapped to a file.
class KovraSessionResourceEmulator : public OnSharedEmulator<TransactionFixture>,
                                     public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        if (!emulator()) QK_START_PEER(emulator(), serviceEmulatorStarter(bobEmulatorOptions()));
        session_ = bobSession(emulator()->host, emulator()->port);
        ASSERT_NE(session_, nullptr);
        mode_.apply(*session_);
        // The leading slash matters: disk() joins the member's root and the caller path as plain
        // strings.
        folder_ = "/" + testFolderName() + "/";
        fs::create_directories(disk(folder_));
    }

    // The transaction once it has ended: at once when synchronous, else after its one delegate
    // call came on this thread's run loop.
    ZV_ZVTransactionRef finished(const ZV_ZVTransactionRef& t) {
        // A null transaction is passed back untouched, so that the caller's own ASSERT_NE reports
        // it.
        if (!t) return t;
        mode_.finished(t);
        EXPECT_TRUE(t->isFinished());
        return t;
    }

    // A caller path below the test's folder.
    std::string at(const std::string& path) const { return folder_ + path; }
    fs::path disk(const std::string& callerPath) const {
        return fs::path(emulator()->memberRoot("bob") + callerPath);
    }

    // A lock of the path taken by another client: its token is not in the session's cache.
    std::string lockByOther(const std::string& callerPath) {
        // The lock is made on a DAVSession of its own but with the same user name. What makes it
        // foreign to session_ is therefore the unknown token, not a different user.
        auto other = ZV_DAVSession::sessionWithScheme("http", emulator()->host, emulator()->port);
        other->setUsername("bob", "bobpass");
        // session_ only converts the path here; the request itself goes out on the other session.
        auto lock = run(ZV_QDDAVLock::lockRequestWithSession(other, *session_->_kovraPathForURI(callerPath), 600,
                                                             std::nullopt));
        EXPECT_EQ(codeOf(lock), 0);
        return lock ? lock->lockToken().value_or("") : "";
    }

    SessionMode mode_{GetParam()};
    ZV_ZVKovraSessionRef session_;
    std::string folder_;
};

// --- Delete, copy, move, put-from, make collection and make path -----------------------------

struct TreeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // made on disk first
    // The second argument maps a row's short path into the folder of that row.
    std::function<ZV_ZVTransactionRef(ZV_ZVKovraSession&, const std::function<std::string(const std::string&)>&)> op;
    int32_t status;                  // the transaction's HTTP status
    std::optional<std::string> davError;  // nullopt: succeeds; else "DAVErrorDomain <code>"
    // Three outcomes share one field: "/" asks for a folder, nullopt for nothing at that path, and
    // other text for a file with exactly that content.
    std::vector<std::pair<std::string, std::optional<std::string>>> after;  // path -> file text, "/" folder, nullopt gone
};

TEST_P(KovraSessionResourceEmulator, OperationsChangeTheTree) {
    Watchdog watchdog(120, "resource operations");
    // The statuses tell making from replacing: a copy to a new name answers 201, put-from over the
    // existing dst.txt answers 204, and making a path that is already there answers 200. The first
    // move row fails with 409 because "m/n/" was not made; the next one puts a "keep" file in
    // "mv/n/" so that the parent exists.
    const std::vector<TreeCase> cases{
        {"delete a file", {{"d/f.txt", "x"}},
         [](auto& s, auto at) { return s.deleteResourceAtPath(at("d/f.txt")); }, 204, std::nullopt,
         {{"d/f.txt", std::nullopt}, {"d/", "/"}}},
        {"delete a collection", {{"e/sub/f.txt", "x"}},
         [](auto& s, auto at) { return s.deleteResourceAtPath(at("e/")); }, 204, std::nullopt, {{"e/", std::nullopt}}},
        {"delete what is not there", {},
         [](auto& s, auto at) { return s.deleteResourceAtPath(at("nothing.txt")); }, 404, "DAVErrorDomain 10", {}},
        {"copy a file", {{"c/a.txt", "alpha"}},
         [](auto& s, auto at) { return s.copyResourceAtPath(at("c/a.txt"), at("c/b.txt")); }, 201, std::nullopt,
         {{"c/a.txt", "alpha"}, {"c/b.txt", "alpha"}}},
        {"copy a tree with a name that needs escapes", {{"t/x y/é.txt", "deep"}},
         [](auto& s, auto at) { return s.copyResourceAtPath(at("t/x y/"), at("t/z%/")); }, 201, std::nullopt,
         {{"t/z%/é.txt", "deep"}, {"t/x y/é.txt", "deep"}}},
        {"move a file", {{"m/a.txt", "alpha"}},
         [](auto& s, auto at) { return s.moveResourceAtPath(at("m/a.txt"), at("m/n/b.txt")); }, 409,
         "DAVErrorDomain 14", {{"m/a.txt", "alpha"}}},
        {"move a file into a folder", {{"mv/a.txt", "alpha"}, {"mv/n/keep", ""}},
         [](auto& s, auto at) { return s.moveResourceAtPath(at("mv/a.txt"), at("mv/n/b.txt")); }, 201, std::nullopt,
         {{"mv/a.txt", std::nullopt}, {"mv/n/b.txt", "alpha"}}},
        {"put-from", {{"p/src.txt", "body"}, {"p/dst.txt", "old"}},
         [](auto& s, auto at) { return s.putResourceAtPath(at("p/src.txt"), at("p/dst.txt")); }, 204, std::nullopt,
         {{"p/src.txt", "body"}, {"p/dst.txt", "body"}}},
        {"make a collection", {},
         [](auto& s, auto at) { return s.makeCollectionAtPath(at("new/")); }, 201, std::nullopt, {{"new/", "/"}}},
        {"make a collection without its parent", {},
         [](auto& s, auto at) { return s.makeCollectionAtPath(at("no/parent/"), false); }, 409, "DAVErrorDomain 14",
         {{"no/", std::nullopt}}},
        {"make a path", {},
         [](auto& s, auto at) { return s.makeCollectionAtPath(at("a/b/c/"), true); }, 201, std::nullopt,
         {{"a/b/c/", "/"}}},
        {"make a path that exists", {{"have/it/keep", ""}},
         [](auto& s, auto at) { return s.makeCollectionAtPath(at("have/it"), true); }, 200, std::nullopt,
         {{"have/it/", "/"}}},
        {"make a path through a file", {{"file", "x"}},
         [](auto& s, auto at) { return s.makeCollectionAtPath(at("file/sub/"), true); }, 409, "DAVErrorDomain 30",
         {{"file", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the row becomes its folder: "put-from" is row 7, so "p/src.txt" is folder_
        // + "7/p/src.txt". This needs c to be a reference into the vector.
        const std::string base = folder_ + std::to_string(&c - cases.data()) + "/";
        auto at = [&](const std::string& path) { return base + path; };
        // Needed for rows without files too: without the folder, "make a collection" would lack
        // its parent and be refused with 409.
        fs::create_directories(disk(base));
        for (const auto& [path, text] : c.files) writeFile(disk(at(path)), text);
        auto t = finished(c.op(*session_, at));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->httpStatusCode(), c.status) << t->description();
        // Success is expected exactly when the row names no error.
        EXPECT_EQ(t->isSuccessful(), !c.davError) << t->description();
        if (c.davError) {
            // Fatal, because the next line dereferences the domain.
            ASSERT_TRUE(t->_errorDomain());
            EXPECT_EQ(*t->_errorDomain() + " " + std::to_string(t->_errorCode()), *c.davError);
        }
        for (const auto& [path, expected] : c.after) {
            const fs::path where = disk(at(path));
            if (!expected)
                EXPECT_FALSE(fs::exists(where)) << path;
            else if (*expected == "/")
                EXPECT_TRUE(fs::is_directory(where)) << path;
            else
                EXPECT_EQ(readFile(where), *expected) << path;
        }
    }
}

// One missing path is enough to get null: the copy lacks its destination, the move its source. No
// transaction exists, so there is nothing to wait for in asynchronous mode either.
TEST_P(KovraSessionResourceEmulator, NoPathMakesNoRequest) {
    EXPECT_EQ(session_->deleteResourceAtPath(std::nullopt), nullptr);
    EXPECT_EQ(session_->copyResourceAtPath(at("a"), std::nullopt), nullptr);
    EXPECT_EQ(session_->moveResourceAtPath(std::nullopt, at("a")), nullptr);
    EXPECT_EQ(session_->makeCollectionAtPath(std::nullopt, true), nullptr);
    // A missing path must not be taken for the folder or one of its parents.
    EXPECT_TRUE(fs::is_directory(disk(folder_)));
}

TEST_P(KovraSessionResourceEmulator, DeleteOfACollectionHoldingAForeignLockListsTheBlocker) {
    Watchdog watchdog(60, "delete blocked by a lock");
    writeFile(disk(at("held/locked.txt")), "x");
    writeFile(disk(at("held/free.txt")), "y");
    // Only one of the two files is locked, so the list of blockers has to name that file and not
    // its neighbour.
    lockByOther(at("held/locked.txt"));
    auto t = finished(session_->deleteResourceAtPath(at("held/")));
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isSuccessful());
    EXPECT_EQ(t->transactionState(), 5);
    // Kept in a local so that the array read below stays alive through the loop.
    const qk::Value result = t->result();
    ASSERT_TRUE(result.arrayIf()) << result.description();
    std::vector<std::string> blocking;
    for (const auto& item : *result.arrayIf())
        if (item.stringIf()) blocking.push_back(*item.stringIf());
    // Blockers are named in the form _kovraPathForURI gives, whereas the overlay and batch results
    // below use the caller's path. The fate of free.txt is left open.
    EXPECT_EQ(blocking, std::vector<std::string>{*session_->_kovraPathForURI(at("held/locked.txt"))});
    EXPECT_TRUE(fs::exists(disk(at("held/locked.txt"))));
}

// --- Lock tokens ---------------------------------------------------------------------------------

struct LockCase {
    const char* name;
    const char* locked;  // the path locked first
    bool bySession;      // through this session (token cached) or by another client
    std::function<ZV_ZVTransactionRef(ZV_ZVKovraSession&, const std::function<std::string(const std::string&)>&)> op;
    bool lockGone;  // the locked resource is gone afterwards, and its lock with it
};

// Each row ends in one of three ways. A foreign lock refuses the request with 423; a lock of our
// own that outlives the request can still be released; a lock whose resource went away must leave
// no token behind.
TEST_P(KovraSessionResourceEmulator, LockTokensOfThisSessionGoWithTheRequest) {
    Watchdog watchdog(120, "lock tokens");
    const std::vector<LockCase> cases{
        {"copy into a locked collection", "dir/", true,
         [](auto& s, auto at) { return s.copyResourceAtPath(at("src.txt"), at("dir/copy.txt")); }, false},
        {"move a locked file", "dir/f.txt", true,
         [](auto& s, auto at) { return s.moveResourceAtPath(at("dir/f.txt"), at("moved.txt")); }, true},
        {"move into a locked collection", "dir/", true,
         [](auto& s, auto at) { return s.moveResourceAtPath(at("src.txt"), at("dir/in.txt")); }, false},
        {"delete a locked file", "dir/f.txt", true,
         [](auto& s, auto at) { return s.deleteResourceAtPath(at("dir/f.txt")); }, true},
        {"delete below a locked collection", "dir/", true,
         [](auto& s, auto at) { return s.deleteResourceAtPath(at("dir/f.txt")); }, false},
        {"delete a locked collection", "dir/", true, [](auto& s, auto at) { return s.deleteResourceAtPath(at("dir/")); },
         true},
        {"copy into a foreign lock", "dir/", false,
         [](auto& s, auto at) { return s.copyResourceAtPath(at("src.txt"), at("dir/copy.txt")); }, false},
        {"move a foreign-locked file", "dir/f.txt", false,
         [](auto& s, auto at) { return s.moveResourceAtPath(at("dir/f.txt"), at("moved.txt")); }, false},
        {"delete a foreign-locked file", "dir/f.txt", false,
         [](auto& s, auto at) { return s.deleteResourceAtPath(at("dir/f.txt")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = folder_ + std::to_string(&c - cases.data()) + "/";
        auto at = [&](const std::string& path) { return base + path; };
        // Each row gets its own src.txt and dir/f.txt, since earlier rows move, delete or lock
        // theirs.
        writeFile(disk(at("src.txt")), "s");
        writeFile(disk(at("dir/f.txt")), "f");
        // A synchronous session takes and releases the locks in both modes, while session_ sends
        // the operation under test. The If header expected below thus depends on session_ finding
        // a token that sync obtained.
        auto sync = bobSession(emulator()->host, emulator()->port);
        sync->setIsSynchronous(true);
        if (c.bySession) {
            auto lock = sync->lockResourceAtPath(at(c.locked), 600.0);
            ASSERT_TRUE(lock && lock->isSuccessful()) << (lock ? lock->description() : "none");
        } else {
            lockByOther(at(c.locked));
        }
        auto t = finished(c.op(*session_, at));
        ASSERT_NE(t, nullptr);
        // The refused operation must leave dir/f.txt where it was. The remaining checks concern
        // tokens of our own, so the row ends here.
        if (!c.bySession) {
            EXPECT_FALSE(t->isSuccessful());
            EXPECT_EQ(t->httpStatusCode(), 423) << t->description();
            EXPECT_TRUE(fs::exists(disk(at("dir/f.txt"))));
            continue;
        }
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        EXPECT_TRUE(t->_requestHeaders() && t->_requestHeaders()->stringFor("If")) << t->description();
        // Deleting dir/f.txt below a locked dir/, for example, leaves the lock on dir/ standing,
        // and the unlock proves it.
        if (!c.lockGone) {
            EXPECT_TRUE(sync->unlockResourceAtPath(at(c.locked))->isSuccessful());
            continue;
        }
        // What is made where the locked resource was is not under its lock: nothing may carry
        // the token of a lock that went with the resource.
        fs::create_directories(disk(at("dir")));
        // One target serves the three rows that get here: dir/f.txt was itself the locked file, or
        // it lay below the locked dir/.
        const std::string target = *session_->_kovraPathForURI(at("dir/f.txt"));
        EXPECT_EQ(session_->_lockTokenForURI(target), std::nullopt);
        // The token argument is whatever the services still hold for the target. A stale token
        // would travel with the PUT and name a lock that no longer exists, so the server would
        // refuse the write; success shows that none was left.
        auto put = ZV_QDDAVPut::putRequestWithSession(session_->_sessionData(), dataOf("again"), target, false, 0, 0,
                                                      session_->_services()->_lockTokenForURI(target));
        auto written = sync->_dispatchRequest(put, false);
        ASSERT_NE(written, nullptr);
        EXPECT_TRUE(written->isSuccessful()) << written->description();
    }
}

// --- Overlay ---------------------------------------------------------------------------------------

TEST_P(KovraSessionResourceEmulator, OverlayMergesTheTrees) {
    Watchdog watchdog(60, "overlay");
    // The trees overlap on purpose: a.txt is in both, sub/ is in both with different files, and
    // c.txt is only in the destination. Replacing sub/ as a whole instead of merging it would lose
    // d.txt.
    writeFile(disk(at("s/a.txt")), "new a");
    writeFile(disk(at("s/sub/b.txt")), "new b");
    writeFile(disk(at("t/a.txt")), "old a");
    writeFile(disk(at("t/c.txt")), "kept c");
    writeFile(disk(at("t/sub/d.txt")), "kept d");
    auto t = finished(session_->overlayResourceAtPath(at("s"), at("t")));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isSuccessful()) << t->description();
    // A complete success carries no result at all, not an empty dictionary.
    EXPECT_TRUE(t->result().isNull()) << t->result().description();
    EXPECT_EQ(readFile(disk(at("t/a.txt"))), "new a");
    EXPECT_EQ(readFile(disk(at("t/sub/b.txt"))), "new b");
    EXPECT_EQ(readFile(disk(at("t/c.txt"))), "kept c");
    EXPECT_EQ(readFile(disk(at("t/sub/d.txt"))), "kept d");
}

TEST_P(KovraSessionResourceEmulator, OverlayOntoALockedMemberReportsThatPath) {
    Watchdog watchdog(60, "overlay with a locked member");
    writeFile(disk(at("s/a.txt")), "new a");
    writeFile(disk(at("s/sub/b.txt")), "new b");
    writeFile(disk(at("t/sub/b.txt")), "old b");
    // Only the destination's sub/b.txt is locked, so a.txt can still be copied.
    lockByOther(at("t/sub/b.txt"));
    auto t = finished(session_->overlayResourceAtPath(at("s/"), at("t/")));
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isSuccessful());
    EXPECT_EQ(t->errorType(), 150) << t->description();
    qk::Value holder;
    const qk::Dictionary* result = resultDictionary(t, holder);
    ASSERT_TRUE(result) << holder.description();
    // The failure is filed under the destination as the caller would write it, and it is the only
    // key: members that were copied are not listed. The source path is inside the record.
    EXPECT_EQ(result->keys(), std::vector<std::string>{at("t/sub/b.txt")}) << holder.description();
    EXPECT_EQ(recordStatus(*result, at("t/sub/b.txt")), 423);
    const qk::Dictionary* record = result->dictionaryFor(at("t/sub/b.txt"));
    ASSERT_TRUE(record && record->stringFor(ZV_kZVSourceUri));
    EXPECT_EQ(*record->stringFor(ZV_kZVSourceUri), at("s/sub/b.txt"));
    EXPECT_EQ(readFile(disk(at("t/sub/b.txt"))), "old b");
    // t/a.txt did not exist before, so this shows that one refused member does not stop the
    // others.
    EXPECT_EQ(readFile(disk(at("t/a.txt"))), "new a");
}

// --- Unzip -----------------------------------------------------------------------------------------

TEST_P(KovraSessionResourceEmulator, UnzipExtractsIntoTheArchivesCollection) {
    Watchdog watchdog(60, "unzip");
    const std::string archive = zipArchive({{"docs/", ""},
                                            {"docs/read me.txt", "hello"},
                                            {"docs/Ünïcödé/日本.txt", "nihon"},
                                            {"top.txt", "top"}});
    struct Case {
        std::string archivePath;  // caller path of the archive
        std::string into;         // the collection it extracts into
    };
    // The second archive lies in the member's root, outside the test's folder, so the mode's
    // letter keeps the synchronous and asynchronous runs from meeting each other's files.
    const std::string unique = mode_.async() ? "a" : "s";
    const std::vector<Case> cases{{at("x/y/archive.zip"), at("x/y/")},
                                  {"/top-" + unique + ".zip", "/unzipped-" + unique + "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archivePath);
        // A top-level archive extracts into the root: its entries go in a folder of their own.
        const std::string lead = c.into == at("x/y/") ? "" : c.into.substr(1);
        // For the root case, lead is the destination without its first slash, such as
        // "unzipped-s/", and it goes in front of each name. That archive has no entry for "docs/",
        // so the folder has to come from the file names.
        const std::string bytes = lead.empty() ? archive
                                               : zipArchive({{lead + "docs/read me.txt", "hello"},
                                                             {lead + "docs/Ünïcödé/日本.txt", "nihon"},
                                                             {lead + "top.txt", "top"}});
        writeFile(disk(c.archivePath), bytes);
        auto t = finished(session_->unzipArchiveAtPath(c.archivePath));
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful()) << t->description();
        EXPECT_TRUE(t->result().isNull()) << t->result().description();
        EXPECT_EQ(readFile(disk(c.into + "docs/read me.txt")), "hello");
        EXPECT_EQ(readFile(disk(c.into + "docs/Ünïcödé/日本.txt")), "nihon");
        EXPECT_EQ(readFile(disk(c.into + "top.txt")), "top");
    }
}

TEST_P(KovraSessionResourceEmulator, UnzipEntryLeavingTheDestinationIsReported) {
    Watchdog watchdog(60, "unzip refused entry");
    // Seen from z/, "../escaped.txt" would land beside that folder, which is the place checked at
    // the end.
    writeFile(disk(at("z/bad.zip")), zipArchive({{"ok.txt", "fine"}, {"../escaped.txt", "no"}}));
    auto t = finished(session_->unzipArchiveAtPath(at("z/bad.zip")));
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isSuccessful());
    EXPECT_EQ(t->errorType(), 150) << t->description();
    qk::Value holder;
    const qk::Dictionary* result = resultDictionary(t, holder);
    ASSERT_TRUE(result) << holder.description();
    ASSERT_EQ(result->size(), 1u) << holder.description();
    // The key's spelling is left open: the test takes the single key there is and asks only for
    // its status, 403.
    EXPECT_EQ(recordStatus(*result, result->keys()[0]), 403) << holder.description();
    // The refused entry does not undo or prevent the extraction of the good one.
    EXPECT_EQ(readFile(disk(at("z/ok.txt"))), "fine");
    EXPECT_FALSE(fs::exists(disk(at("escaped.txt"))));
}

// --- The batches -----------------------------------------------------------------------------------

TEST_P(KovraSessionResourceEmulator, BatchesReportTheirFailedPathsByTheCallersPath) {
    Watchdog watchdog(60, "batches");
    writeFile(disk(at("in-the-way")), "x");
    writeFile(disk(at("locked/f.txt")), "x");
    lockByOther(at("locked/"));

    // One path for each outcome: "one/two/" is free but lacks its parent "one/", "in-the-way/sub/"
    // would lie below a file, and "locked/new/" lies in a collection locked by another client.
    auto made = finished(session_->_makeCollectionsAtPaths({at("one/two/"), at("in-the-way/sub/"), at("locked/new/")}));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->errorType(), 150) << made->description();
    qk::Value holder;
    const qk::Dictionary* result = resultDictionary(made, holder);
    ASSERT_TRUE(result) << holder.description();
    // The record may be filed under the requested path or under the file that blocks it. If
    // neither has one, the value is 0 and the comparison with 409 fails.
    EXPECT_EQ(batchStatus(*result, at("in-the-way/sub/")).value_or(batchStatus(*result, at("in-the-way/")).value_or(0)),
              409)
        << holder.description();
    // Accepts the key with or without its final slash.
    EXPECT_EQ(batchStatus(*result, at("locked/new/")).value_or(batchStatus(*result, at("locked/new")).value_or(0)),
              423)
        << holder.description();
    // Only failures are listed, so the path that was made must be absent; its folder is checked on
    // disk below.
    EXPECT_FALSE(result->contains(at("one/two/"))) << holder.description();
    for (const auto& key : result->keys()) EXPECT_TRUE(key.starts_with(folder_)) << key;
    EXPECT_TRUE(fs::is_directory(disk(at("one/two"))));

    writeFile(disk(at("p/free.txt")), "x");
    qk::Dictionary props;
    // Properties are nested by namespace and then by name; byPath adds the caller's path as the
    // outermost level.
    props.set("http://example.com/ns/", qk::Dictionary{{"color", qk::Value("blue")}});
    qk::Dictionary byPath;
    byPath.set(at("p/free.txt"), props);
    byPath.set(at("locked/f.txt"), props);
    auto patched = finished(session_->_setPropertiesForResourcesAtPaths(byPath));
    ASSERT_NE(patched, nullptr);
    EXPECT_EQ(patched->errorType(), 150) << patched->description();
    // Assigning holder again ends the use of the earlier result pointer, so result is fetched anew
    // from the second transaction.
    result = resultDictionary(patched, holder);
    ASSERT_TRUE(result) << holder.description();
    EXPECT_EQ(result->keys(), std::vector<std::string>{at("locked/f.txt")}) << holder.description();
    EXPECT_EQ(batchStatus(*result, at("locked/f.txt")), 423);

    // Answers without a failure.
    auto clean = finished(session_->_makeCollectionsAtPaths({at("clean/a/"), at("clean/b/")}));
    ASSERT_NE(clean, nullptr);
    EXPECT_TRUE(clean->isSuccessful()) << clean->description();
    // As with the overlay, a batch without failures has a null result, so a caller cannot count on
    // a dictionary being there.
    EXPECT_TRUE(clean->result().isNull());
    // The path that succeeded beside the locked one is now sent alone, so no failure remains to
    // report.
    qk::Dictionary onlyFree;
    onlyFree.set(at("p/free.txt"), props);
    auto cleanPatch = finished(session_->_setPropertiesForResourcesAtPaths(onlyFree));
    ASSERT_NE(cleanPatch, nullptr);
    EXPECT_TRUE(cleanPatch->isSuccessful()) << cleanPatch->description();
    EXPECT_TRUE(cleanPatch->result().isNull());
}

// Runs each test of the fixture twice, with modeName supplying the suffix that tells the two runs
// apart.
INSTANTIATE_TEST_SUITE_P(Modes, KovraSessionResourceEmulator, ::testing::Values(Mode::Sync, Mode::Async), modeName);

}  // namespace
