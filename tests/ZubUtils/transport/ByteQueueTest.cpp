// The byte queue's room: made once for bytes a reader expects, kept when
// the queue empties; a large run at its front taken with its block, and
// storage given back for the next block.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// A total the block can hold moves the held bytes to its front, however
// small the consumed front is; only a larger total makes a new block, of
// exactly the total.
TEST(ByteQueueTest, ReserveTotalMovesWhenTheBlockIsLargeEnough) {
    struct Case {
        const char* name;
        size_t consumed;  // of 900 appended to a block of 1000
        size_t total;
        size_t capacity;  // afterwards
    };
    const Case cases[] = {
        {"room already after the front", 100, 900, 1000},
        {"front at least as large as the held bytes: moved", 600, 700, 1000},
        {"front smaller than the held bytes: moved", 100, 1000, 1000},
        {"one byte past the block: a block of the total", 100, 1001, 1001},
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

// A frame's head is consumed and its content gets its room: from the
// block's front while at most an eighth of the content is here (so it is
// taken whole), else where the content lies.
TEST(ByteQueueTest, ReserveForFrameConsumesTheHeadAndMakesTheContentsRoom) {
    constexpr size_t kHead = 100;
    constexpr size_t kSlack = 64;
    struct Case {
        const char* name;
        size_t before;  // bytes consumed ahead of the frame
        size_t held;    // of the content, after the head
        size_t content;
        size_t capacity;  // afterwards
        bool atFront;     // the content starts the block
    };
    constexpr size_t kEighth = 8000 / zub::ByteQueue::FRONT_MOVE_SHARE;
    const Case cases[] = {
        {"already at the front with room", 0, 0, 8000, 10000, true},
        {"moved to the front within the block", 1000, 500, 8000, 10000, true},
        {"moved to the front of a larger block", 1000, 500, 20000, 20000 + kSlack, true},
        {"an eighth of the content here: moved", 1000, kEighth, 8000, 10000, true},
        {"one byte more: left where it lies", 1000, kEighth + 1, 8000, 10000, false},
        {"the whole content here: nothing moves", 1000, 900, 900, 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zub::ByteQueue queue(10000);
        const char* const front = queue.Data();
        const std::string content = Pattern(c.content, 3);
        Fill(queue, std::string(c.before, 'p') + std::string(kHead, 'h') + content.substr(0, c.held));
        queue.Consume(c.before);
        queue.ReserveForFrame(kHead, c.content, kSlack);
        EXPECT_EQ(c.capacity, queue.Capacity());
        EXPECT_EQ(content.substr(0, c.held), Held(queue));
        if (c.capacity == 10000) {
            EXPECT_EQ(c.atFront, queue.Data() == front);
        }

        // The rest of the content arrives without a move; at the front, it
        // goes whole.
        const char* const block = queue.Data();
        Fill(queue, content.substr(c.held));
        EXPECT_EQ(block, queue.Data());
        std::string out;
        ASSERT_EQ(c.atFront, queue.TakeFront(c.content, out));
        if (c.atFront) {
            EXPECT_EQ(block, out.data());
            EXPECT_TRUE(out == content);
            EXPECT_TRUE(queue.Empty());
        }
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
        if (!c.taken) {
            EXPECT_EQ(c.capacity, queue.Capacity());
            EXPECT_EQ("untouched", out);
            EXPECT_EQ(block, queue.Data());
            EXPECT_EQ(bytes.substr(c.consumed), Held(queue));
            continue;
        }
        EXPECT_EQ(block, out.data());
        EXPECT_TRUE(out == bytes.substr(0, c.count));
        EXPECT_NE(block, queue.Data());
        EXPECT_EQ(bytes.substr(c.count), Held(queue));
        // The rest goes on in a block of its own size (a string's least
        // room), not one as large as the block taken.
        EXPECT_EQ(std::max<size_t>(c.held - c.count, 15), queue.Capacity());
        // The queue goes on after them, in order.
        queue.Append("tail", 4);
        EXPECT_EQ(bytes.substr(c.count) + "tail", Held(queue));
        EXPECT_TRUE(out == bytes.substr(0, c.count));
    }
}

TEST(ByteQueueTest, AGivenBackStorageIsTheBlockOfTheNextGrowth) {
    zub::ByteQueue queue(8192);
    const std::string first = Pattern(8192 + 100, 1);
    Fill(queue, first);  // grows the block to 16384
    ASSERT_EQ(16384u, queue.Capacity());
    std::string a;
    ASSERT_TRUE(queue.TakeFront(8192 + 50, a));
    const char* const aBlock = a.data();

    // Given back each time, a's storage is the block every growth goes to:
    // one large block goes round.
    queue.GiveBack(std::move(a));
    for (unsigned round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string bytes = Held(queue) + Pattern(16384 - queue.Size(), round);
        Fill(queue, bytes.substr(queue.Size()));
        EXPECT_EQ(aBlock, queue.Data());
        std::string out;
        ASSERT_TRUE(queue.TakeFront(10000, out));
        EXPECT_EQ(aBlock, out.data());
        EXPECT_TRUE(out == bytes.substr(0, 10000));
        EXPECT_EQ(bytes.substr(10000), Held(queue));
        queue.GiveBack(std::move(out));
    }

    // A storage smaller than the block is not kept: no growth could use it.
    zub::ByteQueue other(8192);
    std::string small(1000, 's');
    const char* const smallBlock = small.data();
    other.GiveBack(std::move(small));
    Fill(other, Pattern(8192));
    std::string out;
    ASSERT_TRUE(other.TakeFront(8192, out));
    EXPECT_NE(smallBlock, other.Data());

    // A storage smaller than the spare kept does not replace it (either
    // would do for this growth).
    std::string large(100000, 'l');
    const char* const largeBlock = large.data();
    other.GiveBack(std::move(large));
    other.GiveBack(std::string(50000, 's'));
    other.ReserveTotal(40000);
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
        queue.ReserveTotal(size);
        EXPECT_EQ(size == kMax, queue.Data() == block);
        EXPECT_EQ("head", Held(queue));
        EXPECT_GE(queue.Capacity(), size);
    }
}

// Room made without a fill holds old bytes (a spare's, or the heap's), but
// only bytes written through the queue are ever shown: held, taken, moved
// or kept when the room goes back.
TEST(ByteQueueTest, RoomMadeWithoutAFillShowsNoOldByte) {
    zub::ByteQueue queue(16);
    std::string old(200000, 'O');
    queue.GiveBack(std::move(old));
    const std::string fresh = Pattern(150000, 5);
    Fill(queue, fresh.substr(0, 1000));  // grows into the spare
    ASSERT_GE(queue.Capacity(), 200000u);
    EXPECT_EQ(fresh.substr(0, 1000), Held(queue));
    Fill(queue, fresh.substr(1000));
    std::string out;
    ASSERT_TRUE(queue.TakeFront(140000, out));
    EXPECT_EQ(140000u, out.size());
    EXPECT_TRUE(out == fresh.substr(0, 140000));
    EXPECT_EQ(fresh.substr(140000), Held(queue));

    queue.GiveBack(std::move(out));
    queue.ReserveTotal(190000);  // the spare again, with its old bytes
    EXPECT_EQ(fresh.substr(140000), Held(queue));
    queue.ReleaseRoom(20000);
    EXPECT_EQ(fresh.substr(140000), Held(queue));
    EXPECT_EQ(20000u, queue.Capacity());
}

// Contents mixed from 4 KiB to 1 MiB, read in 64 KiB chunks as the link
// reads them, each taken or copied out and given back: the block never
// passes the largest frame plus a chunk, and no 1 MiB content after the
// first is copied.
TEST(ByteQueueTest, MixedContentsKeepTheBlockWithinAFrameAndTakeEachLargeOne) {
    constexpr size_t kChunk = 65536;
    constexpr size_t kHead = 8;
    constexpr size_t kLarge = 1024 * 1024;
    std::mt19937 random(74u);
    std::uniform_int_distribution<size_t> draw(4096, 1024 * 1024);
    std::string stream;
    std::vector<size_t> sizes;
    for (int i = 0; i < 60; ++i) {
        const size_t size = i % 3 == 0 ? kLarge : draw(random);
        sizes.push_back(size);
        std::string head(kHead, '\0');
        for (size_t b = 0; b < kHead; ++b)
            head[b] = static_cast<char>(size >> (8 * b));
        stream += head + Pattern(size, static_cast<unsigned>(i));
    }
    zub::ByteQueue queue;
    size_t frame = 0;
    size_t pending = 0;  // the content announced by the head taken
    size_t largeCopies = 0;
    size_t maxCapacity = 0;
    for (size_t at = 0; at < stream.size(); at += kChunk) {
        const size_t n = std::min(kChunk, stream.size() - at);
        std::copy_n(stream.data() + at, n, queue.Reserve(kChunk));
        queue.Commit(n);
        maxCapacity = std::max(maxCapacity, queue.Capacity());
        for (;;) {
            if (pending == 0) {
                if (queue.Size() < kHead)
                    break;
                for (size_t b = 0; b < kHead; ++b)
                    pending |= size_t{static_cast<unsigned char>(queue.Data()[b])} << (8 * b);
                queue.ReserveForFrame(kHead, pending, kChunk);
                maxCapacity = std::max(maxCapacity, queue.Capacity());
            }
            if (queue.Size() < pending)
                break;
            std::string out;
            if (!queue.TakeFront(pending, out)) {
                out.assign(queue.Data(), pending);
                queue.Consume(pending);
                largeCopies += pending == kLarge && frame > 0 ? 1 : 0;
            }
            ASSERT_EQ(sizes[frame], out.size());
            ASSERT_TRUE(out == Pattern(pending, static_cast<unsigned>(frame))) << frame;
            queue.GiveBack(std::move(out));
            ++frame;
            pending = 0;
        }
    }
    EXPECT_EQ(sizes.size(), frame);
    EXPECT_LE(maxCapacity, kLarge + kChunk + kHead);
    EXPECT_EQ(0u, largeCopies);
}

}  // namespace
