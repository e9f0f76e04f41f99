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
    // memory runs out. A chunk after finish() starts a new body. The first chunk is kept as it
    // came; it is copied only when a second one follows, so a body of one chunk (most are)
    // is never copied.
    bool append(const qk::DataRef& chunk) {
        if (finished_) clear();
        if (!chunk || chunk->empty()) return true;
        if (chunk->length() > SIZE_MAX) return false;
        if (buffer_.size() == 0 && !published_) {
            published_ = chunk;
            return true;
        }
        const size_t length = static_cast<size_t>(chunk->length());
        if (buffer_.size() == 0) {  // the second chunk: the first one moves into the buffer
            const size_t first = static_cast<size_t>(published_->length());
            if (length > SIZE_MAX - first || !buffer_.reserve(first + length) ||
                !buffer_.append(published_->bytes(), first))
                return false;
        }
        if (!buffer_.append(chunk->bytes(), length)) {
            if (buffer_.size() == static_cast<size_t>(published_->length())) buffer_.release();
            return false;
        }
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
            if (buffer_.size() > 0 || !published_)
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
    // The first chunk while it is the only one; else the last answer of data(), until more
    // bytes arrive; after finish(), the body.
    mutable qk::DataRef published_;
    bool finished_ = false;
};
