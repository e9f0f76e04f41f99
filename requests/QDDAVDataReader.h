// A response-body reader that keeps the whole body in memory, whatever the status (the body
// of an error answer is kept too, for the callers that read it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dav/DAVResponseBodyReader.h"

class ZV__QDDAVDataReader : public DAVResponseBodyReader {
public:
    static std::shared_ptr<ZV__QDDAVDataReader> reader() { return std::make_shared<ZV__QDDAVDataReader>(); }

    // Drops what was read.
    void reset() override;
    // Every status is accepted.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Appends a non-empty chunk; at the end of the body the bytes become the published data
    // without a copy.
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;
    // The bytes read so far; nullptr before the first chunk.
    qk::DataRef data() const override;

    std::string className() const override { return "QDDAVDataReader"; }

private:
    mutable std::mutex lock_;
    bool hasData_ = false;
    std::vector<uint8_t> data_;
    // The last answer of data(), reused until more bytes arrive. Once the body has ended it
    // owns the bytes and data_ is empty.
    mutable qk::DataRef published_;
    bool ended_ = false;
};
