// Files as the library makes them: private temporary files, exclusive creation that respects
// the umask, renames that never replace, mappings of empty and missing files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "support/TempFiles.h"

using qk::test::linkModeOf;
using qk::test::readFile;

namespace {

// Close-on-exec is a flag of the descriptor, not of the open file, hence F_GETFD and not F_GETFL.
bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Gives each test a folder of its own and a known umask. The umask belongs to the whole process,
// so tests may change it freely but TearDown has to put the old one back.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qk::test::makeTempFolder("qk-files");
        ASSERT_FALSE(dir_.empty());
        // umask returns the previous mask, which is kept for TearDown.
        umask_ = umask(022);
    }
    void TearDown() override {
        umask(umask_);
        qk::test::removeFolder(dir_);
    }
    std::string write(const std::string& name, const std::string& contents) {
        const std::string path = dir_ + "/" + name;
        qk::test::writeFile(path, contents);
        return path;
    }

    std::string dir_;
    // Has a starting value because TearDown runs, and reads it, even when the assertion in SetUp
    // stops before the mask is saved.
    mode_t umask_ = 022;
};

TEST_F(FilesTest, TemporaryFilesArePrivateCloseOnExecAndUnique) {
    umask(0);  // mode 0600 does not depend on the umask
    auto first = qk::createTemporaryFile(dir_, ".pre:1l:");
    auto second = qk::createTemporaryFile(dir_, ".pre:1l:");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    EXPECT_EQ(first->path.rfind(dir_ + "/.pre:1l:", 0), 0u) << first->path;
    EXPECT_EQ(linkModeOf(first->path), 0600u);
    EXPECT_TRUE(closeOnExec(first->fd.get()));
    EXPECT_EQ(qk::writeAll(first->fd.get(), "abc", 3), 0);
    // Written through the descriptor and read through the path, which shows that both name the
    // same file.
    EXPECT_EQ(readFile(first->path), "abc");
    EXPECT_FALSE(qk::createTemporaryFile(dir_ + "/missing", "x"));
}

TEST_F(FilesTest, ExclusiveCreationTakesTheUmaskAndNeverExecBits) {
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    // The expected mode is 0666 without the bits of the mask: 027 clears group write and all of
    // the others' bits, giving 0640. Execute bits are absent even with a mask of 0.
    const Case cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
    int n = 0;
    for (const auto& c : cases) {
        umask(c.umask);
        // A new number for each round, since exclusive creation would refuse the name of the round
        // before.
        const std::string path = dir_ + "/made" + std::to_string(n++);
        qk::FileDescriptor fd = qk::createFileExclusively(path);
        ASSERT_TRUE(fd) << path;
        EXPECT_TRUE(closeOnExec(fd.get()));
        // The message prints the mask in decimal, so 022 appears as 18.
        EXPECT_EQ(linkModeOf(path), c.expected) << "umask " << c.umask;

        // Unlike createTemporaryFile, whose files stay at 0600, a unique file takes the umask as
        // well.
        auto unique = qk::createUniqueFile(dir_, ".u");
        ASSERT_TRUE(unique);
        EXPECT_EQ(linkModeOf(unique->path), c.expected);
        EXPECT_TRUE(closeOnExec(unique->fd.get()));
    }
}

TEST_F(FilesTest, ExclusiveCreationLeavesAnExistingFileOrLinkAlone) {
    const std::string existing = write("existing", "keep me");
    // Cleared first so that an EEXIST found below comes from this call; it is read before
    // readFile, which could overwrite it.
    errno = 0;
    EXPECT_FALSE(qk::createFileExclusively(existing));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(existing), "keep me");

    // A dangling link is not followed to create its target.
    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink((dir_ + "/target").c_str(), link.c_str()), 0);
    EXPECT_FALSE(qk::createFileExclusively(link));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));
}

TEST_F(FilesTest, RenameNoReplaceMovesOnlyOntoAFreeName) {
    const std::string from = write("from", "new");
    const std::string taken = write("taken", "old");
    // The error is the return value, not errno. A refused rename must leave both files as they
    // were, so source and target are read back.
    EXPECT_EQ(qk::renameNoReplace(from, taken), EEXIST);
    EXPECT_EQ(readFile(taken), "old");
    EXPECT_EQ(readFile(from), "new");

    EXPECT_EQ(qk::renameNoReplace(from, dir_ + "/free"), 0);
    EXPECT_EQ(readFile(dir_ + "/free"), "new");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(qk::renameNoReplace(dir_ + "/gone", dir_ + "/free2"), ENOENT);
}

TEST_F(FilesTest, MappingsOfEmptyFullAndMissingFiles) {
    // mmap refuses a length of 0, so an empty file needs handling of its own: the result is an
    // object of length 0, while null is kept for failure.
    auto empty = qk::mapFileReadOnly(write("empty", ""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0u);

    std::string big(200000, '\0');
    // Multiplying by 7 runs through all 256 byte values, zero included, so text handling that
    // stops at a zero byte would show. The size is no multiple of a 4096-byte page, so the length
    // must be the file's.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    auto full = qk::mapFileReadOnly(write("full", big));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->toString(), big);

    EXPECT_EQ(qk::mapFileReadOnly(dir_ + "/missing"), nullptr);
    EXPECT_EQ(qk::mapFileReadOnly(dir_), nullptr);  // a directory is not mapped
}

TEST_F(FilesTest, IdentityTellsAFileFromOneThatReplacedIt) {
    const std::string path = dir_ + "/f";
    // The descriptor stays open to the end of the test. That keeps the removed file's inode in
    // use; once freed, its number could be given to the new file, and the two could look alike.
    qk::FileDescriptor fd = qk::createFileExclusively(path);
    auto mine = qk::identityOfDescriptor(fd.get());
    ASSERT_TRUE(mine);
    EXPECT_EQ(qk::identityOfPath(path), mine);
    // Removes the name only; the file itself lives on through fd.
    EXPECT_EQ(qk::removeFile(path), 0);
    write("f", "someone else");
    EXPECT_NE(qk::identityOfPath(path), mine);
    EXPECT_EQ(qk::removeFile(dir_ + "/missing"), ENOENT);
}

TEST(FilesPaths, TildeAndFolder) {
    const char* home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(qk::expandTildeInPath("~/x/y"), std::string(home) + "/x/y");
    EXPECT_EQ(qk::expandTildeInPath("~"), std::string(home));
    // A tilde is expanded only at the start and when it stands alone or before a slash, so another
    // user's home is left as written.
    EXPECT_EQ(qk::expandTildeInPath("~other/x"), "~other/x");
    EXPECT_EQ(qk::expandTildeInPath("/a/~"), "/a/~");
    EXPECT_EQ(qk::directoryOfPath("/a/b"), "/a");
    EXPECT_EQ(qk::directoryOfPath("/b"), "/");
    // A bare name lies in the current folder, given as \".\" and not as an empty string.
    EXPECT_EQ(qk::directoryOfPath("b"), ".");
}

TEST(FileDescriptorTest, ClosesOnceWhenMovedAndReset) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        qk::FileDescriptor a(fds[0]);
        qk::FileDescriptor b(std::move(a));
        // The moved-from object must give up the number, or its destructor would close a
        // descriptor that b now owns.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), fds[0]);
        b = qk::FileDescriptor(fds[1]);  // closes fds[0]
        // fcntl fails on a closed number. Nothing may be opened between the close and this check,
        // since POSIX hands out the lowest free number and could reuse this one.
        EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
        EXPECT_EQ(b.close(), 0);
        EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
        EXPECT_EQ(b.close(), 0);  // nothing left to close
    }
}

}  // namespace
