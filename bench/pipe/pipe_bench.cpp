// Frame path of the game pipe: frames/s and MB/s of whole frames sent with
// OverlayPipeSendOverlayMsg to a reader thread on the game's end, against
// the limit on this machine: a plain write/read loop of the same bytes
// through a FIFO enlarged to 1 MiB (F_SETPIPE_SZ), measured in the same run.
// Sizes: 1280x720, 1920x1080, 3840x2160. Prints frame path / plain loop
// (medians of five runs each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/FifoReference.h"
#include "bench/support/RatioReporter.h"
#include "common/pipe/pipe.h"

namespace {

using benchsupport::Drain;
using benchsupport::SetBlocking;

std::vector<uint8_t> Frame(u32 width, u32 height) {
    std::vector<uint8_t> frame(OverlayPipeGetOverlayMsgDataOffset() +
                               static_cast<size_t>(width) * height * 4);
    OverlayPipeWriteOverlayMsgHeader(frame.data(), width, height);
    for (size_t i = OverlayPipeGetOverlayMsgDataOffset(); i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i);
    return frame;
}

void Count(benchmark::State& state, size_t frameBytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

void BM_GamePipeFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame =
        Frame(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    const u32 pid = 3900000000u + static_cast<u32>(getpid() % 300000000);
    char pull[OVERLAY_PIPE_NAME_SIZE];
    char push[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pull, sizeof(pull), push, sizeof(push), pid);

    OverlayPipeHandle overlay;
    auto server = std::async(std::launch::async,
                             [&] { return OverlayPipeCreateServerAndWaitForConnection(overlay, pid); });
    // The game's end, opened in the game's order.
    int gameRead = -1;
    while (gameRead < 0) {
        gameRead = open(push, O_RDONLY | O_NONBLOCK);
        std::this_thread::yield();
    }
    int gameWrite = -1;
    while (gameWrite < 0) {
        gameWrite = open(pull, O_WRONLY | O_NONBLOCK);
        std::this_thread::yield();
    }
    if (!server.get()) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
    SetBlocking(gameRead);
    uint64_t sent = 0;
    {
        Drain drain(gameRead);
        for (auto _ : state) {
            OverlayPipeSendOverlayMsg(overlay, frame.data(), static_cast<u32>(frame.size()));
            sent += frame.size();
        }
        drain.WaitFor(sent);
        OverlayPipeDisconnectServer(overlay);  // the reader finds the end
    }
    close(gameRead);
    close(gameWrite);
    Count(state, frame.size());
}

void BM_PlainFifo(benchmark::State& state) {
    const std::vector<uint8_t> frame =
        Frame(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    if (benchsupport::RunPlainFifo(state, frame, "morvia-bench-fifo") >= 0)
        Count(state, frame.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160});
    // The machine may be busy: the ratios use the median of five runs.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_GamePipeFrame)->Apply(Sizes);
BENCHMARK(BM_PlainFifo)->Apply(Sizes);

void PrintRatios(const benchsupport::RatioReporter& report) {
    std::printf("\nframe path / plain FIFO loop (target >= 0.9):\n");
    for (const char* size : {"1280/720", "1920/1080", "3840/2160"}) {
        const std::string ours = std::string("BM_GamePipeFrame/") + size;
        const std::string plain = std::string("BM_PlainFifo/") + size;
        const double plainRate = report.Value(plain, "bytes_per_second");
        if (!report.Has(ours, "bytes_per_second") || plainRate <= 0)
            continue;
        const double ourRate = report.Value(ours, "bytes_per_second");
        std::printf("  %-10s %8.1f MB/s vs %8.1f MB/s  ratio %.2f\n", size, ourRate / 1e6, plainRate / 1e6,
                    ourRate / plainRate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::RunWithRatios(argc, argv, PrintRatios);
}
