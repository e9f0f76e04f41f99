#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "requests/QDDataFromMappedFile.h"
#include "requests/QDFileData.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

namespace {

class FileDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qk::test::makeTempFolder("qk-filedata");
        ASSERT_FALSE(dir_.empty());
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
    // The path now names another, longer file: the contents already loaded are kept.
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
    EXPECT_NE(data->_embeddedData(), nullptr);
}

TEST_F(FileDataTest, LargerThan32BitsOfLength) {
    // A sparse file beyond 4 GiB: the sizes must not wrap.
    const std::string path = dir_ + "/sparse";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const uint64_t size = (uint64_t(1) << 32) + 7;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        GTEST_SKIP() << "the temporary file system cannot hold a sparse file of 4 GiB";
    }
    const auto fileData = ZV_QDFileData::dataWithLocalFile(path);
    ASSERT_NE(fileData, nullptr);
    EXPECT_EQ(fileData->_lengthFromFileSystem(), int64_t(size));
    const auto mapped = ZV_QDDataFromMappedFile::initWithFileHandle(fd);
    EXPECT_EQ(mapped->length(), size);
}

TEST_F(FileDataTest, ConcurrentFirstUseLoadsOnce) {
    const auto data = ZV_QDFileData::dataWithLocalFile(write("c.bin", std::string(100000, 'z')));
    ASSERT_NE(data, nullptr);
    qk::test::Watchdog watchdog(30, "concurrent load");
    std::vector<std::thread> threads;
    std::vector<const uint8_t*> seen(8);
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
    ASSERT_EQ(pwrite(fd, "XY", 2, 0), 2);
    close(fd);
    EXPECT_EQ(data->toString(), "XYcdef");
    data.reset();  // unmaps and closes; the file stays
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "XYcdefABC123");
}

TEST_F(FileDataTest, MappedFailuresAreLogged) {
    auto bad = ZV_QDDataFromMappedFile::initWithFileHandle(-1);
    EXPECT_EQ(bad->length(), 0u);
    EXPECT_EQ(bad->bytes(), nullptr);
    ASSERT_GE(lines().size(), 2u);
    EXPECT_EQ(lines()[0].rfind("Can't fstat tmp file: errno 9", 0), 0u) << lines()[0];

    // Open for reading only: a shared writable mapping is refused.
    const std::string path = write("r.bin", "data");
    auto readOnly = ZV_QDDataFromMappedFile::initWithFileHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(readOnly->bytes(), nullptr);
    EXPECT_EQ(lines().back().rfind("Attempt to mmap file failed: errno", 0), 0u) << lines().back();
}

}  // namespace
