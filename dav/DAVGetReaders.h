// The response-body readers of the standard GET-like requests: one keeps a 200 body in
// memory, the other writes it to a file descriptor the caller hands over.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "dav/DAVCollectedBody.h"
#include "dav/DAVResponseBodyReader.h"
#include "QuindleKit/Data.h"
#include "platform/Files.h"

// Keeps the body of a 200 answer in memory; every other answer is left to the request's
// status mapping. The buffer starts with the first chunk, so an answer without body bytes
// leaves data() nullptr. Thread-safe: the request's thread feeds it, any thread may read it.
class ZV_DAVGetReader : public DAVResponseBodyReader {
public:
    using Ref = std::shared_ptr<ZV_DAVGetReader>;
    static Ref reader() { return std::make_shared<ZV_DAVGetReader>(); }

    // Drops the bytes (a new attempt starts from nothing).
    void reset() override;
    // 200 only.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Appends a chunk; the end of the body changes nothing. When the bytes cannot be held
    // the request gets a POSIX ENOMEM error and what was read is dropped.
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;
    // The bytes read so far; nullptr before the first chunk.
    qk::DataRef data() const override;

    std::string className() const override { return "DAVGetReader"; }

private:
    mutable std::mutex _lock;
    bool _failed = false;
    DAVCollectedBody _data;
};

// Writes the body of a 200 answer to a file descriptor and closes it at the end of the body.
//
// Ownership: the reader takes the descriptor over (it is moved in) and closes it itself, at
// the end of the body or, when no end comes (a transport failure, an abort), when the reader
// goes away. The caller must not close or reuse it.
//
// A write that fails (a full disk, a pipe whose reader has gone: EPIPE, never SIGPIPE) sets
// on the request an error of ZV_AYPOSIXErrorDomain with the errno; nothing more is written
// and the request ends with that error. So that a retried download does not leave the bytes
// of the broken attempt in front of the good ones, reset() truncates a regular file back to
// the offset it had when the reader took it; where that is impossible (a pipe, a socket)
// after bytes went out, the new attempt fails with ESPIPE instead of writing a corrupt copy.
class ZV__DAVGetToFileReader : public DAVResponseBodyReader {
public:
    using Ref = std::shared_ptr<ZV__DAVGetToFileReader>;
    static Ref initWithFileHandle(qk::FileDescriptor fileHandle) {
        return std::make_shared<ZV__DAVGetToFileReader>(std::move(fileHandle));
    }
    explicit ZV__DAVGetToFileReader(qk::FileDescriptor fileHandle);
    ZV__DAVGetToFileReader(const ZV__DAVGetToFileReader&) = delete;
    ZV__DAVGetToFileReader& operator=(const ZV__DAVGetToFileReader&) = delete;

    void reset() override;
    // 200 only.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Writes a chunk; nullptr closes the descriptor (a failed close is a write error too).
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;

    // Bytes written in the current attempt.
    uint64_t writtenLength() const;
    // Whether the descriptor is still open.
    bool isOpen() const;

    std::string className() const override { return "DAVGetToFileReader"; }

private:
    mutable std::mutex _lock;
    qk::FileDescriptor _fileHandle;
    // Where a regular file stood when it was handed over; -1 when it cannot be rewound.
    int64_t _startOffset = -1;
    uint64_t _written = 0;
    // Bytes of this attempt may have gone out.
    bool _dirty = false;
    // The errno that ends every later write of this attempt (0: none).
    int _writeError = 0;
};
