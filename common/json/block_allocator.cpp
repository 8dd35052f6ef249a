/*
 * Bump allocator over a linked list of heap blocks: requests advance an offset in the newest
 * block, and a request that does not fit puts a new block in front.
 */
#include "common/json/block_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

// Header at the start of every block (32 bytes on a 64-bit target).
struct block_allocator::block {
    size_t size;   // total bytes, header included
    size_t used;   // bytes handed out, header included
    char* buffer;  // the block's own start
    block* next;   // the next older block
};

block_allocator::block_allocator(size_t blockSize) : m_head(nullptr), m_blockSize(blockSize) {
    static_assert(sizeof(void*) != 8 || sizeof(block) == 32, "block header is 32 bytes on 64-bit targets");
}

block_allocator::~block_allocator() {
    free();
}

void* block_allocator::malloc(size_t n) {
    // Subtracting cannot wrap, because used never exceeds size; used + n could. Space left in
    // older blocks is not tried again.
    if (m_head && n <= m_head->size - m_head->used) {
        void* result = m_head->buffer + m_head->used;
        m_head->used += n;
        return result;
    }

    if (n > SIZE_MAX - sizeof(block)) {
        return nullptr;
    }
    size_t size = n + sizeof(block);
    // With a block size of 1024, a request for 100 bytes takes 1024 and sets used to 132, leaving
    // 892 for later calls.
    if (size < m_blockSize) {
        size = m_blockSize;
    }
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) {
        return nullptr;
    }
    block* b = reinterpret_cast<block*>(buffer);
    b->size = size;
    b->used = n + sizeof(block);
    b->buffer = buffer;
    b->next = m_head;
    m_head = b;
    return buffer + sizeof(block);
}

void block_allocator::free() {
    while (m_head) {
        // The header lies inside the buffer being released, so the link must be read first.
        block* next = m_head->next;
        std::free(m_head->buffer);
        m_head = next;
    }
    m_blockSize = 0;
}

void block_allocator::swap(block_allocator& other) {
    std::swap(m_head, other.m_head);
    std::swap(m_blockSize, other.m_blockSize);
}
