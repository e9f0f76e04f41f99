// The contents of a local file as a data object, loaded (mapped, or read) only when the
// bytes are first needed, so that a large upload body is not read before the request starts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Data.h"

class ZV_QDFileData : public qk::Data {
public:
    // nullptr (and one log line) when the path is not an existing regular file.
    static std::shared_ptr<ZV_QDFileData> dataWithLocalFile(const std::string& path);
    static std::shared_ptr<ZV_QDFileData> initWithLocalFile(const std::string& path) { return dataWithLocalFile(path); }

    // Of the contents, loaded on first use; the file is never read again.
    const uint8_t* bytes() const override;
    uint64_t length() const override;

    // The contents, loaded on first use; nullptr when both mapping and reading failed.
    qk::DataRef _embeddedData() const;
    // The size read at creation.
    int64_t _lengthFromFileSystem() const { return lengthFromFileSystem_; }
    const std::string& _localPath() const { return localPath_; }

    std::string className() const override { return "QDFileData"; }

private:
    struct Private {};

public:
    ZV_QDFileData(Private, std::string path) : localPath_(std::move(path)) {}

private:
    void _initFileData() const;
    bool _initLengthFromFileSystem();

    mutable qk::DataRef embeddedData_;
    std::string localPath_;
    mutable std::mutex dataLock_;
    int64_t lengthFromFileSystem_ = -1;
};
