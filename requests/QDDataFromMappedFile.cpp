/*
 * Presents an open descriptor's file through a shared mapping that is made late. Whichever of
 * length() and bytes() succeeds first fixes len_, and the other then uses that value, so pointer
 * and length describe the same range. Both work under dataLock_; readBytes needs it only for the
 * length and then reads without it.
 */
#include "requests/QDDataFromMappedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Log.h"
#include "requests/QDFileData.h"

ZV_QDDataFromMappedFile::~ZV_QDDataFromMappedFile() {
    if (alreadyInitialized_ && data_ != nullptr) munmap(data_, static_cast<size_t>(len_));
}

void ZV_QDDataFromMappedFile::_initLength() const {
    struct stat status {};
    if (fstat(fileHandle_.get(), &status) != 0) {
        qk::logf("Can't fstat tmp file: errno %d\n", errno);
        return;
    }
    len_ = static_cast<uint64_t>(status.st_size);
    // Set only on success: after a failed fstat length() gives 0 and the next call tries again.
    lenInitialized_ = true;
}

void ZV_QDDataFromMappedFile::_initMapping() const {
    struct stat status {};
    if (fstat(fileHandle_.get(), &status) != 0) {
        qk::logf("Can't fstat tmp file: errno %d\n", errno);
        return;
    }
    if (alreadyInitialized_) return;
    // A length already given out wins over the present size: if length() said 100 and the file has
    // since grown to 160, 100 bytes are mapped.
    if (!lenInitialized_) {
        len_ = static_cast<uint64_t>(status.st_size);
        lenInitialized_ = true;
    }
    // mmap refuses a length of zero, so an empty file takes the failure branch and bytes() gives
    // nullptr.
    void* address = mmap(nullptr, static_cast<size_t>(len_), PROT_READ | PROT_WRITE, MAP_SHARED, fileHandle_.get(), 0);
    if (address == MAP_FAILED) {
        qk::logf("Attempt to mmap file failed: errno %d\n", errno);
        return;
    }
    data_ = address;
    alreadyInitialized_ = true;
}

uint64_t ZV_QDDataFromMappedFile::length() const {
    // Under the lock as well, so that a length read races neither the mapping nor another read.
    std::lock_guard<std::mutex> guard(dataLock_);
    if (!lenInitialized_) _initLength();
    return len_;
}

int ZV_QDDataFromMappedFile::readBytes(uint64_t offset, void* buffer, size_t length) const {
    if (!fileHandle_) return EBADF;
    // length() takes dataLock_, which is not recursive, so this must run without the lock.
    const uint64_t total = this->length();
    if (offset > total || length > total - offset) return EIO;
    return ZV__readFullyAt(fileHandle_.get(), offset, buffer, length);
}

bool ZV_QDDataFromMappedFile::isReadable() const {
    if (!fileHandle_) return false;
    struct stat status {};
    return fstat(fileHandle_.get(), &status) == 0;
}

const uint8_t* ZV_QDDataFromMappedFile::bytes() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    if (!alreadyInitialized_) _initMapping();
    return static_cast<const uint8_t*>(data_);
}

void ZV_QDDataFromMappedFile::simulateAdditionalWrite() {
    static const char kExtra[] = "ABC123";
    if (lseek(fileHandle_.get(), 0, SEEK_END) >= 0) {
        size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from what was written; the -
        // 1 leaves out the terminating zero.
        while (written < sizeof kExtra - 1) {
            const ssize_t n = write(fileHandle_.get(), kExtra + written, sizeof kExtra - 1 - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            written += static_cast<size_t>(n);
        }
    }
    qk::systemLog("Just performed additional write.");
}
