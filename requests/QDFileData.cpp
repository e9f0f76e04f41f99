#include "requests/QDFileData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Log.h"

namespace {

// A read-only private mapping of a whole file, unmapped with the object.
class MappedContents final : public qk::Data {
public:
    MappedContents(void* address, uint64_t size) : address_(address), size_(size) {}
    ~MappedContents() override { munmap(address_, static_cast<size_t>(size_)); }
    MappedContents(const MappedContents&) = delete;
    MappedContents& operator=(const MappedContents&) = delete;
    const uint8_t* bytes() const override { return static_cast<const uint8_t*>(address_); }
    uint64_t length() const override { return size_; }

private:
    void* address_;
    uint64_t size_;
};

qk::DataRef mapFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size <= 0) return nullptr;
    const auto size = static_cast<uint64_t>(status.st_size);
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return nullptr;
    return std::make_shared<const MappedContents>(address, size);
}

qk::DataRef readFile(int fd) {
    if (lseek(fd, 0, SEEK_SET) < 0) return nullptr;
    std::vector<uint8_t> contents;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (n == 0) break;
        contents.insert(contents.end(), buffer, buffer + n);
    }
    return std::make_shared<const qk::Data>(std::move(contents));
}

}  // namespace

std::shared_ptr<ZV_QDFileData> ZV_QDFileData::dataWithLocalFile(const std::string& path) {
    auto data = std::make_shared<ZV_QDFileData>(Private{}, path);
    if (!data->_initLengthFromFileSystem()) return nullptr;
    return data;
}

bool ZV_QDFileData::_initLengthFromFileSystem() {
    struct stat status {};
    if (stat(localPath_.c_str(), &status) != 0) {
        qk::logf("File not found: '%@'", localPath_);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        qk::logf("Resource at path not a regular file as expected: '%@'", localPath_);
        return false;
    }
    lengthFromFileSystem_ = static_cast<int64_t>(status.st_size);
    return true;
}

void ZV_QDFileData::_initFileData() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    if (embeddedData_) return;
    const int fd = open(localPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Mapping keeps a large file out of memory; an empty file or one that cannot be mapped is read.
    qk::DataRef contents = mapFile(fd);
    if (!contents) contents = readFile(fd);
    close(fd);
    embeddedData_ = std::move(contents);
}

qk::DataRef ZV_QDFileData::_embeddedData() const {
    _initFileData();
    std::lock_guard<std::mutex> guard(dataLock_);
    return embeddedData_;
}

const uint8_t* ZV_QDFileData::bytes() const {
    const qk::DataRef contents = _embeddedData();
    return contents ? contents->bytes() : nullptr;
}

uint64_t ZV_QDFileData::length() const {
    const qk::DataRef contents = _embeddedData();
    return contents ? contents->length() : 0;
}
