// The file-manager view against the service emulator, each test once on a synchronous and once
// on an asynchronous session (the calls block and answer either way): the copy and move
// decision table, trees both ways, uploads that must not write or must clean up, and downloads
// from listings that name their members in hostile ways.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "support/ServiceEmulator.h"
#include "support/StorageSessions.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// A nested tree with an empty folder, non-ASCII names, blanks and "%".
const std::map<std::string, std::string>& sampleTree() {
    static const std::map<std::string, std::string> tree{
        {"a.txt", "alpha"},
        {"empty", "/"},
        {"sub dir", "/"},
        {"sub dir/\xc3\xbc-\xc3\xa9t\xc3\xa9.txt", "umlaut"},
        {"sub dir/100% sure.txt", "percent"},
        {"sub dir/deeper", "/"},
        {"sub dir/deeper/z", "zed"},
    };
    return tree;
}

ZV_ZVKovraSessionRef sessionOn(const ServiceEmulator& emu, bool synchronous, const std::string& password = "bobpass",
                               int port = 0) {
    auto session = bobSession(emu.host, port ? port : emu.port, "members", std::nullopt, password);
    if (session) session->setIsSynchronous(synchronous);
    return session;
}

// Requests the emulator logged since a mark, and those of one method among them.
struct LogMark {
    const ServiceEmulator& emu;
    size_t start = emu.requestLog().size();
    std::vector<std::string> since() const {
        auto all = emu.requestLog();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())), all.end()};
    }
    int count(const std::string& method) const {
        int n = 0;
        for (const auto& line : since())
            if (line.rfind(method + " ", 0) == 0) ++n;
        return n;
    }
};

class KovraFileManagerEmulator : public OnSharedEmulator<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        if (!emulator()) QK_START_PEER(emulator(), serviceEmulatorStarter(bobEmulatorOptions()));
        session_ = sessionOn(*emulator(), GetParam());
        ASSERT_NE(session_, nullptr);
        folder_ = testFolderName() + "/";
        std::filesystem::create_directories(remoteDisk(""));
        ASSERT_FALSE(local_.path.empty());
    }

    // Where the emulator keeps a remote path of this test.
    std::string remoteDisk(const std::string& path) const {
        return emulator()->memberRoot("bob") + "/" + folder_ + path;
    }
    std::string remote(const std::string& path) const { return folder_ + path; }
    std::string local(const std::string& path) const { return local_.path + "/" + path; }

    ZV_ZVKovraSessionRef session_;
    std::string folder_;
    TempFolder local_{"qk-fm-local"};
};

TEST_P(KovraFileManagerEmulator, CopyAndMoveDecisionTable) {
    Watchdog watchdog(120, "copy and move decision table");
    for (const bool move : {false, true}) {
        const std::string tag = move ? "move-" : "copy-";
        auto run = [&](const std::string& from, const std::string& to) {
            return move ? session_->movePath(from, to, nullptr) : session_->copyPath(from, to, nullptr);
        };
        // local -> remote: an upload (the source stays: a move across sides transfers only).
        writeFile(local(tag + "up.txt"), "up");
        EXPECT_TRUE(run(local(tag + "up.txt"), remote(tag + "up.txt"))) << tag;
        EXPECT_EQ(readFile(remoteDisk(tag + "up.txt")), "up") << tag;
        EXPECT_EQ(readFile(local(tag + "up.txt")), "up") << tag;

        // remote -> local: a download.
        writeFile(remoteDisk(tag + "down.txt"), "down");
        EXPECT_TRUE(run(remote(tag + "down.txt"), local(tag + "down.txt"))) << tag;
        EXPECT_EQ(readFile(local(tag + "down.txt")), "down") << tag;

        // remote -> remote: COPY or MOVE that never replaces.
        writeFile(remoteDisk(tag + "r1.txt"), "one");
        writeFile(remoteDisk(tag + "taken.txt"), "taken");
        LogMark mark{*emulator()};
        EXPECT_FALSE(run(remote(tag + "r1.txt"), remote(tag + "taken.txt"))) << tag;
        EXPECT_EQ(readFile(remoteDisk(tag + "taken.txt")), "taken") << tag;
        EXPECT_EQ(mark.count(move ? "MOVE" : "COPY"), 1) << tag;
        EXPECT_TRUE(run(remote(tag + "r1.txt"), remote(tag + "r2.txt"))) << tag;
        EXPECT_EQ(readFile(remoteDisk(tag + "r2.txt")), "one") << tag;
        EXPECT_EQ(std::filesystem::exists(remoteDisk(tag + "r1.txt")), !move) << tag;

        // local -> local: the local file system's copy or move, never replacing.
        writeFile(local(tag + "l1.txt"), "local");
        writeFile(local(tag + "ltaken.txt"), "mine");
        EXPECT_FALSE(run(local(tag + "l1.txt"), local(tag + "ltaken.txt"))) << tag;
        EXPECT_EQ(readFile(local(tag + "ltaken.txt")), "mine") << tag;
        EXPECT_TRUE(run(local(tag + "l1.txt"), local(tag + "l2.txt"))) << tag;
        EXPECT_EQ(readFile(local(tag + "l2.txt")), "local") << tag;
        EXPECT_EQ(std::filesystem::exists(local(tag + "l1.txt")), !move) << tag;

        // Existing destinations on either side are refused.
        EXPECT_FALSE(run(local(tag + "up.txt"), remote(tag + "up.txt"))) << tag;
        EXPECT_FALSE(run(remote(tag + "down.txt"), local(tag + "down.txt"))) << tag;
    }
}

TEST_P(KovraFileManagerEmulator, TreeGoesUpAndComesBackWhole) {
    Watchdog watchdog(120, "tree up and down");
    makeTree(local("src"), sampleTree());
    // A link in the tree is skipped, not followed (it would lead out of the tree).
    ASSERT_EQ(symlink("/etc", local("src/sub dir/etc-link").c_str()), 0);
    ASSERT_TRUE(session_->_uploadPath(local("src"), remote("tree")));
    EXPECT_EQ(treeOf(remoteDisk("tree")), sampleTree());

    ASSERT_TRUE(session_->_downloadPath(remote("tree"), local("back")));
    EXPECT_EQ(treeOf(local("back")), sampleTree());
    // Only the two trees are left: no temporary folder.
    auto entries = folderEntries(local_.path);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"back", "src"}));

    // A single file each way, and the plain calls on the uploaded tree.
    ASSERT_TRUE(session_->_downloadPath(remote("tree/a.txt"), local("a-back.txt")));
    EXPECT_EQ(readFile(local("a-back.txt")), "alpha");
    bool isDirectory = false;
    EXPECT_TRUE(session_->fileExistsAtPath(remote("tree/empty"), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_TRUE(session_->fileExistsAtPath(remote("tree/a.txt"), &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_FALSE(session_->fileExistsAtPath(remote("tree/nothing"), &isDirectory));
    EXPECT_TRUE(session_->fileExistsAtPath(remote("tree/a.txt")));
    auto names = session_->directoryContentsAtPath(remote("tree"));
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "empty", "sub dir"}));
    const auto details = session_->_detailedContentsAtPath(remote("tree"));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->size(), 3u);
}

TEST_P(KovraFileManagerEmulator, PlainCallsAnswerPlainValues) {
    Watchdog watchdog(60, "plain calls");
    ASSERT_TRUE(session_->createDirectoryAtPath(remote("empty"), std::nullopt));
    EXPECT_EQ(session_->directoryContentsAtPath(remote("empty")), std::nullopt);
    EXPECT_EQ(session_->contentsAtPath(remote("missing.txt")), nullptr);
    auto body = std::make_shared<qk::Data>(qk::Data::fromString("made"));
    ASSERT_TRUE(session_->createFileAtPath(remote("empty/made.txt"), body, std::nullopt));
    const auto back = session_->contentsAtPath(remote("empty/made.txt"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toString(), "made");
    EXPECT_TRUE(session_->removeFileAtPath(remote("empty/made.txt"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(remoteDisk("empty/made.txt")));
    EXPECT_FALSE(session_->removeFileAtPath(remote("empty/made.txt"), nullptr));
    // A download into a local file that is there already leaves it alone.
    writeFile(remoteDisk("r.txt"), "remote");
    writeFile(local("mine.txt"), "mine");
    EXPECT_FALSE(session_->_downloadFile(remote("r.txt"), local("mine.txt")));
    EXPECT_EQ(readFile(local("mine.txt")), "mine");
}

TEST_P(KovraFileManagerEmulator, UploadToAnExistingDestinationSendsOnlyTheExistenceTest) {
    Watchdog watchdog(60, "upload onto an existing destination");
    makeTree(local("src"), sampleTree());
    writeFile(local("one.txt"), "new");
    std::filesystem::create_directories(remoteDisk("dir"));
    writeFile(remoteDisk("file.txt"), "old");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"src", "dir"}, {"one.txt", "file.txt"},
                                   {"src", "file.txt"}, {"one.txt", "dir"}}) {
        LogMark mark{*emulator()};
        EXPECT_FALSE(session_->_uploadPath(local(from), remote(to))) << from << " -> " << to;
        EXPECT_EQ(mark.count("PROPFIND"), 1) << from << " -> " << to;
        for (const char* method : {"MKCOL", "PUT", "DELETE"}) EXPECT_EQ(mark.count(method), 0) << method;
    }
    EXPECT_EQ(readFile(remoteDisk("file.txt")), "old");
    EXPECT_TRUE(std::filesystem::is_directory(remoteDisk("dir")));
}

TEST_P(KovraFileManagerEmulator, FailedExistenceTestStopsTheUploadAndDeletesNothing) {
    Watchdog watchdog(60, "failed existence test");
    makeTree(local("src"), sampleTree());
    writeFile(local("one.txt"), "new");
    writeFile(remoteDisk("there.txt"), "there");
    // A port nobody listens on: bind one, then let it go.
    int closedPort = 0;
    {
        std::unique_ptr<ServiceEmulator> gone;
        QK_START_PEER(gone, serviceEmulatorStarter(bobEmulatorOptions()));
        closedPort = gone->port;
    }
    struct Case {
        const char* what;
        std::string password;
        int port;
    };
    for (const Case& c : {Case{"401", "wrong", 0}, Case{"closed port", "bobpass", closedPort}}) {
        auto session = sessionOn(*emulator(), GetParam(), c.password, c.port);
        ASSERT_NE(session, nullptr);
        for (const std::string& to : {std::string("there.txt"), std::string("new-dir"), std::string("new.txt")}) {
            LogMark mark{*emulator()};
            EXPECT_FALSE(session->_uploadPath(local(to == "new-dir" ? "src" : "one.txt"), remote(to)))
                << c.what << " " << to;
            for (const char* method : {"MKCOL", "PUT", "DELETE"})
                EXPECT_EQ(mark.count(method), 0) << c.what << " " << to << " " << method;
        }
        EXPECT_EQ(readFile(remoteDisk("there.txt")), "there") << c.what;
        EXPECT_FALSE(std::filesystem::exists(remoteDisk("new-dir"))) << c.what;
    }
}

TEST_P(KovraFileManagerEmulator, FailedTreeUploadRemovesTheCollectionItMade) {
    Watchdog watchdog(60, "failed tree upload");
    // The second file does not fit the quota (4 blocks of 512 bytes): its PUT fails.
    auto options = bobEmulatorOptions();
    options.quotaBlocks = 4;
    std::unique_ptr<ServiceEmulator> small;
    QK_START_PEER(small, serviceEmulatorStarter(options));
    auto session = sessionOn(*small, GetParam());
    ASSERT_NE(session, nullptr);
    makeTree(local("src"), {{"a.txt", "small"}, {"b.txt", std::string(4096, 'b')}, {"c.txt", "never"}});
    ASSERT_FALSE(session->_uploadPath(local("src"), "quota-tree"));
    EXPECT_FALSE(std::filesystem::exists(small->memberRoot("bob") + "/quota-tree"));

    // A second file that cannot be read (only for a user that permissions bind).
    if (geteuid() != 0) {
        makeTree(local("locked"), {{"a.txt", "a"}, {"b.txt", "b"}});
        ASSERT_EQ(chmod(local("locked/b.txt").c_str(), 0), 0);
        EXPECT_FALSE(session_->_uploadPath(local("locked"), remote("locked")));
        EXPECT_FALSE(std::filesystem::exists(remoteDisk("locked")));
        chmod(local("locked/b.txt").c_str(), 0600);
    }
}

TEST_P(KovraFileManagerEmulator, DownloadUsesHrefNamesNotDisplayNames) {
    Watchdog watchdog(60, "hostile display names");
    auto options = bobEmulatorOptions();
    options.hostileNames = "display";
    std::unique_ptr<ServiceEmulator> hostile;
    QK_START_PEER(hostile, serviceEmulatorStarter(options));
    auto session = sessionOn(*hostile, GetParam());
    ASSERT_NE(session, nullptr);
    const std::map<std::string, std::string> tree{{"one.txt", "1"}, {"two", "/"}, {"two/three.txt", "3"},
                                                  {"four.txt", "4"}, {"five.txt", "5"}};
    makeTree(hostile->memberRoot("bob") + "/h", tree);
    // The listing really does serve hostile names.
    const auto names = session->directoryContentsAtPath("h");
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "../escape"), names->end());

    // Without its local parent the destination has nowhere to go.
    EXPECT_FALSE(session->_downloadPath("h", local("dest/h")));
    std::filesystem::create_directories(local("dest"));
    ASSERT_TRUE(session->_downloadPath("h", local("dest/h")));
    EXPECT_EQ(treeOf(local("dest/h")), tree);
    EXPECT_EQ(folderEntries(local("dest")), std::vector<std::string>{"h"});
    auto top = folderEntries(local_.path);
    EXPECT_EQ(top, std::vector<std::string>{"dest"});
}

TEST_P(KovraFileManagerEmulator, HostileHrefsFailTheDownloadAndLeaveNothing) {
    Watchdog watchdog(60, "hostile hrefs");
    auto options = bobEmulatorOptions();
    options.hostileNames = "hrefs";
    std::unique_ptr<ServiceEmulator> hostile;
    QK_START_PEER(hostile, serviceEmulatorStarter(options));
    auto session = sessionOn(*hostile, GetParam());
    ASSERT_NE(session, nullptr);
    // The same kind of collection without a hostile member comes down whole.
    makeTree(hostile->memberRoot("bob") + "/control", {{"a-fine.txt", "fine"}, {"fine", "x"}});
    ASSERT_TRUE(session->_downloadPath("control", local("control")));
    EXPECT_EQ(readFile(local("control/fine")), "x");
    removeFolder(local("control"));
    for (const char* name : {"dotdot", "dot", "slash", "empty"}) {
        const std::string collection = std::string("c-") + name;
        // A harmless member first, so that something was written before the hostile one.
        makeTree(hostile->memberRoot("bob") + "/" + collection, {{"a-fine.txt", "fine"}, {name, "x"}});
        EXPECT_FALSE(session->_downloadPath(collection, local(collection))) << name;
        EXPECT_FALSE(std::filesystem::exists(local(collection))) << name;
        EXPECT_TRUE(folderEntries(local_.path).empty()) << name;
        // Below a collection too: the whole download fails.
        makeTree(hostile->memberRoot("bob") + "/deep-" + name, {{"sub", "/"}, {std::string("sub/") + name, "x"}});
        EXPECT_FALSE(session->_downloadPath(std::string("deep-") + name, local("deep"))) << name;
        EXPECT_TRUE(folderEntries(local_.path).empty()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(local_.path).parent_path() / "a-fine.txt"));
}

INSTANTIATE_TEST_SUITE_P(Modes, KovraFileManagerEmulator, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sync" : "Async"; });

}  // namespace
