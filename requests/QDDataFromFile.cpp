#include "requests/QDDataFromFile.h"

#include "platform/Files.h"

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
    if (!mapping || mapping->length() == embeddedData_->length()) return;
    previousData_.push_back(std::move(embeddedData_));
    embeddedData_ = std::move(mapping);
}

void ZV_QDDataFromFile::_setEmbeddedData(qk::DataRef data) {
    std::lock_guard<std::mutex> guard(dataLock_);
    if (data == embeddedData_) return;
    if (embeddedData_) previousData_.push_back(std::move(embeddedData_));
    embeddedData_ = std::move(data);
}

qk::DataRef ZV_QDDataFromFile::_embeddedData() const {
    std::lock_guard<std::mutex> guard(dataLock_);
    return embeddedData_;
}
