/*
 * Serves a file's bytes in two ways: bytes() and length() come from the current mapping, while
 * readBytes goes through a descriptor as long as that mapping is of the file. dataLock_ guards the
 * mapping, its file flag and the descriptor state; readBytes holds it only to pick these up, so
 * the read itself runs unlocked. A replaced mapping moves to previousData_ and stays there until
 * the destructor.
 */
#include "requests/QDDataFromFile.h"

#include <fcntl.h>

#include <cerrno>

#include "requests/QDFileData.h"

std::shared_ptr<ZV_QDDataFromFile> ZV_QDDataFromFile::dataWithLocalFile(const std::string& path) {
    // Mapped before the object exists: an object that was never made must not remove the file.
    qk::DataRef mapping = qk::mapFileReadOnly(path);
    if (!mapping) return nullptr;
    return std::make_shared<ZV_QDDataFromFile>(Private{}, path, std::move(mapping));
}

ZV_QDDataFromFile::ZV_QDDataFromFile(Private, std::string path, qk::DataRef mapping)
    : embeddedData_(std::move(mapping)), localPath_(std::move(path)) {
    previousData_.reserve(2);
}

ZV_QDDataFromFile::~ZV_QDDataFromFile() {
    embeddedData_.reset();
    previousData_.clear();
    qk::removeFile(localPath_);
}

const uint8_t* ZV_QDDataFromFile::bytes() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    return embeddedData_ ? embeddedData_->bytes() : nullptr;
}

uint64_t ZV_QDDataFromFile::length() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    return embeddedData_ ? embeddedData_->length() : 0;
}

void ZV_QDDataFromFile::reinitialize() {
    std::lock_guard<std::mutex> guard(dataLock_);
    if (!embeddedData_) return;
    qk::DataRef mapping = qk::mapFileReadOnly(localPath_);
    // Only a changed size counts: a file grown from 100 to 250 bytes is taken up, one still at 100
    // keeps its old pointer and the fresh mapping is dropped.
    if (!mapping || mapping->length() == embeddedData_->length()) return;
    previousData_.push_back(std::move(embeddedData_));
    embeddedData_ = std::move(mapping);
    embeddedIsFile_ = true;
}

int ZV_QDDataFromFile::_descriptorLocked() const {
    if (!openTried_) {
        // Set before the open, so a failure is final: later calls find no descriptor and the same
        // openError_.
        openTried_ = true;
        fd_.reset(open(localPath_.c_str(), O_RDONLY | O_CLOEXEC));
        // Never 0, because readBytes returns this value and 0 there means success.
        if (!fd_) openError_ = errno ? errno : EIO;
    }
    return fd_.get();
}

bool ZV_QDDataFromFile::isReadable() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    return !embeddedIsFile_ || _descriptorLocked() >= 0;
}

int ZV_QDDataFromFile::readBytes(uint64_t offset, void* buffer, size_t length) const {
    qk::DataRef current;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(dataLock_);
        // This reference keeps the data alive after the lock is released, even if another thread
        // replaces it.
        current = embeddedData_;
        if (!current) return EIO;
        if (embeddedIsFile_) {
            fd = _descriptorLocked();
            if (fd < 0) return openError_;
        }
    }
    if (fd < 0) return current->readBytes(offset, buffer, length);
    // Within the length of the current mapping, so that readBytes and length() agree.
    const uint64_t total = current->length();
    // Subtracting avoids the overflow that offset + length could have.
    if (offset > total || length > total - offset) return EIO;
    return ZV__readFullyAt(fd, offset, buffer, length);
}

void ZV_QDDataFromFile::_setEmbeddedData(qk::DataRef data) {
    std::lock_guard<std::mutex> guard(dataLock_);
    if (data == embeddedData_) return;
    if (embeddedData_) previousData_.push_back(std::move(embeddedData_));
    embeddedData_ = std::move(data);
    // From here readBytes and isReadable leave the file alone, until reinitialize takes up a new
    // mapping.
    embeddedIsFile_ = false;
}

qk::DataRef ZV_QDDataFromFile::_embeddedData() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    return embeddedData_;
}
