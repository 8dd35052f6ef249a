// Render sink frame path: frames/s and MB/s from OSRPipe::OnPaint (the
// header and the lent paint buffer gathered into one write) through the game
// pipe's FIFO to a reader thread, against the limit on this machine: a plain
// write/read loop of the same bytes through a FIFO, both FIFOs enlarged to
// 1 MiB (F_SETPIPE_SZ, shown as fifo_KiB), measured in the same run; and, for
// comparison, the copy-then-write path (pixels copied behind the header in a
// held buffer, one write). Sizes: 1280x720, 1920x1080, 3840x2160. Prints the
// ratios to the plain loop (medians of five runs each; target >= 0.9) and the
// sink's allocations per frame at a constant size (target 0), counted with a
// replaced operator new. On a shared machine run with
// --benchmark_enable_random_interleaving=true so that load changes hit every
// benchmark alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "MorviaOverlay/browser/zubclient_osr_pipe.h"
#include "bench/support/FifoReference.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/Summary.h"
#include "common/pipe/game_pipe.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// The replaced allocation functions pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    (void)tag;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
    (void)size;
    std::free(p);
}
void operator delete[](void* p, std::size_t size) noexcept {
    (void)size;
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t& tag) noexcept {
    (void)tag;
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t& tag) noexcept {
    (void)tag;
    std::free(p);
}

namespace {

using benchsupport::Drain;
using benchsupport::kFifoSize;
using benchsupport::SetBlocking;

std::vector<uint8_t> Pixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13);
    return pixels;
}

void Count(benchmark::State& state, size_t frameBytes, int fifoBytes) {
    // The system may refuse the enlarged buffer (per-user limit): shown so
    // that runs with different buffers are not compared.
    state.counters["fifo_KiB"] = benchmark::Counter(fifoBytes / 1024.0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

// The game's end of gamePipe, opened in the game's order; -1 on failure.
int ConnectGamePipe() {
    const u32 pid = 3600000000u + static_cast<u32>(getpid() % 300000000);
    char pull[OVERLAY_PIPE_NAME_SIZE];
    char push[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pull, sizeof(pull), push, sizeof(push), pid);
    auto server = std::async(std::launch::async,
                             [pid] { return OverlayPipeCreateServerAndWaitForConnection(gamePipe, pid); });
    int gameRead = -1;
    for (int tries = 0; gameRead < 0 && tries < 100000; ++tries) {
        gameRead = open(push, O_RDONLY | O_NONBLOCK);
        std::this_thread::yield();
    }
    int gameWrite = -1;
    for (int tries = 0; gameWrite < 0 && tries < 100000; ++tries) {
        gameWrite = open(pull, O_WRONLY | O_NONBLOCK);
        std::this_thread::yield();
    }
    if (gameRead < 0 || !server.get()) {
        if (gameRead >= 0)
            close(gameRead);
        if (gameWrite >= 0)
            close(gameWrite);
        return -1;
    }
    close(gameWrite);  // nothing is sent to the overlay
    fcntl(gamePipe.writeFd, F_SETPIPE_SZ, kFifoSize);
    SetBlocking(gameRead);
    return gameRead;
}

void BM_SinkFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> pixels = Pixels(width, height);
    const size_t frameBytes = 176 + pixels.size();

    const int gameRead = ConnectGamePipe();
    if (gameRead < 0) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
    const int fifoBytes = fcntl(gamePipe.writeFd, F_GETPIPE_SZ);
    CefRefPtr<OSRPipe> sink = OSRPipe::Create();
    uint64_t sent = 0;
    uint64_t allocations = 0;
    {
        Drain drain(gameRead);
        // First paint sizes the buffer; the loop then runs at a constant size.
        sink->OnPaint(nullptr, PET_VIEW, RectList(), pixels.data(), width, height);
        sent += frameBytes;
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        for (auto _ : state) {
            sink->OnPaint(nullptr, PET_VIEW, RectList(), pixels.data(), width, height);
            sent += frameBytes;
        }
        allocations = g_allocations.load(std::memory_order_relaxed) - before;
        drain.WaitFor(sent);
        OverlayPipeDisconnectServer(gamePipe);  // the reader finds the end
    }
    close(gameRead);
    Count(state, frameBytes, fifoBytes);
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

// The earlier sink path, for comparison: the pixels copied behind the header
// in a held frame buffer, then one write of the whole frame.
void BM_CopyFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> pixels = Pixels(width, height);
    const size_t frameBytes = 176 + pixels.size();
    std::vector<uint8_t> frame(frameBytes);

    const int gameRead = ConnectGamePipe();
    if (gameRead < 0) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
    const int fifoBytes = fcntl(gamePipe.writeFd, F_GETPIPE_SZ);
    uint64_t sent = 0;
    {
        Drain drain(gameRead);
        for (auto _ : state) {
            OverlayPipeWriteOverlayMsgHeader(frame.data(), static_cast<u32>(width), static_cast<u32>(height));
            std::memcpy(frame.data() + 176, pixels.data(), pixels.size());
            OverlayPipeSendOverlayMsg(gamePipe, frame.data(), static_cast<u32>(frameBytes));
            sent += frameBytes;
        }
        drain.WaitFor(sent);
        OverlayPipeDisconnectServer(gamePipe);
    }
    close(gameRead);
    Count(state, frameBytes, fifoBytes);
}

void BM_PlainFifo(benchmark::State& state) {
    const std::vector<uint8_t> pixels =
        Pixels(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> frame(176, 0);
    frame.insert(frame.end(), pixels.begin(), pixels.end());
    const int fifoBytes = benchsupport::RunPlainFifo(state, frame, "morvia-frame-bench-fifo");
    if (fifoBytes >= 0)
        Count(state, frame.size(), fifoBytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160});
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_SinkFrame)->Apply(Sizes);
BENCHMARK(BM_CopyFrame)->Apply(Sizes);
BENCHMARK(BM_PlainFifo)->Apply(Sizes);

void PrintRatios(const benchsupport::RatioReporter& report) {
    std::printf("\nrender sink / plain FIFO loop (target >= 0.9; allocations per frame, target 0):\n");
    for (const char* size : {"1280/720", "1920/1080", "3840/2160"}) {
        const std::string ours = std::string("BM_SinkFrame/") + size;
        const std::string plain = std::string("BM_PlainFifo/") + size;
        const double plainRate = report.Value(plain, "bytes_per_second");
        if (!report.Has(ours, "bytes_per_second") || plainRate <= 0)
            continue;
        const double ourRate = report.Value(ours, "bytes_per_second");
        std::printf(
            "  %-10s %7.1f frames/s %8.1f MB/s vs %7.1f frames/s %8.1f MB/s  ratio %.2f  allocs/frame "
            "%.3f\n",
            size, report.Value(ours, "items_per_second"), ourRate / 1e6,
            report.Value(plain, "items_per_second"), plainRate / 1e6, ourRate / plainRate,
            report.Value(ours, "allocs_per_frame"));
        benchsupport::Summary(std::string("frame ") + size + ", render sink / plain FIFO",
                              ourRate / plainRate, "x", ">= 0.9");
        benchsupport::Summary(std::string("frame ") + size + ", allocations per frame",
                              report.Value(ours, "allocs_per_frame"), "", "0");
        const std::string copy = std::string("BM_CopyFrame/") + size;
        if (report.Has(copy, "bytes_per_second"))
            std::printf("  %-10s copy then write: %7.1f frames/s  ratio %.2f\n", "",
                        report.Value(copy, "items_per_second"),
                        report.Value(copy, "bytes_per_second") / plainRate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::RunWithRatios(argc, argv, PrintRatios);
}
