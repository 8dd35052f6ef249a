/*
 * Checks a byte queue that stores its content in a ring: reading and peeking across the wrap,
 * growing while wrapped, and moving the read offset both ways. Pattern supplies recognisable text
 * and ReadAll drains the queue, so the tests compare whole strings and notice a lost or reordered
 * byte.
 */
#include "MorviaRudp/containers/ByteQueue.h"

#include <string>

#include <gtest/gtest.h>

namespace DataStructures {
namespace {

// The period of 23 does not divide 256, so bytes shifted by a whole buffer differ: 256 % 23 is 3.
std::string Pattern(size_t length, char first) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(first + i % 23);
    }
    return text;
}

// Reads without peeking, so the queue is empty afterwards. An empty queue gives an empty string
// without a call to ReadBytes.
std::string ReadAll(ByteQueue& queue) {
    std::string text(queue.GetBytesWritten(), '\0');
    if (!text.empty()) {
        EXPECT_TRUE(queue.ReadBytes(&text[0], static_cast<uint32_t>(text.size()), false));
    }
    return text;
}

TEST(ByteQueueTest, WrapsAroundAndPeeks) {
    ByteQueue queue;
    char out[16];
    EXPECT_FALSE(queue.ReadBytes(out, sizeof out, false));
    queue.WriteBytes("0123456789", 10, __FILE__, __LINE__);
    uint32_t contiguous = 0;
    queue.PeekContiguousBytes(&contiguous);
    EXPECT_EQ(10u, contiguous);

    ASSERT_TRUE(queue.ReadBytes(out, 8, true));  // peek leaves the content
    EXPECT_EQ(10u, queue.GetBytesWritten());
    ASSERT_TRUE(queue.ReadBytes(out, 8, false));
    EXPECT_EQ("01234567", std::string(out, 8));

    const std::string more = Pattern(250, 'a');
    queue.WriteBytes(more.data(), 250, __FILE__, __LINE__);  // 2 + 250 of 256: wraps
    EXPECT_EQ(252u, queue.GetBytesWritten());
    char* start = queue.PeekContiguousBytes(&contiguous);
    // Reading starts at offset 8, so 248 bytes run to the end of the buffer and the last 4 lie at
    // its start.
    EXPECT_EQ(256u - 8u, contiguous);
    EXPECT_EQ("89", std::string(start, 2));
    EXPECT_EQ("89" + more, ReadAll(queue));
}

// Growing while the content wraps keeps every byte in order.
TEST(ByteQueueTest, GrowsWhileWrappedWithoutLosingOrder) {
    // With 200 consumed, the larger part of the content sits at the buffer's start; with 20
    // consumed, it sits at the end.
    for (const uint32_t consumed : {200u, 20u}) {
        ByteQueue queue;
        std::string expected = Pattern(250, 'A');
        queue.WriteBytes(expected.data(), 250, __FILE__, __LINE__);
        char sink[256];
        ASSERT_TRUE(queue.ReadBytes(sink, consumed, false));
        expected.erase(0, consumed);
        const std::string wrapped = Pattern(consumed, 'k');  // fills to the brim, wrapping
        queue.WriteBytes(wrapped.data(), consumed, __FILE__, __LINE__);
        expected += wrapped;
        const std::string big = Pattern(700, '!');
        queue.WriteBytes(big.data(), 700, __FILE__, __LINE__);
        expected += big;
        EXPECT_EQ(expected, ReadAll(queue)) << consumed;
    }
}

TEST(ByteQueueTest, OffsetMovesAndClear) {
    ByteQueue queue;
    queue.IncrementReadOffset(5);  // no buffer yet: nothing
    queue.WriteBytes("abcdef", 6, __FILE__, __LINE__);
    queue.IncrementReadOffset(4);
    EXPECT_EQ(2u, queue.GetBytesWritten());
    queue.DecrementReadOffset(2);
    EXPECT_EQ("cdef", ReadAll(queue));
    queue.DecrementReadOffset(20);  // before the start: wraps to the end
    // Only six bytes were ever written, so just the count is compared here.
    EXPECT_EQ(20u, queue.GetBytesWritten());
    queue.Clear(__FILE__, __LINE__);
    EXPECT_EQ(0u, queue.GetBytesWritten());
    queue.WriteBytes("x", 1, __FILE__, __LINE__);
    EXPECT_EQ("x", ReadAll(queue));
}

}  // namespace
}  // namespace DataStructures
