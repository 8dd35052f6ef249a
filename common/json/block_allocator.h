#pragma once

#include <cstddef>

// Arena for many small objects of equal size that are released together.
// Memory comes from the heap in blocks of at least the block size; nothing is
// freed one by one. Not thread-safe: one owner at a time.
class block_allocator {
public:
    // No block yet; the first malloc allocates one.
    explicit block_allocator(size_t blockSize);
    ~block_allocator();

    block_allocator(const block_allocator&) = delete;
    block_allocator& operator=(const block_allocator&) = delete;

    // n bytes from the newest block, or from a new block of
    // max(n + 32, block size) bytes. Sizes are not rounded: callers that need
    // alignment allocate multiples of it. Returns null when the heap fails.
    void* malloc(size_t n);
    // Releases every block; afterwards the block size is 0 (each later
    // malloc then gets a block of its own size).
    void free();
    void swap(block_allocator& other);

private:
    struct block;

    block* m_head;
    size_t m_blockSize;
};
