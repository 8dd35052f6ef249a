// Input path latency: from the game side's write of a mouse-move message to
// the browser host's SendMouseMoveEvent (read from the framework stand-in's
// journal by a watcher thread), through the real game pipe, the overlay's
// dispatch and the browser client, with the overlay started in-process in
// "no-server" mode. Reported: median and 99th percentile in microseconds.
//
// Reference in the same run: BM_PlainFifo, the same 280 bytes written to a
// FIFO and read by a thread blocked on it (the wake-up floor of the link).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "MorviaOverlay/core/zubclient_osx.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "common/pipe/game_pipe.h"
#include "platform/browser/testing/driver.h"
#include "tools/fake-game/FakeGame.h"

namespace {

using Clock = std::chrono::steady_clock;
using cefstub::testing::HostCall;

constexpr int kTimeoutMs = 5000;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

class BenchClient : public ZUBClientOSX {
public:
    using ZUBClientNonSpecialized::ProcessGameMessages;
    ProxyController* StateMachine() { return m_proxyController.get(); }
};

// The overlay with a browser, interactive, and the game connected.
struct Overlay {
    std::string logDir;
    std::unique_ptr<fakegame::FakeGame> game;
    std::unique_ptr<BenchClient> client;

    bool Start() {
        char dir[] = "/tmp/morvia-input-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return false;
        logDir = dir;
        const uint32_t pid = static_cast<uint32_t>(getpid());
        game.reset(new fakegame::FakeGame(pid));
        game->RemoveStaleFifos();
        std::atomic<bool> connected{false};
        std::thread connector([&] { connected = game->Connect(kTimeoutMs); });

        std::vector<std::string> arguments = {"input_bench", "--no-server", "--game-id=1",
                                              "--attached-pid=" + std::to_string(pid), "--log-dir=" + logDir};
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(&a[0]);
        ZUBClientInitParamsOSX params;
        params.argc = static_cast<int32_t>(argv.size());
        params.argv = argv.data();
        client.reset(new BenchClient());
        const bool ok = client->Init(params) == ErrorCode::Success;
        connector.join();
        if (!ok || !connected || !game->WaitFor(fakegame::kInit, kTimeoutMs))
            return false;

        game->Send(fakegame::Resize(1280, 720));
        const auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (cefstub::testing::Browsers().empty() && Clock::now() < end) {
            client->ProcessGameMessages();
            CefDoMessageLoopWork();
        }
        cefstub::testing::RunUntilIdle();
        client->StateMachine()->handleEvent(PROXY_EVENT_SET_INTERACTIVE);
        return !cefstub::testing::Browsers().empty();
    }

    ~Overlay() {
        client.reset();
        OverlayPipeDisconnectServer(gamePipe);
        game.reset();
        std::error_code error;
        if (!logDir.empty() && std::filesystem::remove_all(logDir, error) == static_cast<std::uintmax_t>(-1))
            std::fprintf(stderr, "could not remove %s\n", logDir.c_str());
    }
};

void BM_MouseMoveToHost(benchmark::State& state) {
    Overlay overlay;
    if (!overlay.Start()) {
        state.SkipWithError("the overlay did not start");
        return;
    }
    std::vector<double> samples;
    int x = 0;
    for (auto _ : state) {
        cefstub::testing::ClearHostCalls();
        std::atomic<bool> stop{false};
        Clock::time_point seen{};
        // Watches the journal while the main thread runs the overlay's pass.
        std::thread watcher([&] {
            while (!stop && cefstub::testing::HostCalls(HostCall::SendMouseMoveEvent).empty())
                std::this_thread::yield();
            seen = Clock::now();
        });
        const Clock::time_point start = Clock::now();
        overlay.game->Send(fakegame::Mouse(512, ++x % 1000, 100, 0, 0));
        const auto end = start + std::chrono::milliseconds(kTimeoutMs);
        while (cefstub::testing::HostCalls(HostCall::SendMouseMoveEvent).empty() && Clock::now() < end)
            overlay.client->ProcessGameMessages();
        stop = true;
        watcher.join();
        const double latency = Micros(seen - start);
        state.SetIterationTime(latency / 1e6);
        samples.push_back(latency);
    }
    Report(state, samples);
}
BENCHMARK(BM_MouseMoveToHost)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_PlainFifo(benchmark::State& state) {
    char dir[] = "/tmp/morvia-input-fifo-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string path = std::string(dir) + "/fifo";
    mkfifo(path.c_str(), 0600);
    const int readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const int writeFd = open(path.c_str(), O_WRONLY);
    std::vector<uint8_t> message(280, 0x5A);
    std::vector<double> samples;
    for (auto _ : state) {
        Clock::time_point done{};
        std::thread reader([&] {
            uint8_t buffer[280];
            size_t got = 0;
            while (got < sizeof(buffer)) {
                pollfd entry{readFd, POLLIN, 0};
                if (poll(&entry, 1, kTimeoutMs) <= 0)
                    break;
                const ssize_t n = read(readFd, buffer + got, sizeof(buffer) - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            done = Clock::now();
        });
        // Let the reader block first, as the overlay does between passes.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const Clock::time_point start = Clock::now();
        if (write(writeFd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
            state.SkipWithError("short write");
        reader.join();
        const double latency = Micros(done - start);
        state.SetIterationTime(latency / 1e6);
        samples.push_back(latency);
    }
    Report(state, samples);
    close(readFd);
    close(writeFd);
    unlink(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_PlainFifo)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
