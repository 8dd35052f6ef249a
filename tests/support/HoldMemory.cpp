// hold-memory MIB
//
// Touches MIB MiB, writes "held" on standard output and holds them until
// SIGTERM, which ends it with status 0.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2)
        return 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    std::vector<char> held(static_cast<size_t>(std::atol(argv[1])) << 20);
    if (!held.empty())
        std::memset(held.data(), 1, held.size());
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return held.empty() || held[held.size() / 2] == 1 ? 0 : 1;
}
