// Counts every malloc of the process, for heap calls per operation. Not in
// sanitizer builds, whose allocator must stay in place. Include it from one
// source file of a benchmark program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define BENCH_COUNT_MALLOC 0
#else
#define BENCH_COUNT_MALLOC 1
#endif

namespace benchsupport {

inline std::atomic<uint64_t> g_mallocs{0};

}  // namespace benchsupport

#if BENCH_COUNT_MALLOC
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
    benchsupport::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
#endif
