#include "platform/http/HTTPBodyQueue.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qk {

bool HTTPBodyQueue::append(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
            ByteBuffer chunk;
            const size_t capacity = chunks_.empty() && size_ == 0 ? kFirstChunkCapacity : kChunkCapacity;
            if (!chunk.reserve(std::max(capacity, std::min(length, kChunkCapacity)))) return false;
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

DataRef HTTPBodyQueue::take(size_t maxLength) {
    if (chunks_.empty() || maxLength == 0) return nullptr;
    ByteBuffer& front = chunks_.front();
    const size_t available = front.size() - frontOffset_;
    if (frontOffset_ == 0 && available <= maxLength) {
        auto data = std::make_shared<ByteBufferData>(std::move(front));
        chunks_.pop_front();
        size_ -= available;
        return data;
    }
    ByteBuffer piece;
    const size_t n = std::min(available, maxLength);
    if (!piece.append(front.data() + frontOffset_, n)) return nullptr;
    frontOffset_ += n;
    size_ -= n;
    if (frontOffset_ == front.size()) {
        chunks_.pop_front();
        frontOffset_ = 0;
    }
    return std::make_shared<ByteBufferData>(std::move(piece));
}

size_t HTTPBodyQueue::read(uint8_t* out, size_t length) {
    size_t copied = 0;
    while (copied < length && !chunks_.empty()) {
        ByteBuffer& front = chunks_.front();
        const size_t n = std::min(length - copied, front.size() - frontOffset_);
        std::memcpy(out + copied, front.data() + frontOffset_, n);
        copied += n;
        frontOffset_ += n;
        if (frontOffset_ == front.size()) {
            chunks_.pop_front();
            frontOffset_ = 0;
        }
    }
    size_ -= copied;
    return copied;
}

void HTTPBodyQueue::clear() {
    chunks_.clear();
    frontOffset_ = 0;
    size_ = 0;
}

}  // namespace qk
