// Frame path of the game pipe: frames/s and MB/s of whole frames sent with
// OverlayPipeSendOverlayMsg to a reader thread on the game's end, against
// the limit on this machine: a plain write/read loop of the same bytes
// through a FIFO enlarged to 1 MiB (F_SETPIPE_SZ), measured in the same run.
// Sizes: 1280x720, 1920x1080, 3840x2160. Prints frame path / plain loop
// (medians of five runs each). BM_PipePairs takes the ratio per interleaved
// pair (which side goes first alternates) and gives the summary line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/FifoReference.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/Summary.h"
#include "common/pipe/pipe.h"

namespace {

using benchsupport::Drain;
using benchsupport::PlainFifo;
using benchsupport::SetBlocking;
using Clock = std::chrono::steady_clock;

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

// Makes the overlay's end of a game pipe and opens the game's ends in the
// game's order; the game's read end is left blocking. False when the pipe
// did not connect.
bool ConnectGamePipe(OverlayPipeHandle& overlay, int& gameRead, int& gameWrite) {
    const u32 pid = 3900000000u + static_cast<u32>(getpid() % 300000000);
    char pull[OVERLAY_PIPE_NAME_SIZE];
    char push[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pull, sizeof(pull), push, sizeof(push), pid);
    auto server = std::async(std::launch::async,
                             [&] { return OverlayPipeCreateServerAndWaitForConnection(overlay, pid); });
    gameRead = -1;
    while (gameRead < 0) {
        gameRead = open(push, O_RDONLY | O_NONBLOCK);
        std::this_thread::yield();
    }
    gameWrite = -1;
    while (gameWrite < 0) {
        gameWrite = open(pull, O_WRONLY | O_NONBLOCK);
        std::this_thread::yield();
    }
    if (!server.get())
        return false;
    SetBlocking(gameRead);
    return true;
}

void BM_GamePipeFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame =
        Frame(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));

    OverlayPipeHandle overlay;
    int gameRead = -1;
    int gameWrite = -1;
    if (!ConnectGamePipe(overlay, gameRead, gameWrite)) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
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

// One iteration is one pair: a batch of frames sent with
// OverlayPipeSendOverlayMsg through the game pipe, and the same bytes written
// to a plain FIFO, in turns (which goes first alternates), each until its
// reader has everything. The median of plain time / our time is printed.
void BM_PipePairs(benchmark::State& state) {
    const std::vector<uint8_t> frame =
        Frame(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    // About 128 MB per side and pair, long against the scheduling of a
    // loaded machine.
    const int batch = std::max<int>(4, static_cast<int>((128u << 20) / frame.size()));
    PlainFifo plain("morvia-pipe-pairs-fifo");
    if (plain.readFd < 0 || plain.writeFd < 0) {
        state.SkipWithError("the plain FIFO could not be made");
        return;
    }
    OverlayPipeHandle overlay;
    int gameRead = -1;
    int gameWrite = -1;
    if (!ConnectGamePipe(overlay, gameRead, gameWrite)) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
    std::vector<double> ratios;
    {
        Drain gameDrain(gameRead);
        Drain plainDrain(plain.readFd);
        uint64_t oursSent = 0;
        uint64_t plainSent = 0;
        auto ours = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < batch; ++i)
                OverlayPipeSendOverlayMsg(overlay, frame.data(), static_cast<u32>(frame.size()));
            oursSent += static_cast<uint64_t>(batch) * frame.size();
            gameDrain.WaitFor(oursSent);
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        auto reference = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < batch; ++i)
                plain.Write(frame);
            plainSent += static_cast<uint64_t>(batch) * frame.size();
            plainDrain.WaitFor(plainSent);
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        bool oursFirst = true;
        for (auto _ : state) {
            const double first = oursFirst ? ours() : reference();
            const double second = oursFirst ? reference() : ours();
            ratios.push_back(oursFirst ? second / first : first / second);
            oursFirst = !oursFirst;
        }
        OverlayPipeDisconnectServer(overlay);
        plain.CloseWriter();
    }
    close(gameRead);
    close(gameWrite);
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    state.counters["ratio"] = ratios[n / 2];
    state.counters["min"] = ratios.front();
    state.counters["max"] = ratios.back();
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    std::printf("game pipe %s: send / plain FIFO per pair, median %.2f (%.2f..%.2f)\n", size.c_str(),
                ratios[n / 2], ratios.front(), ratios.back());
    benchsupport::Summary("game pipe " + size + ", send / plain FIFO (pairs)", ratios[n / 2], "x", ">= 0.9");
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160});
    // The machine may be busy: the ratios use the median of five runs.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_GamePipeFrame)->Apply(Sizes);
BENCHMARK(BM_PlainFifo)->Apply(Sizes);
BENCHMARK(BM_PipePairs)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(9)  // odd: the median is one pair's ratio
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
