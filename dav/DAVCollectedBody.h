// The bytes of a response body gathered as they arrive, for the readers that keep a body
// (the GET, lock and multistatus readers). Not thread-safe: each reader guards it with its
// own lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ByteBuffer.h"
#include "platform/Data.h"

class DAVCollectedBody {
public:
    // Appends a chunk (an empty one changes nothing); false, with nothing kept changed, when
    // memory runs out. A chunk after finish() starts a new body.
    bool append(const qk::Data& chunk) {
        if (finished_) clear();
        if (chunk.empty()) return true;
        if (chunk.length() > SIZE_MAX || !buffer_.append(chunk.bytes(), static_cast<size_t>(chunk.length())))
            return false;
        published_.reset();
        return true;
    }
    // The bytes so far; nullptr before the first. Copied once for each run of chunks.
    qk::DataRef data() const {
        if (!published_ && buffer_.size() > 0)
            published_ = std::make_shared<const qk::Data>(buffer_.data(), buffer_.size());
        return published_;
    }
    // The end of the body: what was gathered becomes data() without a copy, empty data when
    // nothing came.
    qk::DataRef finish() {
        if (!finished_) {
            published_ = std::make_shared<const qk::ByteBufferData>(std::move(buffer_));
            buffer_ = qk::ByteBuffer();
            finished_ = true;
        }
        return published_;
    }
    void clear() {
        buffer_.release();
        published_.reset();
        finished_ = false;
    }

private:
    qk::ByteBuffer buffer_;
    mutable qk::DataRef published_;
    bool finished_ = false;
};
