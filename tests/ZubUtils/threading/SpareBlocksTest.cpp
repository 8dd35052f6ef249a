// The spare blocks: a block given back is the next one taken, and no block
// is kept past the slots or lost.
#include "ZubUtils/threading/SpareBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

using zub::SpareBlocks;

bool Contains(const std::vector<void*>& blocks, const void* block) {
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

TEST(SpareBlocksTest, GivenBlocksOfTheFirstSizeComeBackUpToTheSlots) {
    auto spares = std::make_shared<SpareBlocks>();
    std::vector<void*> given;
    for (int i = 0; i < SpareBlocks::SLOTS + 1; ++i)
        given.push_back(spares->Take(64));
    // The first SLOTS given are kept; the one past them is freed (a leak
    // or a double free shows in the sanitizer build).
    for (void* block : given)
        spares->Give(block, 64);
    given.pop_back();

    // With a slot free, another size is neither handed a kept block nor
    // kept itself.
    void* out = spares->Take(64);
    EXPECT_TRUE(Contains(given, out));
    void* other = spares->Take(32);
    EXPECT_FALSE(Contains(given, other));
    spares->Give(other, 32);
    spares->Give(out, 64);

    std::vector<void*> taken;
    for (int i = 0; i < SpareBlocks::SLOTS; ++i)
        taken.push_back(spares->Take(64));
    std::sort(given.begin(), given.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(given, taken);

    // With the slots empty a take allocates; all go back, and the
    // destructor frees what is kept.
    void* fresh = spares->Take(64);
    EXPECT_FALSE(Contains(taken, fresh));
    spares->Give(fresh, 64);
    for (void* block : taken)
        spares->Give(block, 64);
}

TEST(SpareBlocksTest, NoBlockIsHandedToTwoThreadsAtOnce) {
    constexpr size_t kSize = 64;
    SpareBlocks spares;
    std::vector<std::thread> threads;
    std::vector<int> clashes(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&spares, &clashes, t] {
            for (int i = 0; i < 20000; ++i) {
                auto* block = static_cast<unsigned char*>(spares.Take(kSize));
                std::memset(block, t, kSize);
                std::this_thread::yield();
                for (size_t b = 0; b < kSize; ++b)
                    clashes[t] += block[b] != t ? 1 : 0;
                spares.Give(block, kSize);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(4, 0), clashes);
}

}  // namespace
