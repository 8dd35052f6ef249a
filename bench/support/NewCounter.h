// Counts the process's calls of the plain operator new, on every thread,
// beside MallocCounter.h's count at malloc (which the replacement below also
// reaches). Not in sanitizer builds. Include it from one source file of a
// benchmark program, after MallocCounter.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "bench/support/MallocCounter.h"

namespace benchsupport {

inline std::atomic<uint64_t> g_news{0};

}  // namespace benchsupport

#if BENCH_COUNT_MALLOC
// The replaced allocation functions pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    benchsupport::g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif
