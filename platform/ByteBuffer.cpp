#include "platform/ByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qk {

namespace {

// More than any machine this runs on holds: refused without asking the allocator, which some
// (the sanitizers') treat a request that large as a fault of the program.
constexpr size_t kMaxCapacity = size_t{1} << 39;

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ByteBuffer::release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool ByteBuffer::reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > kMaxCapacity) return false;
    // The allocator keeps large blocks in mappings of their own and grows them by remapping
    // their pages (mremap), so nothing held is copied; small ones reuse warm heap memory.
    void* grown = std::realloc(data_, capacity);
    if (!grown) return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return true;
}

uint8_t* ByteBuffer::tail(size_t atLeast) {
    if (atLeast > SIZE_MAX - size_) return nullptr;
    const size_t needed = size_ + atLeast;
    if (needed > capacity_ && !reserve(std::max(needed, capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2)))
        return nullptr;
    return data_ + size_;
}

bool ByteBuffer::append(const void* bytes, size_t length) {
    if (length == 0) return true;
    uint8_t* place = tail(length);
    if (!place) return false;
    std::memcpy(place, bytes, length);
    size_ += length;
    return true;
}

}  // namespace qk
