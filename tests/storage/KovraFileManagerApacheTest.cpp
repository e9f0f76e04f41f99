// The file-manager view's standard paths against Apache's member areas (bob's disk under
// /members/bob/), once on a synchronous and once on an asynchronous session: uploads and
// downloads of files and trees, COPY and MOVE that never replace, and an upload whose existence
// test fails (a 503 area) or finds the destination: only that test is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/ZVKovraSession.h"
#include "support/ApacheAccessLog.h"
#include "support/StorageSessions.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

class KovraFileManagerApache : public OnSharedApache<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        if (!apache()) QK_START_PEER(apache(), startApache);
        session_ = sessionWithPrefix("members");
        ASSERT_NE(session_, nullptr);
        folder_ = "Documents/" + testFolderName();
        ASSERT_TRUE(session_->createDirectoryAtPath(folder_, std::nullopt));
        ASSERT_FALSE(local_.path.empty());
    }

    ZV_ZVKovraSessionRef sessionWithPrefix(const std::string& prefix) {
        auto session = bobSessionOnApache(*apache(), prefix, std::string("bob"));
        if (session) session->setIsSynchronous(GetParam());
        return session;
    }
    std::string remote(const std::string& path) const { return folder_ + "/" + path; }
    std::string remoteDisk(const std::string& path) const {
        return bobDiskOnApache(*apache()) + "/" + remote(path);
    }
    std::string local(const std::string& path) const { return local_.path + "/" + path; }

    ZV_ZVKovraSessionRef session_;
    std::string folder_;
    TempFolder local_{"qk-fm-apache"};
};

TEST_P(KovraFileManagerApache, StandardPathsBothWays) {
    Watchdog watchdog(120, "file manager against Apache");
    const std::map<std::string, std::string> tree{
        {"a.txt", "alpha"}, {"empty", "/"}, {"sub dir", "/"}, {"sub dir/\xc3\xa9 100%.txt", "e"}};
    makeTree(local("src"), tree);
    for (const bool move : {false, true}) {
        const std::string tag = move ? "move-" : "copy-";
        auto run = [&](const std::string& from, const std::string& to) {
            return move ? session_->movePath(from, to, nullptr) : session_->copyPath(from, to, nullptr);
        };
        ASSERT_TRUE(run(local("src"), remote(tag + "tree"))) << tag;
        EXPECT_EQ(treeOf(remoteDisk(tag + "tree")), tree) << tag;
        ASSERT_TRUE(run(remote(tag + "tree"), local(tag + "back"))) << tag;
        EXPECT_EQ(treeOf(local(tag + "back")), tree) << tag;
        ASSERT_TRUE(run(remote(tag + "tree/a.txt"), local(tag + "a.txt"))) << tag;
        EXPECT_EQ(readFile(local(tag + "a.txt")), "alpha") << tag;

        // Remote to remote: refused onto an existing destination ("Overwrite: F"), else done.
        ASSERT_TRUE(session_->createFileAtPath(remote(tag + "taken.txt"),
                                               std::make_shared<qk::Data>(qk::Data::fromString("taken")),
                                               std::nullopt));
        EXPECT_FALSE(run(remote(tag + "tree/a.txt"), remote(tag + "taken.txt"))) << tag;
        EXPECT_EQ(readFile(remoteDisk(tag + "taken.txt")), "taken") << tag;
        EXPECT_TRUE(run(remote(tag + "tree/a.txt"), remote(tag + "moved.txt"))) << tag;
        EXPECT_EQ(readFile(remoteDisk(tag + "moved.txt")), "alpha") << tag;
        EXPECT_EQ(std::filesystem::exists(remoteDisk(tag + "tree/a.txt")), !move) << tag;
    }
    auto entries = folderEntries(local_.path);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"copy-a.txt", "copy-back", "move-a.txt", "move-back", "src"}));
}

TEST_P(KovraFileManagerApache, UploadSendsNothingButTheExistenceTestWhenItCannotWrite) {
    Watchdog watchdog(60, "upload that stops after its existence test");
    std::filesystem::create_directories(local("src/d"));
    writeFile(local("src/d/f.txt"), "f");
    ASSERT_TRUE(session_->createDirectoryAtPath(remote("there"), std::nullopt));
    // The destination exists; the area answers 503 to everything.
    struct Case {
        const char* what;
        ZV_ZVKovraSessionRef session;
        std::string to;
    };
    for (const Case& c : {Case{"exists", session_, remote("there")},
                          Case{"503", sessionWithPrefix("members-503"), remote("new")}}) {
        ASSERT_NE(c.session, nullptr);
        // Let the credential check run first, so that only the upload's requests are counted.
        (void)c.session->_validateSessionCredentials();
        ApacheAccessLog log(*apache());
        log.markStart();
        EXPECT_FALSE(c.session->_uploadPath(local("src"), c.to)) << c.what;
        // A second existence test after it: once its line is in, the upload's lines are too.
        (void)c.session->fileExistsAtPath(c.to);
        EXPECT_EQ(log.awaitCount("\"PROPFIND ", 2, std::chrono::seconds(10)), 2) << c.what;
        for (const char* method : {"\"MKCOL ", "\"PUT ", "\"DELETE "})
            EXPECT_EQ(log.countSinceStart(method), 0) << c.what << " " << method;
    }
    EXPECT_TRUE(std::filesystem::is_directory(remoteDisk("there")));
}

INSTANTIATE_TEST_SUITE_P(Modes, KovraFileManagerApache, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sync" : "Async"; });

}  // namespace
