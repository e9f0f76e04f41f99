// A byte buffer that grows with realloc: the allocator keeps large blocks in mappings of their
// own and grows them by remapping pages, never by copying, so a body read into it as it
// arrives costs about one write per byte whatever the growth steps, and a reader need not
// trust an announced length to be fast (a vector's growth copies everything each time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "QuindleKit/Data.h"

namespace qk {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

    // Room for at least that many bytes; false (nothing changed) when memory runs out.
    bool reserve(size_t capacity);
    // Appends, growing to at least twice the capacity when full; false (nothing changed) when
    // memory runs out.
    bool append(const void* bytes, size_t length);
    // Room for at least `atLeast` more bytes past the contents, growing as append does: the
    // place to write them, or nullptr when memory runs out. commit() then adds what was
    // written (at most the room, capacity() - size()).
    uint8_t* tail(size_t atLeast);
    void commit(size_t written) { size_ += written; }
    // Empties it, keeping its memory for new contents.
    void clear() { size_ = 0; }
    // Empties it and gives its memory back.
    void release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Data that owns a byte buffer's contents (no copy is made).
class ByteBufferData : public Data {
public:
    explicit ByteBufferData(ByteBuffer buffer) : buffer_(std::move(buffer)) {}
    const uint8_t* bytes() const override { return buffer_.data(); }
    uint64_t length() const override { return buffer_.size(); }
    std::string className() const override { return "Data"; }

private:
    ByteBuffer buffer_;
};

}  // namespace qk
