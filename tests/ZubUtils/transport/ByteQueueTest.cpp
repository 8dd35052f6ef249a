// The byte queue's room: made once for bytes a reader expects, kept when
// the queue empties.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ZubUtils/transport/ByteQueue.h"

namespace {

std::string Held(const zub::ByteQueue& queue) {
    return std::string(queue.Data(), queue.Size());
}

TEST(ByteQueueTest, ReserveTotalMakesTheRoomInOneStepAndTheRoomStays) {
    zub::ByteQueue queue;  // 128 bytes
    queue.Append("--head", 6);
    queue.Consume(2);
    queue.ReserveTotal(100000);
    EXPECT_EQ(100000u, queue.Capacity());
    EXPECT_EQ("head", Held(queue));

    // The expected bytes arrive in pieces without another move.
    const char* const block = queue.Data();
    std::string rest(100000 - 4, '\0');
    for (size_t i = 0; i < rest.size(); ++i)
        rest[i] = static_cast<char>('a' + i % 26);
    for (size_t at = 0; at < rest.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, rest.size() - at);
        std::copy_n(rest.data() + at, n, queue.Reserve(n));
        queue.Commit(n);
        ASSERT_EQ(block, queue.Data());
    }
    EXPECT_EQ("head" + rest, Held(queue));

    queue.Consume(queue.Size());
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(100000u, queue.Capacity());
    queue.ReserveTotal(100000);
    EXPECT_EQ(block, queue.Data());
    EXPECT_EQ(100000u, queue.Capacity());
}

TEST(ByteQueueTest, ReserveTotalWithinTheBlockMovesOnlyOverAConsumedFrontAsLarge) {
    struct Case {
        const char* name;
        size_t consumed;  // of 900 appended to a block of 1000
        size_t total;
        size_t capacity;  // afterwards
    };
    const Case cases[] = {
        {"room already after the front", 100, 900, 1000},
        {"front at least as large as the held bytes: moved", 600, 700, 1000},
        {"front smaller than the held bytes: a new block", 100, 950, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zub::ByteQueue queue(1000);
        std::string bytes(900, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i % 251);
        queue.Append(bytes.data(), bytes.size());
        queue.Consume(c.consumed);
        queue.ReserveTotal(c.total);
        EXPECT_EQ(c.capacity, queue.Capacity());
        EXPECT_EQ(bytes.substr(c.consumed), Held(queue));
        const char* const block = queue.Data();
        const size_t room = c.total - queue.Size();
        queue.Reserve(room);
        EXPECT_EQ(block, queue.Data());
    }
}

}  // namespace
