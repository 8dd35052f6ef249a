#include "ZubUtils/ipc/BrokenPipeInitializer.h"

#include <signal.h>

#include <cstdint>
#include <mutex>

namespace zub {

namespace {

std::mutex g_mutex;
uint32_t g_count = 0;

// A handler rather than SIG_IGN: a started program gets the default back,
// while a write to a closed pipe returns EPIPE here.
void IgnoreSignal(int) {}

}  // namespace

void BrokenPipeInitializer::AddRef() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count == 0) {
        struct sigaction current;
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL) {
            current.sa_handler = IgnoreSignal;
            sigaction(SIGPIPE, &current, nullptr);
        }
    }
    ++g_count;
}

void BrokenPipeInitializer::DelRef() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count == 0) {
        return;
    }
    if (--g_count == 0) {
        struct sigaction current;
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == IgnoreSignal) {
            current.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &current, nullptr);
        }
    }
}

}  // namespace zub
