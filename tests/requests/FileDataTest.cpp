/*
 * Checks three kinds of file-backed data on real files: one that opens its file on first use, one
 * that maps it at creation and removes it at the end, and one that takes over an open descriptor.
 * The first tests settle when each length is fixed, what a later change to the file shows, and
 * what is logged on refusal. The last ones run the same range reads over the three kinds through a
 * table of factories. Log lines reach the tests through a sink that the fixture installs and takes
 * out again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "requests/QDDataFromFile.h"
#include "requests/QDDataFromMappedFile.h"
#include "requests/QDFileData.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

namespace {

// Gives a test its own folder and collects the log lines written while it runs. The sink may be
// called from other threads, so lines_ is touched under logMutex_.
class FileDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qk::test::makeTempFolder("qk-filedata");
        ASSERT_FALSE(dir_.empty());
        // The sink is process-wide and captures this fixture. TearDown has to put the previous one
        // back, or a later log line would be written into a destroyed object.
        previous_ = qk::setLogSink([this](qk::LogPriority, const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex_);
            lines_.push_back(line);
        });
    }
    void TearDown() override {
        qk::setLogSink(previous_);
        qk::test::removeFolder(dir_);
    }
    std::string write(const std::string& name, const std::string& contents) {
        const std::string path = dir_ + "/" + name;
        qk::test::writeFile(path, contents);
        return path;
    }
    // Returns a copy made under the lock, so a test can look through it while other threads go on
    // logging.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(logMutex_);
        return lines_;
    }

    std::string dir_;
    qk::LogSink previous_;
    std::mutex logMutex_;
    std::vector<std::string> lines_;
};

TEST_F(FileDataTest, RefusesDirectoriesAndMissingFiles) {
    EXPECT_EQ(ZV_QDFileData::dataWithLocalFile(dir_), nullptr);
    // The count is asserted before the line is read: with nothing logged, the index below would be
    // out of range. It also shows that a refusal logs one line.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "Resource at path not a regular file as expected: '" + dir_ + "'");

    EXPECT_EQ(ZV_QDFileData::initWithLocalFile(dir_ + "/missing"), nullptr);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], "File not found: '" + dir_ + "/missing'");
}

TEST_F(FileDataTest, LoadsOnceOnFirstUse) {
    const std::string path = write("a.bin", "hello");
    const auto data = ZV_QDFileData::dataWithLocalFile(path);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->_lengthFromFileSystem(), 5);
    EXPECT_EQ(data->length(), 5u);
    EXPECT_TRUE(data->isReadable());  // the first use opens the file
    // The path now names another, longer file: the file first opened is the one read.
    ASSERT_EQ(unlink(path.c_str()), 0);
    write("a.bin", "a different and longer text");
    EXPECT_EQ(data->length(), 5u);
    EXPECT_EQ(data->toString(), "hello");
    EXPECT_EQ(data->_embeddedData(), data->_embeddedData());
    EXPECT_TRUE(lines().empty());
}

TEST_F(FileDataTest, EmptyFileIsEmptyData) {
    const auto data = ZV_QDFileData::dataWithLocalFile(write("empty", ""));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->_lengthFromFileSystem(), 0);
    EXPECT_EQ(data->length(), 0u);
    // mmap refuses a length of 0, so an empty file cannot be loaded like the others. It must still
    // give an object, since null stands for a file that could not be loaded.
    EXPECT_NE(data->_embeddedData(), nullptr);
}

TEST_F(FileDataTest, LargerThan32BitsOfLength) {
    // A sparse file beyond 4 GiB: the sizes must not wrap.
    const std::string path = dir_ + "/sparse";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Cut to 32 bits this size would be 7, so a narrow type on the way shows at once. The cast
    // comes before the shift, because shifting a 32-bit 1 by 32 is undefined.
    const uint64_t size = (uint64_t(1) << 32) + 7;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        GTEST_SKIP() << "the temporary file system cannot hold a sparse file of 4 GiB";
    }
    const auto fileData = ZV_QDFileData::dataWithLocalFile(path);
    ASSERT_NE(fileData, nullptr);
    EXPECT_EQ(fileData->_lengthFromFileSystem(), int64_t(size));
    // The descriptor passes to the data object, which closes it when destroyed, so there is no
    // close here as there is on the skip path.
    const auto mapped = ZV_QDDataFromMappedFile::initWithFileHandle(fd);
    EXPECT_EQ(mapped->length(), size);
}

TEST_F(FileDataTest, ConcurrentFirstUseLoadsOnce) {
    const auto data = ZV_QDFileData::dataWithLocalFile(write("c.bin", std::string(100000, 'z')));
    ASSERT_NE(data, nullptr);
    qk::test::Watchdog watchdog(30, "concurrent load");
    std::vector<std::thread> threads;
    std::vector<const uint8_t*> seen(8);
    // The vector has its full size before the threads start, and each thread writes its own
    // element, so no lock is needed. i is captured by value because the loop goes on changing it.
    // Equal pointers afterwards mean that the file was loaded once.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = data->bytes(); });
    for (auto& t : threads) t.join();
    for (const uint8_t* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(data->length(), 100000u);
}

int openReadWrite(const std::string& path) { return open(path.c_str(), O_RDWR | O_CLOEXEC); }

TEST_F(FileDataTest, MappedLengthFixedAtFirstRead) {
    const std::string path = write("m.bin", "0123456789");
    auto data = ZV_QDDataFromMappedFile::initWithFileHandle(openReadWrite(path));
    EXPECT_EQ(data->length(), 10u);
    data->simulateAdditionalWrite();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "Just performed additional write.");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The 10 bytes grew by the 6 that simulateAdditionalWrite() appends. The object keeps the
    // length it read before that, so data already announced as 10 bytes does not change size.
    EXPECT_EQ(status.st_size, 16);
    // Mapped after the file grew: exactly the length first read.
    EXPECT_EQ(data->length(), 10u);
    ASSERT_NE(data->bytes(), nullptr);
    EXPECT_EQ(data->toString(), "0123456789");
}

TEST_F(FileDataTest, MappingIsSharedWithTheFile) {
    const std::string path = write("s.bin", "abcdef");
    auto data = ZV_QDDataFromMappedFile::initWithFileHandle(openReadWrite(path));
    ASSERT_NE(data->bytes(), nullptr);  // mapped first: the length comes from the same status
    EXPECT_EQ(data->length(), 6u);
    data->simulateAdditionalWrite();
    EXPECT_EQ(data->toString(), "abcdef");
    // A later write to the file shows in the mapping.
    const int fd = openReadWrite(path);
    // Written through a second descriptor of the same file. A private mapping would not be sure to
    // show this change; a shared one does.
    ASSERT_EQ(pwrite(fd, "XY", 2, 0), 2);
    close(fd);
    EXPECT_EQ(data->toString(), "XYcdef");
    data.reset();  // unmaps and closes; the file stays
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "XYcdefABC123");
}

TEST_F(FileDataTest, MappedFailuresAreLogged) {
    // No file stands behind -1, yet an object is returned. The failure shows as length 0, null
    // bytes and a log line with errno 9, which is EBADF.
    auto bad = ZV_QDDataFromMappedFile::initWithFileHandle(-1);
    EXPECT_EQ(bad->length(), 0u);
    EXPECT_EQ(bad->bytes(), nullptr);
    ASSERT_GE(lines().size(), 2u);
    EXPECT_EQ(lines()[0].rfind("Can't fstat tmp file: errno 9", 0), 0u) << lines()[0];

    // Open for reading only: a shared writable mapping is refused.
    const std::string path = write("r.bin", "data");
    // A shared mapping with write access needs a descriptor opened for reading and writing, so
    // mmap fails on this one although the file itself could be read.
    auto readOnly = ZV_QDDataFromMappedFile::initWithFileHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(readOnly->bytes(), nullptr);
    EXPECT_EQ(lines().back().rfind("Attempt to mmap file failed: errno", 0), 0u) << lines().back();
}

// The three file-backed data kinds, made over a file at a path.
struct FileKind {
    const char* name;
    std::function<qk::DataRef(const std::string& path)> make;
    // Tells the range test whether it may expect the file to be unmapped after reads: a kind that
    // maps when made would fail that check from the start.
    bool mapsAtCreation;
};

std::vector<FileKind> fileKinds() {
    return {
        {"QDFileData", [](const std::string& path) -> qk::DataRef { return ZV_QDFileData::dataWithLocalFile(path); },
         false},
        // Owns its file: removes it when destroyed.
        {"QDDataFromFile",
         [](const std::string& path) -> qk::DataRef { return ZV_QDDataFromFile::dataWithLocalFile(path); }, true},
        {"QDDataFromMappedFile",
         [](const std::string& path) -> qk::DataRef {
             return ZV_QDDataFromMappedFile::initWithFileHandle(openReadWrite(path));
         },
         false},
    };
}

// Letters in steps of 7, shifted by one more after each 251 bytes: index 1 gives 'h', and index
// 251 gives 'q' where the plain steps would give 'p'. The shift keeps the text from repeating
// every 26 bytes, which could hide a read at a wrong offset.
std::string patternOf(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

// Linux lists the mappings of the process here, with the path of the file behind each. The path
// lies in the test's own folder, so finding it as part of a line is enough.
bool isMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos) return true;
    return false;
}

TEST_F(FileDataTest, ReadsRangesAtOffsets) {
    const std::string contents = patternOf(70000);
    const uint64_t n = contents.size();
    struct Case {
        const char* name;
        uint64_t offset;
        size_t length;
        int result;
    };
    // With n = 70000, the range across the end starts at 69990 and reaches 70001, one byte too
    // far. For the last case offset + length wraps to 0, so a bounds check that adds the two would
    // let it through.
    const std::vector<Case> cases = {
        {"nothing at the start", 0, 0, 0},     {"the whole file", 0, contents.size(), 0},
        {"inside", 12345, 4567, 0},            {"the last byte", n - 1, 1, 0},
        {"nothing at the end", n, 0, 0},       {"past the end", n, 1, EIO},
        {"across the end", n - 10, 11, EIO},   {"far beyond", UINT64_MAX, 1, EIO},
    };
    for (const auto& kind : fileKinds()) {
        const std::string path = write(std::string(kind.name) + ".bin", contents);
        const qk::DataRef data = kind.make(path);
        ASSERT_NE(data, nullptr) << kind.name;
        EXPECT_TRUE(data->isReadable()) << kind.name;
        EXPECT_EQ(data->length(), n) << kind.name;
        for (const auto& c : cases) {
            std::string buffer(c.length, '\0');
            EXPECT_EQ(data->readBytes(c.offset, buffer.data(), c.length), c.result) << kind.name << ": " << c.name;
            // The guard is needed as well as logical: substr throws for an offset beyond the end.
            // An offset equal to n is allowed and gives an empty string.
            if (c.result == 0) {
                EXPECT_TRUE(buffer == contents.substr(c.offset, c.length)) << kind.name << ": " << c.name;
            }
        }
        // Streaming reads and the length never map the file.
        if (!kind.mapsAtCreation) {
            EXPECT_FALSE(isMapped(path)) << kind.name;
        }
    }
}

TEST_F(FileDataTest, ReadsOfAFileThatShrankFailWithEIO) {
    const std::string contents = patternOf(100000);
    for (const auto& kind : fileKinds()) {
        const std::string path = write(std::string(kind.name) + ".bin", contents);
        const qk::DataRef data = kind.make(path);
        ASSERT_NE(data, nullptr) << kind.name;
        // A whole-content user has mapped the file: the reads below must not go through it.
        ASSERT_NE(data->bytes(), nullptr) << kind.name;
        // The mapping still spans 100000 bytes, but touching a page of it beyond the file's new
        // end raises SIGBUS. Reads that go to the file itself can report EIO instead.
        ASSERT_EQ(truncate(path.c_str(), 1000), 0);
        EXPECT_EQ(data->length(), contents.size()) << kind.name;
        std::string buffer(4096, '\0');
        EXPECT_EQ(data->readBytes(50000, buffer.data(), 4096), EIO) << kind.name << ": a range that is gone";
        // Of these 20 bytes 10 still exist, from 990 to 999. A part is not passed off as success:
        // the whole read fails.
        EXPECT_EQ(data->readBytes(990, buffer.data(), 20), EIO) << kind.name << ": a range across the new end";
        ASSERT_EQ(data->readBytes(100, buffer.data(), 50), 0) << kind.name << ": a range still there";
        EXPECT_EQ(buffer.substr(0, 50), contents.substr(100, 50)) << kind.name;
    }
}

TEST_F(FileDataTest, AFileThatCannotBeOpenedIsNotReadable) {
    const std::string path = write("gone.bin", "some bytes");
    const auto gone = ZV_QDFileData::dataWithLocalFile(path);
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(unlink(path.c_str()), 0);  // before the first use
    EXPECT_FALSE(gone->isReadable());
    // The size was noted when the object was made, so it is known although the file can no longer
    // be opened.
    EXPECT_EQ(gone->length(), 10u);  // still the size the request declares
    char buffer[4];
    // The error of the failed open is passed on as it is, which tells a missing file apart from
    // the EIO of a range that is not there.
    EXPECT_EQ(gone->readBytes(0, buffer, sizeof buffer), ENOENT);
    EXPECT_EQ(gone->_embeddedData(), nullptr);

    EXPECT_FALSE(ZV_QDDataFromMappedFile::initWithFileHandle(-1)->isReadable());

    // Opened once: a file removed after its first use is still read through that descriptor.
    const std::string keptPath = write("kept.bin", "kept bytes");
    const auto kept = ZV_QDFileData::dataWithLocalFile(keptPath);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->isReadable());
    ASSERT_EQ(unlink(keptPath.c_str()), 0);
    EXPECT_TRUE(kept->isReadable());
    char five[5];
    ASSERT_EQ(kept->readBytes(5, five, sizeof five), 0);
    EXPECT_EQ(std::string(five, sizeof five), "bytes");
}

}  // namespace
