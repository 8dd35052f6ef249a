// Input path latency through the real main loop: the overlay is started
// in-process in "no-server" mode and its MainLoop runs on a thread of its own;
// the simulated game (FakeGame) writes mouse moves; the time runs from the
// game's write to the browser host's SendMouseMoveEvent, seen by a probe of the
// framework stand-in that takes no lock.
//
// Each benchmark alternates a sample of ours with a sample of the reference:
// the same 280 bytes written to a plain FIFO and read by a thread blocked in
// poll+read. Quiet: moves 25 to 85 ms apart (the game idles in between);
// busy: a move every millisecond. Reported: median and 99th percentile of
// both, in microseconds, and ours minus the reference.
//
// The writing thread waits for the result yielding its processor. A pipe
// write is a synchronous wake-up, after which the kernel may run the woken
// reader on the writer's processor; a writer spinning there held the main
// loop off for about a millisecond at the median on a loaded machine, so the
// spin was measured rather than the path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "MorviaOverlay/core/zubclient_osx.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "bench/support/Percentiles.h"
#include "bench/support/Summary.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx.h"
#include "common/platform/platform_osx_seams.h"
#include "platform/browser/testing/driver.h"
#include "tools/fake-game/FakeGame.h"

namespace {

using Clock = std::chrono::steady_clock;
using cefstub::testing::HostCall;

constexpr int kTimeoutMs = 5000;
constexpr size_t kMessageBytes = 280;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The probe: the x of the last mouse move that reached the host, and when.
std::atomic<int64_t> g_seenAt{0};
std::atomic<int> g_seenX{-1};

void Probe(const HostCall& call) {
    if (call.kind != HostCall::SendMouseMoveEvent)
        return;
    g_seenAt.store(NowNs(), std::memory_order_relaxed);
    g_seenX.store(call.mouse.x, std::memory_order_release);
}

class BenchClient : public ZUBClientOSX {
public:
    using ZUBClientNonSpecialized::ProcessGameMessages;
    ProxyController* StateMachine() { return m_proxyController.get(); }
};

// The overlay with a browser, interactive, its main loop on its own thread.
class Overlay {
public:
    bool Start() {
        char dir[] = "/tmp/morvia-input-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return false;
        m_logDir = dir;
        const uint32_t pid = static_cast<uint32_t>(getpid());
        m_game.reset(new fakegame::FakeGame(pid));
        m_game->RemoveStaleFifos();
        OSX_InstallStopSignalHandlers();
        m_loop = std::thread([this, pid] { Run(pid); });
        if (!m_game->Connect(kTimeoutMs) || !m_game->WaitFor(fakegame::kInit, kTimeoutMs))
            return false;
        m_game->Send(fakegame::Resize(1280, 720));
        const auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (m_state.load() == 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_state.load() == 1;
    }

    fakegame::FakeGame& Game() { return *m_game; }

    ~Overlay() {
        if (m_loop.joinable()) {
            // A stop signal is the one stop request another thread may make.
            kill(getpid(), SIGTERM);
            m_loop.join();
        }
        platform_osx::testing::ClearStopSignal();
        OverlayPipeDisconnectServer(gamePipe);
        m_game.reset();
        std::error_code error;
        if (!m_logDir.empty() &&
            std::filesystem::remove_all(m_logDir, error) == static_cast<std::uintmax_t>(-1))
            std::fprintf(stderr, "could not remove %s\n", m_logDir.c_str());
    }

private:
    // Start-up, the first resize and the main loop, all on this thread.
    void Run(uint32_t pid) {
        std::vector<std::string> arguments = {"input_bench", "--no-server", "--game-id=1",
                                              "--attached-pid=" + std::to_string(pid),
                                              "--log-dir=" + m_logDir};
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(&a[0]);
        ZUBClientInitParamsOSX params;
        params.argc = static_cast<int32_t>(argv.size());
        params.argv = argv.data();
        BenchClient client;
        if (client.Init(params) != ErrorCode::Success) {
            m_state = 2;
            return;
        }
        const auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (cefstub::testing::Browsers().empty() && Clock::now() < end) {
            client.ProcessGameMessages();
            CefDoMessageLoopWork();
        }
        cefstub::testing::RunUntilIdle();
        client.StateMachine()->handleEvent(PROXY_EVENT_SET_INTERACTIVE);
        m_state = cefstub::testing::Browsers().empty() ? 2 : 1;
        if (m_state == 1)
            client.MainLoop();
    }

    std::string m_logDir;
    std::unique_ptr<fakegame::FakeGame> m_game;
    std::thread m_loop;
    std::atomic<int> m_state{0};  // 0 starting, 1 running, 2 failed
};

// A FIFO and a reader blocked in poll+read on it, for the whole run.
class PlainFifo {
public:
    bool Start() {
        char dir[] = "/tmp/morvia-input-fifo-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return false;
        m_dir = dir;
        const std::string path = m_dir + "/fifo";
        if (mkfifo(path.c_str(), 0600) != 0)
            return false;
        m_readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        m_writeFd = open(path.c_str(), O_WRONLY);
        if (m_readFd < 0 || m_writeFd < 0)
            return false;
        m_reader = std::thread([this] { Read(); });
        return true;
    }

    ~PlainFifo() {
        if (m_writeFd >= 0)
            close(m_writeFd);
        if (m_reader.joinable())
            m_reader.join();
        if (m_readFd >= 0)
            close(m_readFd);
        std::error_code error;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, error);
    }

    // One message written; the time until the reader has it all, in ns.
    int64_t Sample() {
        const uint64_t before = m_messages.load(std::memory_order_acquire);
        const uint8_t message[kMessageBytes] = {0x5A};
        const int64_t start = NowNs();
        if (write(m_writeFd, message, sizeof(message)) != static_cast<ssize_t>(sizeof(message)))
            return -1;
        const auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (m_messages.load(std::memory_order_acquire) == before) {
            if (Clock::now() > end)
                return -1;
            std::this_thread::yield();
        }
        return m_doneAt.load(std::memory_order_relaxed) - start;
    }

private:
    void Read() {
        uint8_t buffer[kMessageBytes];
        size_t got = 0;
        for (;;) {
            pollfd entry{m_readFd, POLLIN, 0};
            if (poll(&entry, 1, -1) < 0)
                return;
            const ssize_t n = read(m_readFd, buffer + got, sizeof(buffer) - got);
            if (n == 0)
                return;  // the writer closed: the run is over
            if (n < 0)
                continue;
            got += static_cast<size_t>(n);
            if (got == sizeof(buffer)) {
                got = 0;
                m_doneAt.store(NowNs(), std::memory_order_relaxed);
                m_messages.fetch_add(1, std::memory_order_release);
            }
        }
    }

    std::string m_dir;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::thread m_reader;
    std::atomic<uint64_t> m_messages{0};
    std::atomic<int64_t> m_doneAt{0};
};

// Ours: one mouse move; the time until the host has it, in ns.
int64_t OurSample(Overlay& overlay, int x) {
    const int64_t start = NowNs();
    if (!overlay.Game().Send(fakegame::Mouse(512, x, 100, 0, 0)))
        return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (g_seenX.load(std::memory_order_acquire) != x) {
        if (Clock::now() > end)
            return -1;
        std::this_thread::yield();
    }
    return g_seenAt.load(std::memory_order_relaxed) - start;
}

using benchsupport::Figures;
using benchsupport::Percentiles;

// gapLowMs..gapHighMs between consecutive writes (either kind).
// One overlay for the whole run: the framework starts once per process.
std::unique_ptr<Overlay> g_overlay;

Overlay* SharedOverlay() {
    if (!g_overlay) {
        g_overlay.reset(new Overlay());
        if (!g_overlay->Start()) {
            std::fprintf(stderr, "the overlay did not start\n");
            std::exit(1);
        }
    }
    return g_overlay.get();
}

void RunPairs(benchmark::State& state, int gapLowMs, int gapHighMs, const char* name) {
    Overlay& overlay = *SharedOverlay();
    PlainFifo reference;
    if (!reference.Start()) {
        state.SkipWithError("the reference did not start");
        return;
    }
    cefstub::testing::SetHostCallProbe(Probe);
    std::mt19937 random(20261216u);
    std::uniform_int_distribution<int> gap(gapLowMs, gapHighMs);
    std::vector<double> ours, plain;
    int x = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        x = x % 1000 + 1;
        const int64_t our = OurSample(overlay, x);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        const int64_t ref = reference.Sample();
        if (our < 0 || ref < 0) {
            state.SkipWithError("a sample timed out");
            break;
        }
        ours.push_back(static_cast<double>(our) / 1000.0);
        plain.push_back(static_cast<double>(ref) / 1000.0);
        state.SetIterationTime(static_cast<double>(our) / 1e9);
    }
    cefstub::testing::SetHostCallProbe(nullptr);
    const Figures o = Percentiles(ours);
    const Figures p = Percentiles(plain);
    state.counters["median_us"] = o.median;
    state.counters["p99_us"] = o.p99;
    state.counters["ref_median_us"] = p.median;
    state.counters["ref_p99_us"] = p.p99;
    benchsupport::Summary(std::string(name) + " median, ours - plain FIFO", (o.median - p.median) / 1000.0,
                          "ms", "<= 0.1");
    benchsupport::Summary(std::string(name) + " p99, ours - plain FIFO", (o.p99 - p.p99) / 1000.0, "ms",
                          "<= 1");
}

void BM_QuietGameMouseMove(benchmark::State& state) {
    RunPairs(state, 25, 85, "input quiet");
}
BENCHMARK(BM_QuietGameMouseMove)->UseManualTime()->Iterations(120)->Unit(benchmark::kMicrosecond);

void BM_BusyGameMouseMove(benchmark::State& state) {
    RunPairs(state, 1, 1, "input busy");
}
BENCHMARK(BM_BusyGameMouseMove)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_overlay.reset();
    benchmark::Shutdown();
    return 0;
}
