#include "platform/http/HTTPBodyQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qk {
namespace {

std::string patternOf(size_t n, size_t seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + seed) % 253);
    return out;
}

std::string text(const DataRef& data) { return std::string(reinterpret_cast<const char*>(data->bytes()), data->length()); }

// Bytes come out exactly as they went in, whatever the sizes on either side: appends of the
// transport's pieces, reads and takes of any limit, mixed.
TEST(HTTPBodyQueue, HandsOutEveryByteInOrderWhateverTheSizes) {
    constexpr size_t kChunk = HTTPBodyQueue::kChunkCapacity;
    struct Case {
        const char* name;
        std::vector<size_t> pieces;  // appended in turn, round after round
        std::vector<size_t> takes;   // limits, in turn; a 0 here means a read() of 1000 into a buffer
    };
    const Case cases[] = {
        {"transport pieces, whole chunks taken", {16384}, {kChunk}},
        {"one byte at a time", {1}, {3, 0, kChunk}},
        {"pieces larger than a chunk", {kChunk * 2 + 5}, {kChunk, 100}},
        {"takes smaller than the first chunk", {16384, 7}, {5000, 1}},
        {"reads across chunk boundaries", {16384}, {0, 0, kChunk * 3}},
        {"exactly the first chunk, then more", {HTTPBodyQueue::kFirstChunkCapacity, 1}, {kChunk * 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPBodyQueue queue;
        std::string in, out;
        size_t turn = 0, takeTurn = 0;
        auto drainOnce = [&] {
            const size_t limit = c.takes[takeTurn++ % c.takes.size()];
            if (limit == 0) {
                char buffer[1000];
                const size_t n = queue.read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
                out.append(buffer, n);
                return;
            }
            if (DataRef data = queue.take(limit)) {
                EXPECT_LE(data->length(), limit);
                EXPECT_GT(data->length(), 0u);
                out += text(data);
            }
        };
        while (in.size() < 3 * kChunk + 12345) {
            const std::string piece = patternOf(c.pieces[turn % c.pieces.size()], turn);
            ++turn;
            ASSERT_TRUE(queue.append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
            in += piece;
            if (turn % 3 == 0) drainOnce();
            EXPECT_EQ(queue.size(), in.size() - out.size());
        }
        while (!queue.empty()) drainOnce();
        EXPECT_EQ(queue.take(kChunk), nullptr);
        EXPECT_TRUE(out == in);
    }
}

TEST(HTTPBodyQueue, TakesAWholeChunkWithoutCopyingAndReusesItsMemoryOnceDropped) {
    constexpr size_t kChunk = HTTPBodyQueue::kChunkCapacity;
    HTTPBodyQueue queue;
    const std::string first = patternOf(HTTPBodyQueue::kFirstChunkCapacity, 1);
    ASSERT_TRUE(queue.append(reinterpret_cast<const uint8_t*>(first.data()), first.size()));
    const std::string second = patternOf(kChunk, 2);
    ASSERT_TRUE(queue.append(reinterpret_cast<const uint8_t*>(second.data()), second.size()));

    // The small first chunk, then a full one, each as it is.
    DataRef small = queue.take(kChunk);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(text(small), first);
    DataRef full = queue.take(kChunk);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(text(full), second);
    const uint8_t* memory = full->bytes();

    // Once its data is gone, the full chunk's memory holds the next full chunk.
    full.reset();
    const std::string third = patternOf(kChunk, 3);
    ASSERT_TRUE(queue.append(reinterpret_cast<const uint8_t*>(third.data()), third.size()));
    DataRef again = queue.take(kChunk);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->bytes(), memory);
    EXPECT_EQ(text(again), third);

    // A new body after clear() starts with a small chunk again.
    queue.clear();
    ASSERT_TRUE(queue.append(reinterpret_cast<const uint8_t*>("x"), 1));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take(10), nullptr);
}

}  // namespace
}  // namespace qk
