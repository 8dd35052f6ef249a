// Render sink frame path: frames/s and MB/s from the browser framework's
// paint (the stand-in lends its buffer to the client's render handler, the
// sink OSRPipe) through the game pipe's FIFO to a reader thread, against the
// limit on this machine: a plain write/read loop of the same bytes through a
// FIFO, both FIFOs enlarged to 1 MiB (F_SETPIPE_SZ, shown as fifo_KiB).
// Sizes: 1280x720, 1920x1080, 3840x2160.
//
// BM_FramePairs gives the ratio: ours and the plain loop alternate, a batch of
// frames each, and every pair gives plain time / our time (above 1: ours is
// faster); the median and the spread over the pairs are printed (target
// >= 0.9). BM_SinkFrame also counts allocations per frame at a constant size
// (target 0): every malloc, calloc, realloc and aligned allocation, which
// operator new goes through, on every thread, while the sink runs; the
// stand-in's own per paint are shown apart (not counted in sanitizer builds,
// shown as -1). BM_CopyFrame is the earlier
// copy-then-write path, for comparison. On a shared machine run with
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MorviaOverlay/browser/zubclient_osr_pipe.h"
#include "bench/support/FifoReference.h"
#include "bench/support/MallocCounter.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/Summary.h"
#include "common/pipe/game_pipe.h"
#include "platform/browser/browser_framework.h"
#include "platform/browser/testing/driver.h"

namespace {

using benchsupport::Drain;
using benchsupport::kFifoSize;
using benchsupport::PlainFifo;
using benchsupport::SetBlocking;
using Clock = std::chrono::steady_clock;
namespace drv = cefstub::testing;

constexpr size_t kHeaderBytes = OVERLAY_PIPE_FRAME_DATA_OFFSET;

std::vector<uint8_t> Pixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13);
    return pixels;
}

size_t FrameBytes(int width, int height) {
    return kHeaderBytes + static_cast<size_t>(width) * height * 4;
}

void Count(benchmark::State& state, size_t frameBytes, int fifoBytes) {
    // The system may refuse the enlarged buffer (per-user limit): shown so
    // that runs with different buffers are not compared.
    state.counters["fifo_KiB"] = benchmark::Counter(fifoBytes / 1024.0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

// The client's render handler as the framework sees it: the sink, with the
// time it paints marked for the allocation count and the bytes it sends
// added up.
class CountingRenderHandler : public CefRenderHandler {
public:
    explicit CountingRenderHandler(CefRefPtr<OSRPipe> sink) : m_sink(sink) {}

    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override {
        m_sink->GetViewRect(browser, rect);
    }
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override {
        const uint64_t before = benchsupport::g_mallocs.load(std::memory_order_relaxed);
        m_sink->OnPaint(browser, type, dirtyRects, buffer, width, height);
        m_sinkAllocations += benchsupport::g_mallocs.load(std::memory_order_relaxed) - before;
        m_sent += FrameBytes(width, height);
    }
    uint64_t Sent() const { return m_sent; }
    // Allocations, on any thread, while the sink painted.
    uint64_t SinkAllocations() const { return m_sinkAllocations; }

private:
    CefRefPtr<OSRPipe> m_sink;
    uint64_t m_sent = 0;
    uint64_t m_sinkAllocations = 0;
    IMPLEMENT_REFCOUNTING(CountingRenderHandler);
};

class FrameClient : public CefClient {
public:
    explicit FrameClient(CefRefPtr<CefRenderHandler> handler) : m_handler(handler) {}
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return m_handler; }

private:
    CefRefPtr<CefRenderHandler> m_handler;
    IMPLEMENT_REFCOUNTING(FrameClient);
};

// The framework stand-in with one windowless browser whose render handler
// is the sink; made once, on the benchmarks' thread (its UI thread).
class Framework {
public:
    static Framework& Get() {
        static Framework framework;
        return framework;
    }

    bool Ready() const { return m_browser != nullptr; }
    uint64_t Sent() const { return m_handler->Sent(); }
    uint64_t SinkAllocations() const { return m_handler->SinkAllocations(); }

    // The game's drawing area becomes width x height; the framework asks
    // the view size again and paints once at it (through the sink, so the
    // game pipe must be connected and read).
    void Resize(int width, int height) {
        gameBufferWidth = width;
        gameBufferHeight = height;
        m_browser->GetHost()->WasResized();
        drv::RunUntilIdle();
    }
    // One paint of the view by the framework.
    bool Paint() { return drv::Paint(m_browser); }

private:
    Framework() {
        char program[] = "frame_bench";
        char* argv[] = {program, nullptr};
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        if (!CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr))
            return;
        // No drawing area yet, so nothing is painted before a pipe exists.
        gameBufferWidth = 0;
        gameBufferHeight = 0;
        m_handler = new CountingRenderHandler(OSRPipe::Create());
        CefWindowInfo window;
        window.SetAsWindowless(kNullWindowHandle);
        CefBrowserHost::CreateBrowser(window, new FrameClient(m_handler), "about:blank", CefBrowserSettings(),
                                      nullptr);
        drv::RunUntilIdle();
        const std::vector<CefRefPtr<CefBrowser>> browsers = drv::Browsers();
        if (!browsers.empty())
            m_browser = browsers.front();
    }

    CefRefPtr<CountingRenderHandler> m_handler;
    CefRefPtr<CefBrowser> m_browser;
};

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
    const size_t frameBytes = FrameBytes(width, height);
    Framework& framework = Framework::Get();
    if (!framework.Ready()) {
        state.SkipWithError("the framework stand-in did not start");
        return;
    }
    const int gameRead = ConnectGamePipe();
    if (gameRead < 0) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
    const int fifoBytes = fcntl(gamePipe.writeFd, F_GETPIPE_SZ);
    uint64_t allocations = 0;
    uint64_t sinkAllocations = 0;
    {
        Drain drain(gameRead);
        const uint64_t sentBefore = framework.Sent();  // to earlier pipes
        // The resize paints once and sizes every buffer; the loop then runs
        // at a constant size.
        framework.Resize(width, height);
        const uint64_t before = benchsupport::g_mallocs.load(std::memory_order_relaxed);
        const uint64_t sinkBefore = framework.SinkAllocations();
        for (auto _ : state) {
            if (!framework.Paint()) {
                state.SkipWithError("the framework did not paint");
                break;
            }
        }
        allocations = benchsupport::g_mallocs.load(std::memory_order_relaxed) - before;
        sinkAllocations = framework.SinkAllocations() - sinkBefore;
        drain.WaitFor(framework.Sent() - sentBefore);
        OverlayPipeDisconnectServer(gamePipe);  // the reader finds the end
    }
    close(gameRead);
    Count(state, frameBytes, fifoBytes);
    const double frames = static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations())));
    // -1: not counted (sanitizer build).
    state.counters["allocs_per_frame"] =
        BENCH_COUNT_MALLOC ? static_cast<double>(sinkAllocations) / frames : -1.0;
    state.counters["standin_allocs_per_frame"] =
        BENCH_COUNT_MALLOC ? static_cast<double>(allocations - sinkAllocations) / frames : -1.0;
}

// The earlier sink path, for comparison: the pixels copied behind the header
// in a held frame buffer, then one write of the whole frame.
void BM_CopyFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> pixels = Pixels(width, height);
    const size_t frameBytes = FrameBytes(width, height);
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
            std::memcpy(frame.data() + kHeaderBytes, pixels.data(), pixels.size());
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
    std::vector<uint8_t> frame(kHeaderBytes, 0);
    frame.insert(frame.end(), pixels.begin(), pixels.end());
    const int fifoBytes = benchsupport::RunPlainFifo(state, frame, "morvia-frame-bench-fifo");
    if (fifoBytes >= 0)
        Count(state, frame.size(), fifoBytes);
}

// One iteration is one pair: a batch of frames painted through the framework
// to the game pipe, and the same bytes written to a plain FIFO, in turns
// (which goes first alternates), each until its reader has everything.
void BM_FramePairs(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const size_t frameBytes = FrameBytes(width, height);
    // About 256 MB per side and pair, so that a pair is long against the
    // scheduling of a loaded machine.
    const int batch = std::max<int>(4, static_cast<int>((256u << 20) / frameBytes));
    Framework& framework = Framework::Get();
    if (!framework.Ready()) {
        state.SkipWithError("the framework stand-in did not start");
        return;
    }
    PlainFifo plain("morvia-frame-pairs-fifo");
    if (plain.readFd < 0 || plain.writeFd < 0) {
        state.SkipWithError("the plain FIFO could not be made");
        return;
    }
    const int gameRead = ConnectGamePipe();
    if (gameRead < 0) {
        state.SkipWithError("the game pipe did not connect");
        return;
    }
    // The plain loop writes what the sink writes: a header and the
    // framework's pattern.
    std::vector<uint8_t> frame(kHeaderBytes, 0);
    OverlayPipeWriteOverlayMsgHeader(frame.data(), static_cast<u32>(width), static_cast<u32>(height));
    frame.resize(frameBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = drv::PatternPixel(x, y);
            std::memcpy(&frame[kHeaderBytes + (static_cast<size_t>(y) * width + x) * 4], &pixel, 4);
        }

    std::vector<double> ratios;
    {
        Drain gameDrain(gameRead);
        Drain plainDrain(plain.readFd);
        const uint64_t sentBefore = framework.Sent();  // to earlier pipes
        framework.Resize(width, height);
        uint64_t plainSent = 0;
        auto ours = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < batch; ++i)
                framework.Paint();
            gameDrain.WaitFor(framework.Sent() - sentBefore);
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        auto reference = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < batch; ++i)
                plain.Write(frame);
            plainSent += static_cast<uint64_t>(batch) * frameBytes;
            plainDrain.WaitFor(plainSent);
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        bool oursFirst = true;
        for (auto _ : state) {
            double ourTime;
            double plainTime;
            if (oursFirst) {
                ourTime = ours();
                plainTime = reference();
            } else {
                plainTime = reference();
                ourTime = ours();
            }
            oursFirst = !oursFirst;
            ratios.push_back(plainTime / ourTime);
        }
        gameDrain.WaitFor(framework.Sent() - sentBefore);
        OverlayPipeDisconnectServer(gamePipe);
        plain.CloseWriter();
    }
    close(gameRead);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch * 2);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * 2 *
                            static_cast<int64_t>(frameBytes));
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    state.counters["pairs"] = static_cast<double>(n);
    state.counters["ratio"] = ratios[n / 2];
    state.counters["q1"] = ratios[n / 4];
    state.counters["q3"] = ratios[(3 * n) / 4];
    state.counters["min"] = ratios.front();
    state.counters["max"] = ratios.back();
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160});
}

void Throughput(benchmark::internal::Benchmark* b) {
    Sizes(b);
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_SinkFrame)->Apply(Throughput);
BENCHMARK(BM_CopyFrame)->Apply(Throughput);
BENCHMARK(BM_PlainFifo)->Apply(Throughput);
BENCHMARK(BM_FramePairs)->Apply(Sizes)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintRatios(const benchsupport::RatioReporter& report) {
    std::printf(
        "\nrender sink through the framework's paint / plain FIFO loop, per interleaved pair (target >= 0.9);"
        "\nallocations per frame in the sink, every thread (target 0):\n");
    for (const char* size : {"1280/720", "1920/1080", "3840/2160"}) {
        const std::string pairs = std::string("BM_FramePairs/") + size;
        const std::string ours = std::string("BM_SinkFrame/") + size;
        const std::string plain = std::string("BM_PlainFifo/") + size;
        if (!report.Has(pairs, "ratio"))
            continue;
        std::printf("  %-10s ratio %.2f (quartiles %.2f-%.2f, range %.2f-%.2f, %d pairs)", size,
                    report.Value(pairs, "ratio"), report.Value(pairs, "q1"), report.Value(pairs, "q3"),
                    report.Value(pairs, "min"), report.Value(pairs, "max"),
                    static_cast<int>(report.Value(pairs, "pairs")));
        benchsupport::Summary(std::string("frame ") + size + ", render sink / plain FIFO (pairs)",
                              report.Value(pairs, "ratio"), "x", ">= 0.9");
        if (report.Has(ours, "allocs_per_frame")) {
            std::printf("  %7.1f vs %7.1f frames/s  allocs/frame %.3f (stand-in %.3f)",
                        report.Value(ours, "items_per_second"), report.Value(plain, "items_per_second"),
                        report.Value(ours, "allocs_per_frame"),
                        report.Value(ours, "standin_allocs_per_frame"));
            benchsupport::Summary(std::string("frame ") + size + ", allocations per frame in the sink",
                                  report.Value(ours, "allocs_per_frame"), "", "0");
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::RunWithRatios(argc, argv, PrintRatios);
}
