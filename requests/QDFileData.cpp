/*
 * Turns a path into data in stages: creation takes only the size, the first read or load opens the
 * descriptor, and the first call for the whole contents maps or copies them. The outcome of the
 * open and of the load is kept, failure included, so neither is tried twice. dataLock_ covers
 * those two stages; the size is set before the object is handed out and needs no lock.
 * ZV__readFullyAt is the read loop shared with the other file-backed data types.
 */
#include "requests/QDFileData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/Log.h"

namespace {

// A read-only private mapping of the first bytes of a file, unmapped with the object.
class MappedContents final : public qk::Data {
public:
    // Takes over a mapping that succeeded and is not empty; the destructor unmaps it without a
    // check.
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

}  // namespace

int ZV__readFullyAt(int fd, uint64_t offset, void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        // pread takes a signed offset, so a value beyond its maximum must not reach the cast.
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EIO;
        const ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // the file ends before the range does
        // A short read goes on where it stopped: of 10 bytes wanted at offset 50, a read of 6
        // leaves 4 wanted at 56.
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return 0;
}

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
    // stat follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(status.st_mode)) {
        qk::logf("Resource at path not a regular file as expected: '%@'", localPath_);
        return false;
    }
    lengthFromFileSystem_ = static_cast<int64_t>(status.st_size);
    return true;
}

int ZV_QDFileData::_descriptorLocked() const {
    if (!openTried_) {
        openTried_ = true;
        fd_.reset(open(localPath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) {
            openError_ = errno ? errno : EIO;
        } else {
            struct stat status {};
            // Checked again on the open descriptor, since the path may by now name something else.
            // A directory can be opened read-only, so it has to be turned away here.
            if (fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
                openError_ = S_ISDIR(status.st_mode) ? EISDIR : EIO;
                fd_.reset();
            }
        }
    }
    return fd_.get();
}

bool ZV_QDFileData::isReadable() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    return _descriptorLocked() >= 0;
}

int ZV_QDFileData::readBytes(uint64_t offset, void* buffer, size_t length) const {
    int fd;
    {
        std::lock_guard<std::mutex> guard(dataLock_);
        fd = _descriptorLocked();
        if (fd < 0) return openError_;
    }
    // The descriptor stays open for the object's life, so the read needs no lock.
    const uint64_t total = this->length();
    // With a total of 100, offset 90 and length 20 fail because only 10 bytes remain, while offset
    // 100 and length 0 succeed. The subtraction cannot wrap, as offset is checked first.
    if (offset > total || length > total - offset) return EIO;
    return ZV__readFullyAt(fd, offset, buffer, length);
}

qk::DataRef ZV_QDFileData::_embeddedData() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    if (loadTried_) return embeddedData_;
    // Marked before the attempt, so that after a failure later calls return nullptr at once.
    loadTried_ = true;
    const int fd = _descriptorLocked();
    if (fd < 0) return nullptr;
    // length() takes no lock, which is why it can be called while dataLock_ is held.
    const uint64_t size = length();
    struct stat status {};
    // A file that has grown is accepted and only its first size bytes are used; a shorter one is
    // refused, since pages past its end would fault.
    if (fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_size) < size) {
        qk::logf("File changed size since it was chosen: '%@'", localPath_);
        return nullptr;
    }
    // mmap cannot map zero bytes; an empty data object also tells an empty file from a failed
    // load.
    if (size == 0) {
        embeddedData_ = std::make_shared<const qk::Data>();
        return embeddedData_;
    }
    // Mapping keeps a large file out of memory; one that cannot be mapped is read.
    if (size <= std::numeric_limits<size_t>::max()) {
        void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (address != MAP_FAILED) {
            embeddedData_ = std::make_shared<const MappedContents>(address, size);
            return embeddedData_;
        }
        std::vector<uint8_t> contents;
        try {
            contents.resize(static_cast<size_t>(size));
        } catch (const std::exception&) {  // out of memory
            return nullptr;
        }
        // Kept only when complete: a failed read leaves embeddedData_ null.
        if (ZV__readFullyAt(fd, 0, contents.data(), contents.size()) == 0)
            embeddedData_ = std::make_shared<const qk::Data>(std::move(contents));
    }
    return embeddedData_;
}

const uint8_t* ZV_QDFileData::bytes() const {
    // The pointer outlives this local reference because embeddedData_ holds the contents and is
    // not replaced once loaded.
    const qk::DataRef contents = _embeddedData();
    return contents ? contents->bytes() : nullptr;
}

uint64_t ZV_QDFileData::length() const {
    return lengthFromFileSystem_ > 0 ? static_cast<uint64_t>(lengthFromFileSystem_) : 0;
}
