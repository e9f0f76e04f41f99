/*
 * Buffers a body in a deque of chunks: append fills the last one to its capacity, while take and
 * read drain the first from frontOffset_ on. Full-size chunks can circulate: makeChunk prefers a
 * spare one, wrap hands it out as data, and the end of that data, or clear, gives it back. A
 * capacity of exactly kChunkCapacity is what marks a chunk as recyclable. size_ counts the bytes
 * not yet handed out.
 */
#include "platform/http/HTTPBodyQueue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace qk {

namespace {

// Full-size chunks whose data is gone, kept for the next ones: a large body then runs through
// the same warm memory instead of new pages, each of which the kernel would fault in and zero.
// Bounded: about what one stream buffers before it pauses its transfer, twice. Leaf lock.
class RecycledChunks {
public:
    static RecycledChunks& shared() {
        static RecycledChunks* chunks = new RecycledChunks;  // never destroyed: data may outlive main
        return *chunks;
    }
    bool take(ByteBuffer& chunk) {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return false;
        chunk = std::move(spare_.back());
        spare_.pop_back();
        return true;
    }
    void give(ByteBuffer chunk) {
        chunk.clear();
        std::lock_guard lock(mutex_);
        // Once the store is full, the chunk is simply freed with the parameter.
        if (spare_.size() < kKept) spare_.push_back(std::move(chunk));
    }

private:
    // Eight chunks of 256 KiB: at most 2 MiB stay allocated while idle.
    static constexpr size_t kKept = 8;
    std::mutex mutex_;
    std::vector<ByteBuffer> spare_;
};

class RecycledChunkData : public Data {
public:
    explicit RecycledChunkData(ByteBuffer chunk) : chunk_(std::move(chunk)) {}
    // Runs on whichever thread drops the last reference, outside the stream's lock perhaps, which
    // is why the store has its own mutex.
    ~RecycledChunkData() override { RecycledChunks::shared().give(std::move(chunk_)); }
    const uint8_t* bytes() const override { return chunk_.data(); }
    uint64_t length() const override { return chunk_.size(); }
    std::string className() const override { return "Data"; }

private:
    ByteBuffer chunk_;
};

}  // namespace

bool HTTPBodyQueue::makeChunk(ByteBuffer& chunk, size_t capacity) {
    if (capacity == kChunkCapacity && RecycledChunks::shared().take(chunk)) return true;
    return chunk.reserve(capacity);
}

DataRef HTTPBodyQueue::wrap(ByteBuffer chunk) {
    if (chunk.capacity() == kChunkCapacity) return std::make_shared<RecycledChunkData>(std::move(chunk));
    return std::make_shared<ByteBufferData>(std::move(chunk));
}

bool HTTPBodyQueue::append(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
            ByteBuffer chunk;
            const size_t capacity = started_ ? kChunkCapacity : kFirstChunkCapacity;
            started_ = true;
            // As the first append of a body, 100 bytes ask for a 16 KiB chunk, 40,000 bytes for
            // one of just that size, and 1 MiB for four of 256 KiB.
            if (!makeChunk(chunk, std::max(capacity, std::min(length, kChunkCapacity)))) return false;
            chunks_.push_back(std::move(chunk));
        }
        ByteBuffer& last = chunks_.back();
        const size_t n = std::min(length, last.capacity() - last.size());
        std::memcpy(last.tail(n), bytes, n);  // within the capacity: tail never grows it
        last.commit(n);
        bytes += n;
        length -= n;
        size_ += n;
    }
    return true;
}

DataRef HTTPBodyQueue::take(size_t maxLength) try {
    if (chunks_.empty() || maxLength == 0) return nullptr;
    ByteBuffer& front = chunks_.front();
    const size_t available = front.size() - frontOffset_;
    // Only an untouched chunk that fits is given away whole. From a chunk of 100 bytes, take(40)
    // copies 40 and moves frontOffset_ to 40; the next take(100) copies the other 60 and drops the
    // chunk.
    if (frontOffset_ == 0 && available <= maxLength) {
        DataRef data = wrap(std::move(front));
        chunks_.pop_front();
        size_ -= available;
        return data;
    }
    ByteBuffer piece;
    const size_t n = std::min(available, maxLength);
    if (!piece.append(front.data() + frontOffset_, n)) return nullptr;
    DataRef data = std::make_shared<ByteBufferData>(std::move(piece));
    frontOffset_ += n;
    size_ -= n;
    if (frontOffset_ == front.size()) {
        chunks_.pop_front();
        frontOffset_ = 0;
    }
    return data;
} catch (const std::bad_alloc&) {
    return nullptr;
}

size_t HTTPBodyQueue::read(uint8_t* out, size_t length) {
    size_t copied = 0;
    while (copied < length && !chunks_.empty()) {
        ByteBuffer& front = chunks_.front();
        const size_t n = std::min(length - copied, front.size() - frontOffset_);
        std::memcpy(out + copied, front.data() + frontOffset_, n);
        copied += n;
        frontOffset_ += n;
        // A drained chunk goes at once, even with capacity left; the next append then starts a new
        // one.
        if (frontOffset_ == front.size()) {
            chunks_.pop_front();
            frontOffset_ = 0;
        }
    }
    size_ -= copied;
    return copied;
}

void HTTPBodyQueue::clear() {
    for (auto& chunk : chunks_)
        if (chunk.capacity() == kChunkCapacity) RecycledChunks::shared().give(std::move(chunk));
    chunks_.clear();
    frontOffset_ = 0;
    size_ = 0;
    // The next body begins with a small chunk again.
    started_ = false;
}

}  // namespace qk
