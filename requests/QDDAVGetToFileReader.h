// The download reader of the service's GET: it writes the body, chunk by chunk, into a local
// file instead of memory. Without a destination the file is a private temporary file under
// "/tmp" (mode 0600) whose data object removes it; with a destination the host's file is
// reserved when the reader is made (created exclusively, so an existing file is never
// touched) and the body is written beside it, moving into place only when a complete success
// answer (2xx) has arrived. The destination therefore never holds an error answer's body or a
// download cut off half-way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "requests/QDDAVDataReader.h"
#include "requests/QDDataFromFile.h"
#include "dav/DAVResponseBodyReader.h"

class ZV__QDDAVGetToFileReader : public DAVResponseBodyReader {
    struct Private {};

public:
    // A leading "~" of the destination is expanded. nullptr when a destination was given and
    // cannot be created (it exists already, or its folder does not take a new file). Without
    // a destination the reader always exists: when no temporary file can be made it keeps
    // the body in memory.
    static std::shared_ptr<ZV__QDDAVGetToFileReader> initWithSourcePath(
        const std::string& sourcePath, const std::optional<std::string>& localDestination);

    ZV__QDDAVGetToFileReader(Private, std::string sourcePath, std::optional<std::string> destination);
    // Removes every file the reader made that nobody else owns: a temporary file without a
    // data object, an unfinished download beside the destination and the destination's
    // reservation. A finished destination file stays.
    ~ZV__QDDAVGetToFileReader() override;
    ZV__QDDAVGetToFileReader(const ZV__QDDAVGetToFileReader&) = delete;
    ZV__QDDAVGetToFileReader& operator=(const ZV__QDDAVGetToFileReader&) = delete;

    // Starts again for the request being sent again: a download under way is truncated; a
    // finished destination file is removed and reserved afresh; a temporary download moves to
    // a new temporary file (the old one goes with its data object, or now when it has none).
    void reset() override;
    // Every status is accepted; only a 2xx answer ever reaches the destination.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Writes a chunk; nullptr ends the body (and moves a destination download into place).
    // A failure sets a POSIX-domain error with the system error number on the request; after a
    // failed write nothing more is written and the destination is not filled.
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;

    // In memory: the kept bytes. Destination: a new mapping of the finished file (empty data
    // while the download is under way, nullptr when nothing was put there). Temporary file:
    // the same ZV_QDDataFromFile every time, remapped to cover what was written since.
    qk::DataRef data() const override;

    // The destination, or the temporary file; nullopt while there is none.
    std::optional<std::string> localPath() const;
    std::shared_ptr<ZV_QDDataFromFile> mappedData() const;
    bool _useTempFile() const { return useTempFile_; }
    bool _keepsBodyInMemory() const;
    // The file the body is being written to (the temporary file, or the one beside the
    // destination); nullopt when none is open.
    std::optional<std::string> _writingPath() const;

    std::string className() const override { return "QDDAVGetToFileReader"; }

private:
    bool _makeFiles();          // under lock_
    void _discardOwnedFiles();  // under lock_
    int _finishDestination(bool success);  // under lock_; 0 or an errno

    mutable std::mutex lock_;
    std::optional<std::string> localPath_;
    qk::FileDescriptor fileHandle_;
    std::shared_ptr<ZV__QDDAVDataReader> standardReader_;
    mutable std::shared_ptr<ZV_QDDataFromFile> mappedData_;
    const bool useTempFile_;
    const std::string source_;
    const std::optional<std::string> destination_;

    // Destination downloads: the file being written beside the destination, the empty file
    // that holds the destination's name meanwhile, and the finished file once moved in.
    std::optional<std::string> stagingPath_;
    // Each identity comes with an open descriptor, so its inode number cannot pass to a file
    // someone else makes at that path.
    std::optional<qk::FileIdentity> reservation_;
    qk::FileDescriptor reservationFd_;
    std::optional<qk::FileIdentity> committed_;
    qk::FileDescriptor committedPin_;
    uint32_t statusCode_ = 0;
    bool ended_ = false;
    // A reset could not make a new file: the next chunk fails with this error number.
    int unavailableError_ = 0;
    // A chunk could not be written: later chunks and the end fail with this error number.
    int writeError_ = 0;
};

// The prefix of the library's temporary names: ".QD_<process id>:<seconds since 1970>l:",
// fixed on first use for the life of the process.
std::string ZV__tempFilePrefix();

// The last path component: "a/b/" gives "b", "/x/y.txt" gives "y.txt", a name without any
// slash gives "", "/" gives "" and nullopt gives nullopt.
std::optional<std::string> ZV__baseName(const std::optional<std::string>& path);
