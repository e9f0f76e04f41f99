// The response bytes a stream holds between the transport and its reader: written once, in
// arrival order, into chunks of their own, and handed out as data that owns its chunk, so a
// body crosses the stack with one copy (the transport's buffer into a chunk) and is never
// moved inside the queue. Not thread-safe: the stream's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/ByteBuffer.h"
#include "QuindleKit/Data.h"

namespace qk {

class HTTPBodyQueue {
public:
    // The largest chunk: a file reader writes each chunk it is handed with one call, and
    // writes of about this size keep loopback transfers at their fastest.
    static constexpr size_t kChunkCapacity = 256 * 1024;
    // The first chunk of a body is small: most bodies are, and each gets new memory.
    // The queue is one body: clear() starts the next.
    static constexpr size_t kFirstChunkCapacity = 16 * 1024;

    // Appends; false when memory runs out, with what came before the failure kept (the
    // stream then fails its transfer).
    bool append(const uint8_t* bytes, size_t length);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The oldest bytes, at most maxLength of them: the first chunk itself when it is taken
    // whole, else a copy of its front; nullptr when empty, or when out of memory (the bytes
    // then cannot all be had: the queue is for clearing).
    DataRef take(size_t maxLength);
    // Copies out at most length bytes; the count.
    size_t read(uint8_t* out, size_t length);
    void clear();

private:
    // A new chunk of that capacity: a full-size one from the recycled ones when there is one.
    static bool makeChunk(ByteBuffer& chunk, size_t capacity);
    // Data owning a chunk; a full-size chunk goes back to be recycled when the data is gone.
    static DataRef wrap(ByteBuffer chunk);

    std::deque<ByteBuffer> chunks_;
    size_t frontOffset_ = 0;  // bytes of the first chunk already handed out
    size_t size_ = 0;
    bool started_ = false;  // a chunk was made for this body
};

}  // namespace qk
