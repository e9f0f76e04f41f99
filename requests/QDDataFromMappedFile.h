// The contents of an open file as a shared, writable memory mapping: writes through the
// mapping reach the file and later writes to the file show in it. The length is fixed when
// first read. readBytes reads through the descriptor (pread), never the mapping, so a body
// streamed from it fails with EIO instead of faulting when the file shrinks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "QuindleKit/Data.h"
#include "platform/Files.h"

class ZV_QDDataFromMappedFile : public qk::Data {
public:
    // Takes ownership of the descriptor (closed on destruction); it must be open for reading
    // and writing.
    explicit ZV_QDDataFromMappedFile(int fileDescriptor) : fileHandle_(fileDescriptor) {}
    static std::shared_ptr<ZV_QDDataFromMappedFile> initWithFileHandle(int fileDescriptor) {
        return std::make_shared<ZV_QDDataFromMappedFile>(fileDescriptor);
    }
    ~ZV_QDDataFromMappedFile() override;
    ZV_QDDataFromMappedFile(const ZV_QDDataFromMappedFile&) = delete;
    ZV_QDDataFromMappedFile& operator=(const ZV_QDDataFromMappedFile&) = delete;

    // The file's size when first asked (0 when it cannot be read).
    uint64_t length() const override;
    // The mapping, made on first use; nullptr when it cannot be made.
    const uint8_t* bytes() const override;
    // Of the range within length(): 0; EIO when the range is not within length() or the file
    // no longer holds it; EBADF without a descriptor; else the read's error.
    int readBytes(uint64_t offset, void* buffer, size_t length) const override;
    // False without a descriptor, or when its file cannot be examined.
    bool isReadable() const override;

    // Appends "ABC123" to the file through the descriptor (a testing aid).
    void simulateAdditionalWrite();

    std::string className() const override { return "QDDataFromMappedFile"; }

private:
    void _initLength() const;    // under dataLock_
    void _initMapping() const;   // under dataLock_

    const qk::FileDescriptor fileHandle_;
    mutable std::mutex dataLock_;
    mutable void* data_ = nullptr;
    mutable uint64_t len_ = 0;
    mutable bool alreadyInitialized_ = false;
    mutable bool lenInitialized_ = false;
};
