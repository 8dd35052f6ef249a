// The byte queue's room: made once for bytes a reader expects, kept when
// the queue empties; a large run at its front taken with its block, and
// storage given back for the next block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "ZubUtils/transport/ByteQueue.h"

namespace {

std::string Held(const zub::ByteQueue& queue) {
    return std::string(queue.Data(), queue.Size());
}

std::string Pattern(size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) % 251);
    return bytes;
}

// Appends all of the bytes.
void Fill(zub::ByteQueue& queue, const std::string& bytes) {
    queue.Append(bytes.data(), bytes.size());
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
        const std::string bytes = Pattern(900);
        Fill(queue, bytes);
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

TEST(ByteQueueTest, ReserveFrontPutsTheHeldBytesAtTheBlocksFront) {
    struct Case {
        const char* name;
        size_t consumed;  // of 1500 appended to a block of 10000
        size_t total;
        size_t capacity;  // afterwards
    };
    const Case cases[] = {
        {"already at the front with room", 0, 8000, 10000},
        {"moved to the front within the block", 1000, 8000, 10000},
        {"moved to the front of a larger block", 1000, 20000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zub::ByteQueue queue(10000);
        const char* const front = queue.Data();
        const std::string bytes = Pattern(1500 + c.total);
        Fill(queue, bytes.substr(0, 1500));
        queue.Consume(c.consumed);
        queue.ReserveFront(c.total);
        EXPECT_EQ(c.capacity, queue.Capacity());
        EXPECT_EQ(bytes.substr(c.consumed, 1500 - c.consumed), Held(queue));
        if (c.capacity == 10000) {
            EXPECT_EQ(front, queue.Data());
        }

        // The rest of the total arrives without a move and goes whole.
        const char* const block = queue.Data();
        const size_t more = c.total - queue.Size();
        Fill(queue, bytes.substr(1500, more));
        EXPECT_EQ(block, queue.Data());
        std::string out;
        ASSERT_TRUE(queue.TakeFront(c.total, out));
        EXPECT_EQ(block, out.data());
        EXPECT_TRUE(out == bytes.substr(c.consumed, c.total));
        EXPECT_TRUE(queue.Empty());
        EXPECT_EQ(c.capacity, queue.Capacity());
    }
}

// With most of the total already held, moving it would cost what taking it
// whole saves: the bytes stay where they are, as ReserveTotal leaves them.
TEST(ByteQueueTest, ReserveFrontMovesAtMostAnEighthOfTheTotal) {
    constexpr size_t kTotal = 8000;
    for (const size_t held :
         {kTotal / zub::ByteQueue::FRONT_MOVE_SHARE, kTotal / zub::ByteQueue::FRONT_MOVE_SHARE + 1}) {
        SCOPED_TRACE(held);
        zub::ByteQueue queue(10000);
        const char* const front = queue.Data();
        const std::string bytes = Pattern(100 + held);
        Fill(queue, bytes);
        queue.Consume(100);
        queue.ReserveFront(kTotal);
        EXPECT_EQ(bytes.substr(100), Held(queue));
        EXPECT_EQ(10000u, queue.Capacity());
        EXPECT_EQ(held == kTotal / zub::ByteQueue::FRONT_MOVE_SHARE, queue.Data() == front);
    }
}

TEST(ByteQueueTest, TakeFrontHandsOverTheBlockOnlyForALargeRunAtItsFront) {
    constexpr size_t kMin = zub::ByteQueue::TAKE_MIN_SIZE;
    struct Case {
        const char* name;
        size_t capacity;
        size_t held;  // appended from the block's front
        size_t consumed;
        size_t count;
        bool taken;
    };
    const Case cases[] = {
        {"the smallest run taken", 8000, 6000, 0, kMin, true},
        {"one byte below the smallest", 8000, 6000, 0, kMin - 1, false},
        {"every held byte", 8000, 8000, 0, 8000, true},
        {"half the block", 20000, 12000, 0, 10000, true},
        {"less than half the block", 20000, 12000, 0, 9999, false},
        {"not at the block's front", 8000, 6000, 1, kMin, false},
        {"more than held", 8000, 5000, 0, 5001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zub::ByteQueue queue(c.capacity);
        const std::string bytes = Pattern(c.held);
        Fill(queue, bytes);
        queue.Consume(c.consumed);
        const char* const block = queue.Data();
        std::string out = "untouched";
        ASSERT_EQ(c.taken, queue.TakeFront(c.count, out));
        EXPECT_EQ(c.capacity, queue.Capacity());
        if (!c.taken) {
            EXPECT_EQ("untouched", out);
            EXPECT_EQ(block, queue.Data());
            EXPECT_EQ(bytes.substr(c.consumed), Held(queue));
            continue;
        }
        EXPECT_EQ(block, out.data());
        EXPECT_TRUE(out == bytes.substr(0, c.count));
        EXPECT_NE(block, queue.Data());
        EXPECT_EQ(bytes.substr(c.count), Held(queue));
        // The queue goes on after them, in order.
        queue.Append("tail", 4);
        EXPECT_EQ(bytes.substr(c.count) + "tail", Held(queue));
        EXPECT_TRUE(out == bytes.substr(0, c.count));
    }
}

TEST(ByteQueueTest, AGivenBackStorageIsTheBlockTheQueueGoesOnWith) {
    zub::ByteQueue queue(8192);
    const std::string first = Pattern(8192 + 100, 1);
    Fill(queue, first);  // grows the block to 16384
    ASSERT_EQ(16384u, queue.Capacity());
    std::string a;
    ASSERT_TRUE(queue.TakeFront(8192 + 50, a));
    const char* const aBlock = a.data();

    // Given back, a's storage is the block after the next take, and that
    // take's storage the one after the next: two blocks circulate.
    queue.GiveBack(std::move(a));
    const char* expected = aBlock;
    for (unsigned round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string bytes = Held(queue) + Pattern(16384 - queue.Size(), round);
        Fill(queue, bytes.substr(queue.Size()));
        const char* const taken = queue.Data();
        std::string out;
        ASSERT_TRUE(queue.TakeFront(10000, out));
        EXPECT_EQ(taken, out.data());
        EXPECT_EQ(expected, queue.Data());
        EXPECT_TRUE(out == bytes.substr(0, 10000));
        EXPECT_EQ(bytes.substr(10000), Held(queue));
        queue.GiveBack(std::move(out));
        expected = taken;
    }

    // A spare smaller than the block is not what a take goes on with.
    zub::ByteQueue other(8192);
    std::string small(1000, 's');
    const char* const smallBlock = small.data();
    other.GiveBack(std::move(small));
    Fill(other, Pattern(8192));
    std::string out;
    ASSERT_TRUE(other.TakeFront(8192, out));
    EXPECT_NE(smallBlock, other.Data());
    EXPECT_EQ(8192u, other.Capacity());

    // A storage smaller than the spare kept does not replace it (either
    // would do for this growth).
    std::string large(100000, 'l');
    const char* const largeBlock = large.data();
    other.GiveBack(std::move(large));
    other.GiveBack(std::string(50000, 's'));
    other.ReserveFront(40000);
    EXPECT_EQ(largeBlock, other.Data());
}

TEST(ByteQueueTest, ASpareIsKeptUpToItsLargestSize) {
    constexpr size_t kMax = zub::ByteQueue::MAX_SPARE_SIZE;
    for (const size_t size : {kMax, kMax + 1}) {
        SCOPED_TRACE(size);
        std::string storage(size, 'x');
        ASSERT_EQ(size, storage.capacity());
        const char* const block = storage.data();
        zub::ByteQueue queue;
        queue.Append("head", 4);
        queue.GiveBack(std::move(storage));
        // The next growth takes the spare when one was kept (a storage not
        // kept is still alive here, so its address cannot come back).
        queue.ReserveFront(size);
        EXPECT_EQ(size == kMax, queue.Data() == block);
        EXPECT_EQ("head", Held(queue));
        EXPECT_GE(queue.Capacity(), size);
    }
}

}  // namespace
