// The storage session's reads of the disk against the service emulator and, for the standard
// ones (listing, attributes, existence, PROPFIND and PROPPATCH), also against Apache's member
// areas; each test runs once synchronously and once through asynchronous transactions
// reported to a delegate on this thread's run loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "QuindleKit/ZVTransaction.h"
#include "requests/QDResourceProperties.h"
#include "requests/QDTruthQuery.h"
#include "runtime/URLHelpers.h"
#include "storage/ZVEmailAliases.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/ServiceEmulator.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

namespace {

using qk::test::Mode;
using qk::test::PeerProcess;

enum class Server { Emulator, Apache };

// Put in front of a property's short name to give its full name, as in the namespace followed by
// "flavour".
const char* const kDeadNamespace = "urn:quindle:test:props:";

// Which delegate call each transaction got.
class CallRecorder : public ZV_ZVTransactionDelegate {
public:
    // The three calls differ only in the name they note, which finish() below compares with the
    // transaction's own state.
    void transactionSuccessful(const ZV_ZVTransactionRef& t) override { note(t, "transactionSuccessful"); }
    void transactionHadError(const ZV_ZVTransactionRef& t) override { note(t, "transactionHadError"); }
    void transactionAborted(const ZV_ZVTransactionRef& t) override { note(t, "transactionAborted"); }
    // Gives a copy made under the lock, so the caller holds nothing that a later call could
    // change.
    std::optional<std::string> callFor(const ZV_ZVTransactionRef& t) {
        std::lock_guard lock(mutex_);
        auto found = calls_.find(t->transactionID());
        return found == calls_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    void note(const ZV_ZVTransactionRef& t, const char* name) {
        std::lock_guard lock(mutex_);
        // Filed under the transaction's ID. A second call for the same transaction replaces the
        // first, so the last one is what counts.
        calls_[t->transactionID()] = name;
    }
    // Guards the map below, which the delegate calls write and the test reads.
    std::mutex mutex_;
    std::map<std::string, std::string> calls_;
};

// Started by the first test that needs it and shared by the rest of the suite. It is returned by
// reference so that start() can fill it and the suite's teardown can empty it; the next suite then
// starts a new one.
std::unique_ptr<qk::test::ServiceEmulator>& emulator() {
    static std::unique_ptr<qk::test::ServiceEmulator> peer;
    return peer;
}
std::unique_ptr<PeerProcess>& apache() {
    static std::unique_ptr<PeerProcess> peer;
    return peer;
}

// Puts a file straight onto the disk, past the server, and makes the folders above it. The stream
// closes on return, so the contents are complete before the next request.
void writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string lastComponent(const std::string& path) { return std::string(ZV_lastPathComponentOfPath(path)); }

// A session of bob on one of the servers, in one mode, with a folder of its own per test.
class PropertiesFixture : public qk::test::TransactionFixture {
protected:
    // Brings up the server if needed, then the session, then an empty folder for this test. The
    // order matters: makeSession() reads the mode and the port, and local() needs the member's
    // root. A failed assertion only leaves this function, so SetUp() has to look for it.
    void start(Server server, Mode mode) {
        mode_ = mode;
        int port = 0;
        if (server == Server::Emulator) {
            if (!emulator()) {
                qk::test::ServiceEmulatorOptions options = qk::test::bobEmulatorOptions();
                // The quota is fixed when the emulator starts, so it is set here for all tests
                // that share it; the quota test expects this number of blocks.
                options.quotaBlocks = 2048;
                QK_START_PEER(emulator(), qk::test::serviceEmulatorStarter(options));
            }
            port = emulator()->port;
            memberRoot_ = emulator()->memberRoot("bob");
        } else {
            if (!apache()) QK_START_PEER(apache(), qk::test::startApache);
            port = apache()->port("HTTP_PORT");
            memberRoot_ = qk::test::bobDiskOnApache(*apache());
        }
        port_ = port;
        session_ = makeSession();
        ASSERT_NE(session_, nullptr);
        folder_ = "Documents/" + qk::test::testFolderName() + "/";
        std::error_code ignored;
        // Clears what an earlier run may have left. This form reports errors through its argument
        // and does not throw; the result is not used.
        std::filesystem::remove_all(local(folder_), ignored);
        // MKCOL makes one level only and is refused when the parent is missing, so the folder
        // above has to be there first.
        std::filesystem::create_directories(local("Documents"));  // the emulator starts with empty areas
        mkcol(folder_);
    }

    // Made through the server, so that it can keep properties of what it did not make
    // itself (Apache may run as another user than the test).
    void mkcol(const std::string& path) { ASSERT_EQ(qk::test::mkcolThroughServer(*session_, path), 0) << path; }
    // Takes the session as an argument, because one test also writes through a second session with
    // another client ID.
    void put(const ZV_ZVKovraSessionRef& session, const std::string& path, const std::string& body) {
        ASSERT_EQ(qk::test::putThroughServer(*session, path, body), 0) << path;
    }
    // The three members every test's folder starts with.
    void makeMembers() {
        // The five bytes of "hello" are the content length the attribute test expects.
        put(session_, folder_ + "a.txt", "hello");
        put(session_, folder_ + ".hidden", "h");
        mkcol(folder_ + "sub/");
    }

    // Each call gives a new session in the test's mode; asynchronous ones all report to the same
    // recorder, so finish() works for any of them.
    ZV_ZVKovraSessionRef makeSession() {
        auto session = qk::test::bobSession("127.0.0.1", port_);
        if (!session) return nullptr;
        session->_setReadTimeOut(30);
        if (mode_ == Mode::Sync)
            session->setIsSynchronous(true);
        else
            session->setDelegate(recorder_);
        return session;
    }

    // Takes a path relative to the member's area, without a leading slash, and gives its place on
    // the local disk.
    std::string local(const std::string& path) const { return memberRoot_ + "/" + path; }

    // The transaction once it has ended; asynchronously, once its delegate call came, which
    // must say what the transaction says.
    ZV_ZVTransactionRef finish(const ZV_ZVTransactionRef& t) {
        // A null transaction is handed back as it is, so the caller's own check reports it with
        // the right line.
        if (!t) return t;
        if (mode_ == Mode::Async) {
            // Runs this thread's run loop, which the delegate call needs in order to arrive;
            // merely blocking here would keep it from coming.
            qk::test::runUntil([&] { return recorder_->callFor(t).has_value(); });
            // A transaction that was aborted is noted under a third name and so fails this
            // comparison either way.
            EXPECT_EQ(*recorder_->callFor(t), t->isSuccessful() ? "transactionSuccessful" : "transactionHadError");
        }
        EXPECT_TRUE(t->isFinished());
        return t;
    }

    Mode mode_ = Mode::Sync;
    int port_ = 0;
    std::string memberRoot_;
    std::string folder_;
    // Made anew for each test and held by the fixture until the test ends, so that it is there for
    // every delegate call the test waits for.
    std::shared_ptr<CallRecorder> recorder_ = std::make_shared<CallRecorder>();
    ZV_ZVKovraSessionRef session_;
};

// --- The standard operations, on both servers -------------------------------------------

class KovraSessionPropertiesStandard : public PropertiesFixture,
                                       public ::testing::WithParamInterface<std::tuple<Server, Mode>> {
protected:
    // Static, because it runs once after the last test of the suite, when no fixture object is
    // left. Both servers go, as the parameters use both.
    static void TearDownTestSuite() {
        emulator().reset();
        apache().reset();
    }
    void SetUp() override {
        start(std::get<0>(GetParam()), std::get<1>(GetParam()));
        // An assertion or a skip inside start() returns only from start(). Without this check the
        // members would be made through a session that may be null.
        if (HasFatalFailure() || IsSkipped()) return;
        makeMembers();
    }
};

TEST_P(KovraSessionPropertiesStandard, ListingShowsHiddenNames) {
    qk::test::Watchdog watchdog(60, "listing");
    const auto t = finish(session_->listCollectionAtPath(folder_));
    ASSERT_NE(t, nullptr);
    // Throughout these tests a transaction that succeeded ends in state 3 and one that failed in
    // state 5.
    ASSERT_EQ(t->transactionState(), 3) << t->description();
    const qk::Array* members = t->result().arrayIf();
    ASSERT_NE(members, nullptr);
    std::map<std::string, bool> seen;  // name -> is a collection
    for (const auto& member : *members) {
        const qk::Dictionary* info = member.dictionaryIf();
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->stringFor(ZV_kZVURI), nullptr);
        const qk::Value* isCollection = info->find(ZV_kZVIsCollection);
        // A missing flag or one that is not a boolean counts as false, so a folder without a
        // proper flag fails the comparison below.
        seen[lastComponent(*info->stringFor(ZV_kZVURI))] = isCollection && isCollection->boolIf() &&
                                                         *isCollection->boolIf();
    }
    // Comparing the whole map also shows that the folder itself is not listed among its members,
    // as it would add one more name. The name "sub" has no slash here, since only the last path
    // component is taken.
    EXPECT_EQ(seen, (std::map<std::string, bool>{{".hidden", false}, {"a.txt", false}, {"sub", true}}));
}

TEST_P(KovraSessionPropertiesStandard, ExtendedAndBasicAttributes) {
    qk::test::Watchdog watchdog(60, "attributes");
    const auto extended = finish(session_->extendedAttributesAtPath(folder_ + "a.txt"));
    ASSERT_NE(extended, nullptr);
    ASSERT_EQ(extended->transactionState(), 3) << extended->description();
    const qk::Dictionary* infos = extended->result().dictionaryIf();
    ASSERT_NE(infos, nullptr);
    ASSERT_NE(infos->find(ZV_kZVContentLength), nullptr);
    EXPECT_EQ(infos->find(ZV_kZVContentLength)->integerIf(), 5);
    EXPECT_NE(infos->find(ZV_kZVLastModified), nullptr);
    ASSERT_NE(infos->stringFor(ZV_kZVURI), nullptr);
    EXPECT_EQ(lastComponent(*infos->stringFor(ZV_kZVURI)), "a.txt");

    const auto basic = finish(session_->basicAttributesAtPath(folder_ + "a.txt"));
    ASSERT_NE(basic, nullptr);
    ASSERT_EQ(basic->transactionState(), 3) << basic->description();
    const qk::Dictionary* two = basic->result().dictionaryIf();
    ASSERT_NE(two, nullptr);
    // The basic read gives exactly these two keys, in this order, and none of the others the
    // extended read has.
    EXPECT_EQ(two->keys(), (std::vector<std::string>{ZV_kZVLastModified, ZV_kZVContentLength}));
    EXPECT_EQ(two->get(ZV_kZVContentLength).integerIf(), 5);
    // The file is not changed between the two reads, so both have to give the same date.
    EXPECT_EQ(two->get(ZV_kZVLastModified), infos->get(ZV_kZVLastModified));

    using Operation = ZV_ZVTransactionRef (ZV_ZVKovraSession::*)(const std::optional<std::string>&);
    // Member pointers let one check run for both reads: a missing file has to fail in the same way
    // whichever is used.
    for (Operation operation : {Operation(&ZV_ZVKovraSession::extendedAttributesAtPath),
                                Operation(&ZV_ZVKovraSession::basicAttributesAtPath)}) {
        const auto missing = finish(((*session_).*operation)(folder_ + "missing.txt"));
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->transactionState(), 5);
        EXPECT_EQ(missing->httpStatusCode(), 404);
        EXPECT_EQ(missing->errorType(), 104);
    }
}

TEST_P(KovraSessionPropertiesStandard, Existence) {
    qk::test::Watchdog watchdog(60, "existence");
    // The empty path asks for the test folder itself. The last one lacks its parent folders too
    // and still has to give a plain 404.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a.txt", true}, {".hidden", true}, {"sub/", true}, {"", true}, {"missing.txt", false}, {"no/such/dir/", false}};
    for (const auto& [path, exists] : cases) {
        SCOPED_TRACE(path);
        const auto t = finish(session_->doesResourceExistAtPath(folder_ + path));
        ASSERT_NE(t, nullptr);
        if (exists) {
            EXPECT_EQ(t->transactionState(), 3) << t->description();
            EXPECT_EQ(t->result(), qk::Value(true));
        } else {
            EXPECT_EQ(t->transactionState(), 5);
            EXPECT_EQ(t->httpStatusCode(), 404);
            EXPECT_EQ(t->errorType(), 104);
            // A resource that is not there gives a failed transaction with a null result, not a
            // success with false, so a caller has to look at the state and the status.
            EXPECT_TRUE(t->result().isNull());
        }
        // The synchronous test, whatever the session's mode.
        EXPECT_EQ(session_->resourceExistsAtPath(folder_ + path), exists);
    }
}

TEST_P(KovraSessionPropertiesStandard, RawPropFindAndPropPatch) {
    qk::test::Watchdog watchdog(60, "PROPFIND and PROPPATCH");
    const std::string file = folder_ + "a.txt";
    // Setting takes the short name and the namespace apart, while the reads below ask for the two
    // joined into one name.
    const auto patch = finish(session_->_issuePropPatchAtPath(file, qk::Dictionary{{"flavour", "mint"}}, kDeadNamespace));
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->transactionState(), 3) << patch->description();

    const std::string flavour = std::string(kDeadNamespace) + "flavour";
    // Depth "0" asks for the file alone, so the answer, keyed by path, has exactly one entry.
    const auto read = finish(session_->_issuePropFindAtPath(file, "0", qk::Array{flavour}));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->transactionState(), 3) << read->description();
    const qk::Dictionary* byPath = read->result().dictionaryIf();
    ASSERT_NE(byPath, nullptr);
    ASSERT_EQ(byPath->size(), 1u);
    const qk::Dictionary* properties = byPath->begin()->second.dictionaryIf();
    ASSERT_NE(properties, nullptr);
    // Only the last component is compared, as the path in the answer also holds the server's
    // prefix and the folders above.
    EXPECT_EQ(lastComponent(byPath->begin()->first), "a.txt");
    ASSERT_NE(properties->stringFor(flavour), nullptr) << properties->description();
    EXPECT_EQ(*properties->stringFor(flavour), "mint");

    // The members with the property, in an array, without the collection itself.
    const auto members = finish(session_->_listCollectionAtPath(folder_, qk::Array{flavour}));
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->transactionState(), 3) << members->description();
    const qk::Array* list = members->result().arrayIf();
    ASSERT_NE(list, nullptr);
    std::set<std::string> names;
    for (const auto& member : *list) {
        const qk::Dictionary* info = member.dictionaryIf();
        ASSERT_NE(info, nullptr);
        // A member without a path becomes an empty name, which the comparison of the whole set
        // then reports.
        const std::string name = lastComponent(info->get(ZV_kZVURI).stringIf() ? *info->get(ZV_kZVURI).stringIf() : "");
        names.insert(name);
        // Only this file was given the property; the others have to be listed even without it.
        if (name == "a.txt") {
            EXPECT_EQ(info->get(flavour), qk::Value("mint"));
        }
    }
    // Unlike the PROPFIND above, the listing leaves out the folder it was asked for, so the set
    // has the three members only.
    EXPECT_EQ(names, (std::set<std::string>{".hidden", "a.txt", "sub"}));

    // A protected property cannot be set.
    const auto refused = finish(session_->_issuePropPatchAtPath(file, qk::Dictionary{{"getetag", "\"x\""}}));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->transactionState(), 5) << refused->description();
    EXPECT_NE(refused->errorType(), -1);
}

// Two servers times two modes give four runs of each test above.
INSTANTIATE_TEST_SUITE_P(Servers, KovraSessionPropertiesStandard,
                         ::testing::Combine(::testing::Values(Server::Emulator, Server::Apache),
                                            ::testing::Values(Mode::Sync, Mode::Async)),
                         [](const auto& info) {
                             // Builds names such as EmulatorSync or ApacheAsync. The test library
                             // wants them unique and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param) == Server::Emulator ? "Emulator" : "Apache") +
                                    (std::get<1>(info.param) == Mode::Sync ? "Sync" : "Async");
                         });

TEST(KovraSessionPropertiesExistence, ClosedPortIsNo) {
    qk::test::Watchdog watchdog(60, "closed port");
    auto session = qk::test::bobSession("127.0.0.1", qk::test::closedLoopbackPort(), "");  // no prefix
    ASSERT_NE(session, nullptr);
    // A connection that cannot be made has to come back as a plain no, the same answer as for a
    // missing file.
    EXPECT_FALSE(session->resourceExistsAtPath("anything"));
    EXPECT_FALSE(session->resourceExistsAtPath("../escape"));  // refused, nothing sent
}

// --- The service's own reads, on the emulator -------------------------------------------

class KovraSessionPropertiesEmulator : public PropertiesFixture, public ::testing::WithParamInterface<Mode> {
protected:
    // This suite only ever starts the emulator, so only that one is stopped.
    static void TearDownTestSuite() { emulator().reset(); }
    // Unlike the suite above, the folder starts empty here; each test makes the files it needs.
    void SetUp() override { start(Server::Emulator, GetParam()); }

    // The constant begins with a slash and local() adds one of its own, so the first character is
    // dropped.
    std::string aliasFile() const { return local(std::string(ZV_kZVEmailAliasesPath).substr(1)); }
};

TEST_P(KovraSessionPropertiesEmulator, QuotaInBytes) {
    qk::test::Watchdog watchdog(60, "quota");
    // Sizes that are not multiples of 512, to show the rounding: 1000 bytes take 2 blocks and 3000
    // take 6.
    writeFile(local(folder_ + "q1.bin"), std::string(1000, 'x'));
    writeFile(local(folder_ + "q2.bin"), std::string(3000, 'y'));
    // What the member's files take, in 512-byte blocks each rounded up.
    int64_t blocks = 0;
    // Walks the member's whole area, not just this folder, because the usage is reported for the
    // whole area and other tests may have left files there. Adding 511 before the division rounds
    // up: (1000 + 511) / 512 is 2.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(memberRoot_))
        if (entry.is_regular_file()) blocks += static_cast<int64_t>((entry.file_size() + 511) / 512);
    // Makes sure the count found at least the two files written above; otherwise the comparison
    // below could hold for an empty area.
    ASSERT_GE(blocks, 2 + 6);

    const auto t = finish(session_->quotaAttributes());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->transactionState(), 3) << t->description();
    const qk::Dictionary* quota = t->result().dictionaryIf();
    ASSERT_NE(quota, nullptr);
    // The quota comes in blocks and is reported in bytes: 2048 times 512 is 1,048,576.
    EXPECT_EQ(quota->get(ZV_kZVKovraQuotaInBytes).integerIf(), 2048 * 512);
    // The used space is the rounded one: the two files count as 4096 bytes, not as the 4000 they
    // hold.
    EXPECT_EQ(quota->get(ZV_kZVKovraSpaceUsedInBytes).integerIf(), blocks * 512);
}

TEST_P(KovraSessionPropertiesEmulator, VersionRecords) {
    qk::test::Watchdog watchdog(60, "version records");
    // Written past the server, so no client is on record for it, unlike the two files that are put
    // through sessions.
    writeFile(local(folder_ + "a.txt"), "on disk");
    mkcol(folder_ + "sub/");
    put(session_, folder_ + "mine.txt", "mine");
    auto other = makeSession();
    ASSERT_NE(other, nullptr);
    // Both sessions sign in as the same member, so the client ID is what tells their writes apart.
    // It has to be set before the put.
    other->_setClientID(std::string("another-client"));
    put(other, folder_ + "theirs.txt", "theirs");

    // Empty qualifiers name no known version, so the records come back in full.
    const auto t = finish(session_->versionInfoForResourceAtPath(folder_, qk::Dictionary{}));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->transactionState(), 3) << t->description();
    const qk::Array* records = t->result().arrayIf();
    ASSERT_NE(records, nullptr);
    std::map<std::string, bool> byName;  // last component (trailing "/" kept) -> caller last modifier
    qk::Dictionary folderRecord;
    for (const auto& item : *records) {
        const qk::Dictionary* record = item.dictionaryIf();
        ASSERT_NE(record, nullptr);
        // The records must not pass on the client ID, only the answer whether the caller was the
        // last to modify the item.
        EXPECT_EQ(record->find(ZV_kZVClientId), nullptr);
        const std::string* location = record->stringFor(ZV_kZVLocation);
        ASSERT_NE(location, nullptr);
        // Compared as a value, so a missing flag counts as not being a collection.
        const bool collection = record->get(ZV_kZVIsCollection) == qk::Value(true);
        if (collection) {
            EXPECT_EQ(location->back(), '/') << *location;
        }
        const qk::Value* mine = record->find(ZV_kZVIsCallerLastModifier);
        ASSERT_NE(mine, nullptr);
        ASSERT_TRUE(mine->boolIf());
        // Taking the last component drops the slash of a folder, so it is put back, which gives
        // the key "sub/".
        byName[lastComponent(*location) + (collection ? "/" : "")] = *mine->boolIf();
        // Picks out the record of the folder itself by the end of its location. The slash is added
        // first, so that the comparison holds whether or not the location ends with one.
        if (ZV__ensureTrailingSlash(*location).ends_with("/" + folder_)) folderRecord = *record;
    }
    EXPECT_EQ(byName["mine.txt"], true);
    EXPECT_EQ(byName["theirs.txt"], false);
    EXPECT_EQ(byName["a.txt"], false);  // never written through a session
    EXPECT_TRUE(byName.count("sub/"));

    // With the folder's versions as qualifiers: nothing changed, a success without records.
    ASSERT_NE(folderRecord.find(ZV_kZVGuid), nullptr);
    // Three values together say which state the caller knows: the folder's GUID and its two
    // versions, all taken from the record just read.
    const qk::Dictionary qualifiers{{ZV_kZVGuid, folderRecord.get(ZV_kZVGuid)},
                                    {ZV_kZVContentVersion, folderRecord.get(ZV_kZVContentVersion)},
                                    {ZV_kZVPropertiesVersion, folderRecord.get(ZV_kZVPropertiesVersion)}};
    const auto unchanged = finish(session_->versionInfoForResourceAtPath(folder_, qualifiers));
    ASSERT_NE(unchanged, nullptr);
    EXPECT_EQ(unchanged->httpStatusCode(), 304);
    EXPECT_EQ(unchanged->transactionState(), 3) << unchanged->description();
    // The result is null and not an empty array, so a caller can tell "nothing has changed" from
    // "there are no records".
    EXPECT_TRUE(unchanged->result().isNull());
}

TEST_P(KovraSessionPropertiesEmulator, EmailAliases) {
    qk::test::Watchdog watchdog(60, "e-mail aliases");
    // The emulator and its disk live on between the two modes, so a file left by an earlier run
    // has to go first. A file that is not there is no error.
    std::filesystem::remove(aliasFile());
    {
        const auto none = finish(session_->_getEmailAliasesIfModifiedSince(std::nullopt));
        ASSERT_NE(none, nullptr);
        // A missing alias file is no failure: a member who has none gets a success with an empty
        // array, in spite of the 404.
        EXPECT_EQ(none->httpStatusCode(), 404);
        EXPECT_EQ(none->transactionState(), 3) << none->description();
        EXPECT_EQ(none->result(), qk::Value(qk::Array()));
    }
    // One alias in use, one deleted and one deactivated, so the result below has to hold two
    // records, in the file's order.
    writeFile(aliasFile(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DisposableEmails>\n"
              "  <DisposableEmail><email>shop@example.org</email><name>Shop</name><color>#ff0000</color>"
              "<deletionDateLong>0</deletionDateLong><deactivationDateLong>0</deactivationDateLong></DisposableEmail>\n"
              "  <DisposableEmail><email>old@example.org</email><deletionDateLong>1300000000000</deletionDateLong>"
              "</DisposableEmail>\n"
              "  <DisposableEmail><alias>news</alias><deactivationDateLong>1300000000000</deactivationDateLong>"
              "</DisposableEmail>\n</DisposableEmails>\n");
    const auto read = finish(session_->_getEmailAliasesIfModifiedSince(std::nullopt));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->transactionState(), 3) << read->description();
    // The second record has no name and no color in the file, so those keys are missing
    // altogether. Its bare alias gets the service's domain.
    const qk::Array want{
        qk::Dictionary{{ZV_kZVEmailAddress, "shop@example.org"}, {ZV_kZVIsActive, true}, {ZV_kZVFullName, "Shop"},
                       {ZV_kZVColor, "#ff0000"}},
        qk::Dictionary{{ZV_kZVEmailAddress, std::string("news@") + ZV_kZVServiceMailDomain}, {ZV_kZVIsActive, false}}};
    EXPECT_EQ(read->result(), qk::Value(want)) << read->result().description();

    // Not modified since a day from now: a success without records.
    const auto later = qk::Date::now().addingSeconds(86400);
    const auto unchanged = finish(session_->_getEmailAliasesIfModifiedSince(later));
    ASSERT_NE(unchanged, nullptr);
    EXPECT_EQ(unchanged->httpStatusCode(), 304);
    EXPECT_EQ(unchanged->transactionState(), 3) << unchanged->description();
    // Null once more, unlike the empty array for a missing file: the caller should keep the
    // aliases it already has.
    EXPECT_TRUE(unchanged->result().isNull());

    // A file that is not an alias document fails; so does an empty one.
    for (const char* contents : {"not XML <at all", "<?xml version=\"1.0\"?><plist><dict/></plist>", ""}) {
        SCOPED_TRACE(contents);
        writeFile(aliasFile(), contents);
        const auto bad = finish(session_->_getEmailAliasesIfModifiedSince(std::nullopt));
        ASSERT_NE(bad, nullptr);
        // The request itself went well, so the failure comes from reading the contents. A caller
        // who looks only at the HTTP status would miss it.
        EXPECT_EQ(bad->httpStatusCode(), 200);
        EXPECT_EQ(bad->transactionState(), 5) << bad->description();
        EXPECT_EQ(bad->errorType(), 100);
        ASSERT_NE(bad->_error(), nullptr);
        // Only a part of the message is checked, enough to see that it speaks of the alias file
        // and is not a general error.
        EXPECT_NE(bad->_error()->localizedDescription().find("alias"), std::string::npos);
    }
    // Leaves no broken file behind for the tests that run after this one on the same emulator.
    std::filesystem::remove(aliasFile());
}

// Each test above runs once in each mode, on the one emulator they share.
INSTANTIATE_TEST_SUITE_P(Modes, KovraSessionPropertiesEmulator, ::testing::Values(Mode::Sync, Mode::Async),
                         qk::test::modeName);

}  // namespace
