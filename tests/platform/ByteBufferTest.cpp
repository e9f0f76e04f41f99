// The growable byte buffer: contents survive every growth step (on the heap, across the move
// into a mapping, and while the mapping grows), impossible sizes are refused, and its data
// object hands the bytes over without a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/ByteBuffer.h"

namespace {

std::string pattern(size_t n, int salt) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + static_cast<size_t>(salt)) % 251);
    return out;
}

}  // namespace

TEST(ByteBuffer, GrowsWithoutLosingBytes) {
    // Chunk sizes that cross the heap-to-mapping step at different offsets.
    for (size_t chunk : {size_t{1}, size_t{1000}, size_t{65536}, size_t{300000}, size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        qk::ByteBuffer buffer;
        std::string expected;
        for (int i = 0; expected.size() < (size_t{6} << 20) && i < 20000; ++i) {
            const std::string piece = pattern(chunk, i);
            ASSERT_TRUE(buffer.append(piece.data(), piece.size()));
            expected += piece;
        }
        ASSERT_EQ(buffer.size(), expected.size());
        EXPECT_GE(buffer.capacity(), buffer.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), expected);
    }
}

TEST(ByteBuffer, WritesIntoItsTailInPlace) {
    qk::ByteBuffer buffer;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        uint8_t* place = buffer.tail(size_t{64} << 10);
        ASSERT_NE(place, nullptr);
        ASSERT_GE(buffer.capacity() - buffer.size(), size_t{64} << 10);
        const std::string piece = pattern(50000, i);
        std::copy(piece.begin(), piece.end(), place);
        buffer.commit(piece.size());
        expected += piece;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), expected);
    EXPECT_EQ(buffer.tail(SIZE_MAX), nullptr);
}

TEST(ByteBuffer, RefusesWhatCannotBeHeldAndStaysAsItWas) {
    qk::ByteBuffer buffer;
    ASSERT_TRUE(buffer.append("abc", 3));
    EXPECT_FALSE(buffer.reserve(SIZE_MAX - 10));
    EXPECT_FALSE(buffer.append("x", SIZE_MAX));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), "abc");
}

TEST(ByteBuffer, MovesAndHandsItsBytesToData) {
    qk::ByteBuffer buffer;
    const std::string big = pattern(size_t{1} << 20, 7);
    ASSERT_TRUE(buffer.append(big.data(), big.size()));
    const uint8_t* bytes = buffer.data();
    qk::ByteBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
    qk::ByteBufferData data(std::move(moved));
    EXPECT_EQ(data.bytes(), bytes);  // no copy
    EXPECT_EQ(data.toString(), big);
}
