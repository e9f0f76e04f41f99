// The bytes of a response body gathered as they arrive, for the readers that keep a body
// (the GET and lock readers). Not thread-safe: each reader guards it with its
// own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ByteBuffer.h"
#include "QuindleKit/Data.h"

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

// The chunks of a body kept as they came, joined only when someone asks for the whole body:
// for a reader that parses the bytes as they arrive and keeps the body only for the callers
// that may ask for it, so that the body is not copied on the way. Not thread-safe, as above.
class DAVKeptChunks {
public:
    // A chunk after finish() starts a new body. Throws std::bad_alloc when memory runs out.
    void append(const qk::DataRef& chunk) {
        if (finished_) clear();
        if (!chunk || chunk->empty()) return;
        chunks_.push_back(chunk);
    }
    void finish() { finished_ = true; }
    // The bytes so far, joined once (the chunks then give way to the joined copy); nullptr
    // before the first chunk of an unfinished body, or when memory runs out; empty data for a
    // finished body that had none.
    qk::DataRef data() const {
        if (chunks_.empty()) return finished_ ? std::make_shared<const qk::Data>() : nullptr;
        if (chunks_.size() == 1) return chunks_.front();
        uint64_t total = 0;
        for (const auto& chunk : chunks_) total += chunk->length();
        qk::ByteBuffer joined;
        if (total > SIZE_MAX || !joined.reserve(static_cast<size_t>(total))) return nullptr;
        for (const auto& chunk : chunks_) joined.append(chunk->bytes(), static_cast<size_t>(chunk->length()));
        chunks_.assign(1, std::make_shared<const qk::ByteBufferData>(std::move(joined)));
        return chunks_.front();
    }
    void clear() {
        chunks_.clear();
        finished_ = false;
    }

private:
    mutable std::vector<qk::DataRef> chunks_;
    bool finished_ = false;
};
