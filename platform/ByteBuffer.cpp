#include "platform/ByteBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qk {

namespace {

// From this size on the contents live in a mapping of their own, which mremap grows in place
// or moves by page tables, never by copying.
constexpr size_t kMappedFrom = size_t{256} << 10;

size_t pageRounded(size_t n) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return n > SIZE_MAX - page ? 0 : (n + page - 1) / page * page;
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void ByteBuffer::release() {
    if (data_) {
        if (mapped_)
            munmap(data_, capacity_);
        else
            std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

bool ByteBuffer::reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity < kMappedFrom) {
        void* grown = std::realloc(data_, capacity);
        if (!grown) return false;
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
        return true;
    }
    const size_t length = pageRounded(capacity);
    if (length == 0) return false;
    void* grown = mapped_ ? mremap(data_, capacity_, length, MREMAP_MAYMOVE)
                          : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return false;
    if (!mapped_) {
        // The heap part is copied once, when the contents outgrow it.
        if (size_ > 0) std::memcpy(grown, data_, size_);
        std::free(data_);
        mapped_ = true;
    }
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = length;
    return true;
}

bool ByteBuffer::append(const void* bytes, size_t length) {
    if (length == 0) return true;
    if (length > SIZE_MAX - size_) return false;
    const size_t needed = size_ + length;
    if (needed > capacity_ && !reserve(std::max(needed, capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2)))
        return false;
    std::memcpy(data_ + size_, bytes, length);
    size_ = needed;
    return true;
}

}  // namespace qk
