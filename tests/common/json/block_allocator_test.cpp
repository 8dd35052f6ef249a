/*
 * Checks an arena that hands out neighbouring pieces of a block and opens a new block when the
 * current one has no room. The tests compare returned addresses to tell whether two requests
 * shared a block. They also cover oversized requests, release of all blocks, exchange of two
 * arenas, and sizes too large to satisfy.
 */
#include "common/json/block_allocator.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(BlockAllocatorTest, FillsOneBlockThenStartsAnother) {
    block_allocator arena(1024);
    // 32-byte header + 62 * 16 = 1024: the block is exactly full.
    char* first = static_cast<char*>(arena.malloc(16));
    ASSERT_NE(first, nullptr);
    for (int i = 1; i < 62; ++i) {
        char* p = static_cast<char*>(arena.malloc(16));
        ASSERT_EQ(p, first + 16 * i);
    }
    std::memset(first, 0xAB, 62 * 16);  // the whole block is usable

    char* next = static_cast<char*>(arena.malloc(16));
    ASSERT_NE(next, nullptr);
    // The new piece may lie on either side of the first block in memory, but never inside it.
    EXPECT_TRUE(next < first || next >= first + 62 * 16);
    EXPECT_EQ(arena.malloc(16), next + 16);
}

TEST(BlockAllocatorTest, LargeRequestGetsItsOwnBlock) {
    block_allocator arena(1024);
    char* small = static_cast<char*>(arena.malloc(8));
    char* large = static_cast<char*>(arena.malloc(5000));
    ASSERT_NE(large, nullptr);
    std::memset(large, 0, 5000);
    // The large block is full, so the next request opens a new one.
    char* after = static_cast<char*>(arena.malloc(8));
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, small + 8);
    EXPECT_TRUE(after < large || after >= large + 5000);
}

TEST(BlockAllocatorTest, FreeReleasesAndLeavesAUsableArena) {
    block_allocator arena(1024);
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(arena.malloc(56), nullptr);
    }
    arena.free();
    // Block size is 0 now: every request gets a block of its own size.
    char* a = static_cast<char*>(arena.malloc(16));
    char* b = static_cast<char*>(arena.malloc(16));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a + 16);
    arena.free();
    // Freeing an arena that holds no blocks must be harmless.
    arena.free();
}

TEST(BlockAllocatorTest, SwapExchangesBlocks) {
    block_allocator a(1024);
    block_allocator b(1024);
    char* p = static_cast<char*>(a.malloc(16));
    a.swap(b);
    // The fill position moves along with the block, so b continues right behind the piece that a
    // handed out.
    EXPECT_EQ(b.malloc(16), p + 16);
    char* q = static_cast<char*>(a.malloc(16));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p + 32);
}

TEST(BlockAllocatorTest, ImpossibleSizeFailsWithoutWrapping) {
    block_allocator arena(1024);
    ASSERT_NE(arena.malloc(16), nullptr);
    // Adding the 32-byte header would wrap: SIZE_MAX + 32 becomes 31 and SIZE_MAX - 16 + 32
    // becomes 15, both small enough to be allocated by mistake.
    EXPECT_EQ(arena.malloc(SIZE_MAX), nullptr);
    EXPECT_EQ(arena.malloc(SIZE_MAX - 16), nullptr);
    // The failed requests must not spoil the arena for later ones.
    EXPECT_NE(arena.malloc(16), nullptr);
}

}  // namespace
