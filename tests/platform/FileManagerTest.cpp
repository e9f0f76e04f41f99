// The local file-system layer of the file-manager view: trees enumerated, copied, moved and
// removed without following links or replacing anything, and private temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "support/TempFiles.h"

namespace {

using qk::FileKind;
using qk::test::readFile;
using qk::test::TempFolder;
using qk::test::writeFile;

// root/a.txt, root/d/, root/d/b.txt, root/d/e/ (empty), root/link -> outside (a folder).
void makeTree(const std::string& root, const std::string& outside) {
    // A failed ASSERT here leaves this helper but not the test that called it, which then goes on
    // with a partial tree. Parents are made before what they hold.
    ASSERT_EQ(qk::createDirectory(root), 0);
    writeFile(root + "/a.txt", "alpha");
    ASSERT_EQ(qk::createDirectory(root + "/d"), 0);
    writeFile(root + "/d/b.txt", "beta");
    ASSERT_EQ(qk::createDirectory(root + "/d/e"), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
}

// Follows two kinds of link that must be listed but not entered: one to a folder beside the tree,
// and one that leads back up into it.
TEST(FileManager, EnumerationListsParentsFirstAndNeverEntersLinks) {
    TempFolder temp("qk-fm");
    const std::string outside = temp.path + "/outside";
    ASSERT_EQ(qk::createDirectory(outside), 0);
    writeFile(outside + "/secret.txt", "x");
    // A link back to the tree's root would loop if it were followed.
    makeTree(temp.path + "/root", outside);
    // A relative target is resolved from the folder holding the link, here root/d, so \"..\" is
    // the root itself.
    ASSERT_EQ(symlink("..", (temp.path + "/root/d/up").c_str()), 0);

    const auto entries = qk::enumerateTree(temp.path + "/root");
    ASSERT_TRUE(entries);
    std::vector<std::pair<std::string, FileKind>> got;
    for (const auto& e : *entries) got.emplace_back(e.relativePath, e.kind);
    // The vectors compare in order, so this fixes the sequence too: names sorted within a folder,
    // and a folder directly before its contents. An entered link would add link/secret.txt, or
    // paths below d/up.
    const std::vector<std::pair<std::string, FileKind>> want{
        {"a.txt", FileKind::Regular},   {"d", FileKind::Directory},         {"d/b.txt", FileKind::Regular},
        {"d/e", FileKind::Directory},   {"d/up", FileKind::SymbolicLink},   {"link", FileKind::SymbolicLink}};
    EXPECT_EQ(got, want);
    // A regular file is no tree to list: the result is empty, unlike the empty list an empty
    // folder could give.
    EXPECT_FALSE(qk::enumerateTree(temp.path + "/root/a.txt"));
}

TEST(FileManager, KindsDoNotFollowTheFinalLinkUnlessAsked) {
    TempFolder temp("qk-fm");
    ASSERT_EQ(qk::createDirectory(temp.path + "/dir"), 0);
    ASSERT_EQ(symlink("dir", (temp.path + "/to-dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", (temp.path + "/dangling").c_str()), 0);
    struct Case {
        const char* name;
        // The kind of the name itself, with a final link reported as a link.
        FileKind noFollow;
        // The kind of what the name leads to; None when a link's target is missing.
        FileKind follow;
    };
    for (const Case& c : {Case{"dir", FileKind::Directory, FileKind::Directory},
                          Case{"to-dir", FileKind::SymbolicLink, FileKind::Directory},
                          Case{"dangling", FileKind::SymbolicLink, FileKind::None},
                          Case{"nothing", FileKind::None, FileKind::None}}) {
        EXPECT_EQ(qk::kindOfPathNoFollow(temp.path + "/" + c.name), c.noFollow) << c.name;
        EXPECT_EQ(qk::kindOfPath(temp.path + "/" + c.name), c.follow) << c.name;
    }
    // A dangling link still occupies its name, although kindOfPath reports None for it. Code that
    // needs a free name has to ask this way.
    EXPECT_TRUE(qk::pathExistsNoFollow(temp.path + "/dangling"));
}

TEST(FileManager, RemoveTreeRemovesLinksButNotWhatTheyLeadTo) {
    TempFolder temp("qk-fm");
    const std::string outside = temp.path + "/outside";
    ASSERT_EQ(qk::createDirectory(outside), 0);
    writeFile(outside + "/keep.txt", "keep");
    makeTree(temp.path + "/root", outside);
    EXPECT_EQ(qk::removeTree(temp.path + "/root"), 0);
    EXPECT_FALSE(qk::pathExistsNoFollow(temp.path + "/root"));
    // Shows that removal took root/link as a name and did not descend through it into the outside
    // folder.
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
    // A link given as the root goes itself.
    ASSERT_EQ(symlink(outside.c_str(), (temp.path + "/l").c_str()), 0);
    EXPECT_EQ(qk::removeTree(temp.path + "/l"), 0);
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
    // A missing root is reported as an error code, not counted as already removed.
    EXPECT_EQ(qk::removeTree(temp.path + "/nothing"), ENOENT);
}

TEST(FileManager, PrivateTemporaryDirectoryIsNewAndOwnerOnly) {
    TempFolder temp("qk-fm");
    // Both calls use the same parent and prefix, so the names can differ only in the part the
    // function adds.
    const auto first = qk::createPrivateTemporaryDirectory(temp.path, ".pre-");
    const auto second = qk::createPrivateTemporaryDirectory(temp.path, ".pre-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(first->rfind(temp.path + "/.pre-", 0), 0u) << *first;
    // The mask leaves just the permission bits: on Linux a new folder can inherit the set-group-ID
    // bit from its parent.
    EXPECT_EQ(qk::test::linkModeOf(*first) & 0777, 0700u);
    EXPECT_FALSE(qk::createPrivateTemporaryDirectory(temp.path + "/missing", "x"));
}

TEST(FileManager, CopyAndMoveNeverReplaceAndSkipLinks) {
    TempFolder temp("qk-fm");
    const std::string outside = temp.path + "/outside";
    ASSERT_EQ(qk::createDirectory(outside), 0);
    writeFile(outside + "/secret.txt", "secret");
    makeTree(temp.path + "/root", outside);
    // The mode is set explicitly so that the copy's 0640 below must come from the source file.
    ASSERT_EQ(chmod((temp.path + "/root/a.txt").c_str(), 0640), 0);

    ASSERT_EQ(qk::copyTreeNoReplace(temp.path + "/root", temp.path + "/copy"), 0);
    EXPECT_EQ(readFile(temp.path + "/copy/a.txt"), "alpha");
    EXPECT_EQ(qk::test::modeOf(temp.path + "/copy/a.txt"), 0640u);
    EXPECT_EQ(readFile(temp.path + "/copy/d/b.txt"), "beta");
    EXPECT_EQ(qk::kindOfPathNoFollow(temp.path + "/copy/d/e"), FileKind::Directory);
    // The copy leaves links out, so it holds neither the link nor anything from the folder
    // outside.
    EXPECT_FALSE(qk::pathExistsNoFollow(temp.path + "/copy/link"));

    // Every destination that is there already, a dangling link included, is refused untouched.
    writeFile(temp.path + "/taken.txt", "mine");
    ASSERT_EQ(symlink("missing", (temp.path + "/dangling").c_str()), 0);
    // The three names are held by a file, a folder and a link without a target. The folder is
    // refused as well, so a file is not placed inside it. A check that followed links would take
    // /dangling for a free name.
    for (const char* taken : {"/taken.txt", "/copy", "/dangling"}) {
        EXPECT_EQ(qk::copyTreeNoReplace(temp.path + "/root/a.txt", temp.path + taken), EEXIST) << taken;
        EXPECT_EQ(qk::moveNoReplace(temp.path + "/root/a.txt", temp.path + taken), EEXIST) << taken;
    }
    EXPECT_EQ(readFile(temp.path + "/taken.txt"), "mine");
    // The source has to outlive the refused moves; each pass of the loop also needs it in place.
    EXPECT_EQ(readFile(temp.path + "/root/a.txt"), "alpha");

    // The move comes last because it takes away the tree the checks above read from.
    ASSERT_EQ(qk::moveNoReplace(temp.path + "/root", temp.path + "/moved"), 0);
    EXPECT_FALSE(qk::pathExistsNoFollow(temp.path + "/root"));
    EXPECT_EQ(readFile(temp.path + "/moved/d/b.txt"), "beta");
    EXPECT_EQ(qk::copyTreeNoReplace(temp.path + "/nothing", temp.path + "/x"), ENOENT);
}

}  // namespace
