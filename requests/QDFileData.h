// The contents of a local file as a data object. The length is the file's size when the
// object was made: a request declares its Content-Length from it. The file is opened on first
// use (isReadable, readBytes or bytes) and that one descriptor serves every later read, so the
// bytes always come from the file that was opened, whatever happens to its path afterwards.
// Upload bodies are read through readBytes, never through a mapping: a file that shrinks while
// it is sent then fails the read (EIO) instead of killing the process with SIGBUS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QuindleKit/Data.h"
#include "platform/Files.h"

class ZV_QDFileData : public qk::Data {
public:
    // nullptr (and one log line) when the path is not an existing regular file.
    static std::shared_ptr<ZV_QDFileData> dataWithLocalFile(const std::string& path);
    static std::shared_ptr<ZV_QDFileData> initWithLocalFile(const std::string& path) { return dataWithLocalFile(path); }

    // The whole contents, mapped (or read) on first use; the file is never read again for it.
    // nullptr when the file cannot be opened or no longer holds length() bytes. Whole-content
    // callers only: the mapping still faults if the file shrinks later.
    const uint8_t* bytes() const override;
    // The size at creation; never opens, maps or reads the file.
    uint64_t length() const override;
    // Through the descriptor (pread), never the mapping: 0; EIO when the range is not within
    // length() or the file no longer holds it; the error of the open when the file could not
    // be opened; the error of the read otherwise.
    int readBytes(uint64_t offset, void* buffer, size_t length) const override;
    // False when the file could not be opened (removed since the object was made, say).
    bool isReadable() const override;

    // The contents, loaded on first use; nullptr as for bytes().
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
    bool _initLengthFromFileSystem();
    // Opens the file once; the descriptor, or -1 with openError_ set. Under dataLock_.
    int _descriptorLocked() const;

    mutable qk::DataRef embeddedData_;
    mutable bool loadTried_ = false;
    mutable qk::FileDescriptor fd_;
    mutable bool openTried_ = false;
    mutable int openError_ = 0;
    std::string localPath_;
    mutable std::mutex dataLock_;
    int64_t lengthFromFileSystem_ = -1;
};

// Reads exactly length bytes at offset from the descriptor: 0, the read's errno, or EIO when
// the file ends before the range does.
int ZV__readFullyAt(int fd, uint64_t offset, void* buffer, size_t length);
