// The bytes of a temporary download file as a data object: a read-only mapping of the file,
// remapped on request while the download grows it. The file belongs to this object and is
// removed when the object is destroyed. readBytes reads the file through a descriptor (opened
// on its first use and kept), never through the mapping, so a body streamed from it cannot
// fault when the file shrinks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuindleKit/Data.h"
#include "platform/Files.h"

class ZV_QDDataFromFile : public qk::Data {
    struct Private {};

public:
    // nullptr when the file cannot be mapped (the file is then left alone); an empty file maps
    // as empty data. On success the object owns the file.
    static std::shared_ptr<ZV_QDDataFromFile> dataWithLocalFile(const std::string& path);
    static std::shared_ptr<ZV_QDDataFromFile> initWithLocalFile(const std::string& path) {
        return dataWithLocalFile(path);
    }
    ZV_QDDataFromFile(Private, std::string path, qk::DataRef mapping);
    // Drops the mappings and removes the file.
    ~ZV_QDDataFromFile() override;
    ZV_QDDataFromFile(const ZV_QDDataFromFile&) = delete;
    ZV_QDDataFromFile& operator=(const ZV_QDDataFromFile&) = delete;

    // Of the current mapping (nullptr and 0 when there is none). A pointer stays valid for the
    // object's life: earlier mappings are kept when the file is remapped.
    const uint8_t* bytes() const override;
    uint64_t length() const override;
    // Of the range within length(), read from the file (pread): 0; EIO when the range is not
    // within length() or the file no longer holds it; the error of the open or of the read.
    // Data set with _setEmbeddedData is read from that data.
    int readBytes(uint64_t offset, void* buffer, size_t length) const override;
    // False when the file cannot be opened for reading.
    bool isReadable() const override;

    // Maps the file again so that the data covers what was written since. Nothing changes
    // when the file has the size already mapped, so a finished download keeps one stable
    // pointer and length however often it is remapped. A failed remap keeps the old mapping.
    void reinitialize();
    // Replaces the current mapping (the old one is kept alive); the same object does nothing.
    void _setEmbeddedData(qk::DataRef data);
    // The current mapping: bytes and length that belong together even while another thread
    // remaps (read this rather than bytes() and length() one after the other during a download).
    qk::DataRef _embeddedData() const;
    const std::string& _localPath() const { return localPath_; }

    std::string className() const override { return "QDDataFromFile"; }

private:
    int _descriptorLocked() const;  // opens once; -1 with openError_ set

    qk::DataRef embeddedData_;
    bool embeddedIsFile_ = true;  // embeddedData_ maps the file (it was not set with _setEmbeddedData)
    mutable qk::FileDescriptor fd_;
    mutable bool openTried_ = false;
    mutable int openError_ = 0;
    std::vector<qk::DataRef> previousData_;
    std::string localPath_;
    mutable std::mutex dataLock_;
};

using ZV_QDDataFromFileRef = std::shared_ptr<ZV_QDDataFromFile>;
