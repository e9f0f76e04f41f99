// A response-body reader that keeps the whole body in memory, whatever the status (the body
// of an error answer is kept too, for the callers that read it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dav/DAVResponseBodyReader.h"
#include "platform/ByteBuffer.h"

class ZV__QDDAVDataReader : public DAVResponseBodyReader {
public:
    static std::shared_ptr<ZV__QDDAVDataReader> reader() { return std::make_shared<ZV__QDDAVDataReader>(); }

    // Drops what was read, and a failure.
    void reset() override;
    // Every status is accepted.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Appends a non-empty chunk; at the end of the body the bytes become the published data
    // without a copy. The buffer starts at the announced Content-Length of an answer that is
    // not chunked, up to 1 MiB, and grows geometrically as bytes arrive (without copying what
    // it holds: see qk::ByteBuffer); a first chunk that is the whole announced body is kept
    // as it is, without a copy. When the bytes cannot be held (out of memory) the request
    // gets a POSIX ENOMEM error, what was read is dropped and later chunks are ignored until
    // reset.
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;
    // The bytes read so far; nullptr before the first chunk and after a failure.
    qk::DataRef data() const override;

    // Tests: the room held for the body under way, and a ceiling on it beyond which growing
    // fails as if memory had run out (0: none).
    size_t _reservedBytes() const;
    void _setMemoryLimitForTesting(size_t bytes);

    std::string className() const override { return "QDDAVDataReader"; }

private:
    // Room for `more` bytes after those held; throws when it cannot be had. Under lock_.
    void _growFor(size_t more);

    mutable std::mutex lock_;
    bool hasData_ = false;
    qk::ByteBuffer data_;
    // The last answer of data(), reused until more bytes arrive. Once the body has ended it
    // owns the bytes and data_ is empty.
    mutable qk::DataRef published_;
    bool ended_ = false;
    bool failed_ = false;
    // The body length the answer announced, when it can be believed; -1 otherwise.
    int64_t announced_ = -1;
    size_t memoryLimit_ = 0;
};
