// Reliability layer: messages/s and MB/s from one layer's Send to the other
// layer's Receive over the fake link of the tests (captured datagrams, a
// seeded loss policy, no threads, the library clock stepped 1 ms per update),
// against the same messages carried by the same fake link as raw datagrams
// (one per message, payload-sized pieces for large ones), with the same loss
// and no reliability, in the same run. 32-byte RELIABLE_ORDERED messages and 64 KiB split messages, at 0 %
// and 5 % loss in both directions.
//
// The cost of one Send with 1 000, 10 000 and 100 000 messages already
// queued (nothing sent meanwhile), on a layer that carried a burst of that
// size before: the next 1 000 Sends are timed, with the library's heap calls
// and the page faults per Send, the three queue lengths interleaved in each
// round; the figure is the cost with 100 000 queued over the cost with 1 000
// (an overhead, not a comparison). Beside it, the cost with 100 000 queued
// on a fresh layer (a slot's first burst, or its first after its record
// closed and freed the layer): a heap that grows meets the burst. The heap
// calls of the timed Sends are counted through the library's hook, at malloc
// and at operator new (not in sanitizer builds).
//
// The layer is not a peer of raw datagrams: the figure is its overhead, the
// time of the layer's transfer over the raw one's, per interleaved pair
// (ours, raw, ours, raw, ...), as median, min and max, with the
// allocations per message: those of the library (its allocation hook) and
// every malloc of the process (link and bookkeeping included; not in
// sanitizer builds).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "bench/support/MallocCounter.h"
#include "bench/support/NewCounter.h"
#include "bench/support/Summary.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"

#define RELIABILITY_BENCH_COUNT_HEAP BENCH_COUNT_MALLOC

namespace {

std::atomic<uint64_t> g_libraryAllocations{0};
using benchsupport::g_news;
using benchsupport::g_mallocs;

}  // namespace


namespace {

using Clock = std::chrono::steady_clock;
using layerlink::Bytes;
using layerlink::LayerLink;

constexpr int kPairs = 5;
constexpr int kMtu = MorviaRudp::datagram::MAXIMUM_MTU_SIZE;
constexpr uint64_t kStepUs = 1000;

void* CountingMallocEx(size_t size, const char*, unsigned int) {
    g_libraryAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

struct Result {
    double seconds = 0;
    uint64_t libraryAllocations = 0;
    uint64_t mallocs = 0;
    bool complete = false;
};

// Sends `count` messages of `size` bytes from a to b and runs the link until
// every one has arrived.
Result RunOurs(LayerLink& link, int64_t size, int count) {
    Bytes message(static_cast<size_t>(size));
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i);
    }
    // Keep about a window's worth queued: small messages in batches, large ones a few at a time.
    const int batch = size <= 1024 ? 512 : 2;
    const uint64_t library0 = g_libraryAllocations.load();
    const uint64_t mallocs0 = g_mallocs.load();
    const auto t0 = Clock::now();
    int sent = 0;
    int received = 0;
    unsigned steps = 0;
    while (received < count && steps < 200000) {
        if (sent < count && !link.a.layer.IsOutgoingDataWaiting()) {
            for (int i = 0; i < batch && sent < count; ++i, ++sent) {
                (void)link.a.layer.Send(reinterpret_cast<char*>(message.data()),
                                        static_cast<uint32_t>(size * 8), MorviaRudp::HIGH_PRIORITY,
                                        MorviaRudp::RELIABLE_ORDERED, 0, true, kMtu, link.Now(), 0);
            }
        }
        link.Step(kStepUs);
        unsigned char* data = nullptr;
        while (link.b.layer.Receive(&data) != 0) {
            ++received;
            MorviaRudp::rudpFree_Ex(data, __FILE__, __LINE__);
        }
        ++steps;
    }
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result.libraryAllocations = g_libraryAllocations.load() - library0;
    result.mallocs = g_mallocs.load() - mallocs0;
    result.complete = received == count;
    return result;
}

// The same messages as raw datagrams through a capturing socket: one
// datagram per message, a message larger than the layer's payload in
// payload-sized datagrams; dropped by the same policy, copied out at the
// receiver.
Result RunRaw(layerlink::CapturingSocket& socket, std::mt19937& random, double loss, int64_t size,
              int count) {
    const size_t payload = kMtu - MorviaRudp::datagram::UDP_HEADER_SIZE;
    Bytes message(static_cast<size_t>(size));
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i);
    }
    Bytes inbox(payload);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const uint64_t mallocs0 = g_mallocs.load();
    const auto t0 = Clock::now();
    size_t delivered = 0;
    for (int m = 0; m < count; ++m) {
        for (size_t offset = 0; offset < message.size(); offset += payload) {
            MorviaRudp::RS2_SendParameters parameters;
            parameters.data = reinterpret_cast<char*>(message.data() + offset);
            parameters.length = static_cast<int>(std::min(payload, message.size() - offset));
            socket.Send(&parameters, __FILE__, __LINE__);
        }
        if (socket.sent.size() >= 64 || m + 1 == count) {
            for (const Bytes& datagram : socket.sent) {
                if (loss > 0.0 && unit(random) < loss) {
                    continue;
                }
                std::memcpy(inbox.data(), datagram.data(), datagram.size());
                delivered += datagram.size();
            }
            socket.sent.clear();
        }
    }
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result.mallocs = g_mallocs.load() - mallocs0;
    result.complete = delivered > 0;
    benchmark::DoNotOptimize(inbox.data());
    return result;
}

void BM_ReliableTransfer(benchmark::State& state) {
    const int64_t size = state.range(0);
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    const int count = size <= 1024 ? 60000 : 48;
    const MorviaRudp::MallocExFn previous = MorviaRudp::GetMalloc_Ex();
    MorviaRudp::SetMalloc_Ex(CountingMallocEx);

    std::vector<double> ratios;
    double oursRate = 0;
    double rawRate = 0;
    uint64_t libraryAllocations = 0;
    uint64_t mallocs = 0;
    uint64_t rawMallocs = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPairs; ++p) {
            // A fresh connection per pair, so every pair starts in slow start.
            LayerLink link(static_cast<uint32_t>(p + 1), kMtu);
            link.a.outgoing.drop = loss;
            link.b.outgoing.drop = loss;
            // No plugin is attached in this system.
            link.a.plugins.Clear(false, __FILE__, __LINE__);
            link.b.plugins.Clear(false, __FILE__, __LINE__);
            const Result ours = RunOurs(link, size, count);
            if (!ours.complete) {
                state.SkipWithError("not every message arrived");
                MorviaRudp::SetMalloc_Ex(previous);
                return;
            }
            layerlink::CapturingSocket socket;
            std::mt19937 random(static_cast<uint32_t>(p + 1));
            const Result raw = RunRaw(socket, random, loss, size, count);
            oursRate += count / ours.seconds;
            rawRate += count / raw.seconds;
            libraryAllocations += ours.libraryAllocations;
            mallocs += ours.mallocs;
            rawMallocs += raw.mallocs;
            ratios.push_back(ours.seconds / raw.seconds);
        }
    }
    MorviaRudp::SetMalloc_Ex(previous);
    std::sort(ratios.begin(), ratios.end());
    const double messages = static_cast<double>(kPairs) * count;
    const double bytesPerMessage = static_cast<double>(size);
    state.counters["ours_msg/s"] = oursRate / kPairs;
    state.counters["raw_msg/s"] = rawRate / kPairs;
    state.counters["ours_MB/s"] = oursRate / kPairs * bytesPerMessage / 1e6;
    state.counters["raw_MB/s"] = rawRate / kPairs * bytesPerMessage / 1e6;
    state.counters["overhead_median"] = ratios[ratios.size() / 2];
    state.counters["overhead_min"] = ratios.front();
    state.counters["overhead_max"] = ratios.back();
    state.counters["lib_alloc/msg"] = static_cast<double>(libraryAllocations) / messages;
    state.counters["malloc/msg"] =
        RELIABILITY_BENCH_COUNT_HEAP ? static_cast<double>(mallocs) / messages : -1;
    std::printf(
        "reliability %6lld bytes, %2.0f%% loss: %9.0f msg/s %8.1f MB/s vs raw %9.0f msg/s %8.1f MB/s  "
        "time over raw (overhead) median %.1f (%.1f..%.1f)  per message: library allocations %.2f, mallocs %.2f (raw %.2f)\n",
        static_cast<long long>(size), loss * 100, oursRate / kPairs,
        oursRate / kPairs * bytesPerMessage / 1e6, rawRate / kPairs, rawRate / kPairs * bytesPerMessage / 1e6,
        ratios[ratios.size() / 2], ratios.front(), ratios.back(),
        static_cast<double>(libraryAllocations) / messages, static_cast<double>(mallocs) / messages,
        static_cast<double>(rawMallocs) / messages);
    char what[96];
    std::snprintf(what, sizeof what, "reliability %lld B at %.0f%% loss, time over raw datagrams (overhead)",
                  static_cast<long long>(size), loss * 100);
    benchsupport::Summary(what, ratios[ratios.size() / 2], "x", "overhead, no target");
}

BENCHMARK(BM_ReliableTransfer)
    ->Args({32, 0})
    ->Args({32, 5})
    ->Args({65536, 0})
    ->Args({65536, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct SendCostFigures {
    double seconds = 0;        // per Send
    double heapCalls = 0;      // the library's, per Send
    double mallocs = 0;        // the process's, per Send (operator new's included)
    double news = 0;           // the process's operator new, per Send
    double pageFaults = 0;     // the process's minor and major faults, per Send
};

uint64_t PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_minflt) + static_cast<uint64_t>(usage.ru_majflt);
}

// `timed` Sends after `queued` ones on a layer that has already carried a
// burst of queued + timed (delivered and acknowledged), when `warmed`: every
// length is warmed alike, as a long-running peer meets its next burst.
SendCostFigures SendCost(int queued, int timed, bool warmed = true) {
    LayerLink link(3, kMtu);
    Bytes message(32, 0x5A);
    auto send = [&] {
        (void)link.a.layer.Send(reinterpret_cast<char*>(message.data()), 32 * 8, MorviaRudp::HIGH_PRIORITY,
                                MorviaRudp::RELIABLE_ORDERED, 0, true, kMtu, link.Now(), 0);
    };
    for (int i = 0; warmed && i < queued + timed; ++i) {
        send();
    }
    for (unsigned steps = 0; steps < 1000000 && link.a.layer.IsOutgoingDataWaiting(); ++steps) {
        link.Step(kStepUs);
        link.b.Drain();
    }
    for (int i = 0; i < queued; ++i) {
        send();
    }
    MorviaRudp::MallocExFn previous = MorviaRudp::GetMalloc_Ex();
    MorviaRudp::SetMalloc_Ex(CountingMallocEx);
    const uint64_t heap0 = g_libraryAllocations.load();
    const uint64_t faults0 = PageFaults();
    const uint64_t mallocs0 = g_mallocs.load();
    const uint64_t news0 = g_news.load();
    const auto t0 = Clock::now();
    for (int i = 0; i < timed; ++i) {
        send();
    }
    SendCostFigures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - t0).count() / timed;
    figures.mallocs = static_cast<double>(g_mallocs.load() - mallocs0) / timed;
    figures.news = static_cast<double>(g_news.load() - news0) / timed;
    figures.pageFaults = static_cast<double>(PageFaults() - faults0) / timed;
    figures.heapCalls = static_cast<double>(g_libraryAllocations.load() - heap0) / timed;
    MorviaRudp::SetMalloc_Ex(previous);
    return figures;
}

void BM_SendCostByQueueLength(benchmark::State& state) {
    constexpr int kTimed = 1000;
    constexpr int kRounds = 7;
    // The three warmed lengths, then 100 000 on a fresh layer.
    constexpr int kCases = 4;
    const int lengths[kCases] = {1000, 10000, 100000, 100000};
    std::vector<double> costs[kCases];
    std::vector<double> ratios;
    std::vector<double> freshOverWarmed;
    SendCostFigures most[kCases];
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double cost[kCases];
            for (int k = 0; k < kCases; ++k) {
                const int which = round % 2 == 0 ? k : kCases - 1 - k;  // alternate which goes first
                const SendCostFigures figures = SendCost(lengths[which], kTimed, which != 3);
                cost[which] = figures.seconds;
                most[which].heapCalls = std::max(most[which].heapCalls, figures.heapCalls);
                most[which].mallocs = std::max(most[which].mallocs, figures.mallocs);
                most[which].news = std::max(most[which].news, figures.news);
                most[which].pageFaults = std::max(most[which].pageFaults, figures.pageFaults);
            }
            for (int k = 0; k < kCases; ++k) {
                costs[k].push_back(cost[k]);
            }
            ratios.push_back(cost[2] / cost[0]);
            freshOverWarmed.push_back(cost[3] / cost[2]);
        }
    }
    for (std::vector<double>& values : costs) {
        std::sort(values.begin(), values.end());
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(freshOverWarmed.begin(), freshOverWarmed.end());
    for (int k = 0; k < kCases; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, k == 3 ? "us/Send_%d_fresh" : "us/Send_%d", lengths[k]);
        state.counters[name] = costs[k][kRounds / 2] * 1e6;
    }
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["fresh_over_warmed"] = freshOverWarmed[freshOverWarmed.size() / 2];
    std::printf(
        "reliability Send: %.3f us with 1 000 queued, %.3f us with 10 000, %.3f us with 100 000; "
        "100 000 / 1 000 median %.2f (%.2f..%.2f); per Send, most in a round: heap calls %.3f / %.3f / %.3f, "
        "page faults %.3f / %.3f / %.3f\n",
        costs[0][kRounds / 2] * 1e6, costs[1][kRounds / 2] * 1e6, costs[2][kRounds / 2] * 1e6,
        ratios[ratios.size() / 2], ratios.front(), ratios.back(), most[0].heapCalls, most[1].heapCalls,
        most[2].heapCalls, most[0].pageFaults, most[1].pageFaults, most[2].pageFaults);
    const char* counted = RELIABILITY_BENCH_COUNT_HEAP ? "" : " (malloc and operator new not counted here)";
    std::printf(
        "reliability Send with 100 000 queued: warmed %.3f us, fresh layer %.3f us, fresh / warmed median "
        "%.1f (%.1f..%.1f); per Send, most in a round, warmed / fresh: library hook %.3f / %.3f, malloc "
        "%.3f / %.3f, operator new %.3f / %.3f, page faults %.3f / %.3f%s\n",
        costs[2][kRounds / 2] * 1e6, costs[3][kRounds / 2] * 1e6,
        freshOverWarmed[freshOverWarmed.size() / 2], freshOverWarmed.front(), freshOverWarmed.back(),
        most[2].heapCalls, most[3].heapCalls, most[2].mallocs, most[3].mallocs, most[2].news, most[3].news,
        most[2].pageFaults, most[3].pageFaults, counted);
    benchsupport::Summary("reliability Send cost, 100 000 queued / 1 000 (overhead)",
                          ratios[ratios.size() / 2], "x", "at most 2");
    benchsupport::Summary("reliability Send heap calls per Send, 100 000 queued", most[2].heapCalls, "calls",
                          "at most 0.003 (a few per thousand)");
    benchsupport::Summary("reliability Send cost, 100 000 queued, fresh layer / warmed (overhead)",
                          freshOverWarmed[freshOverWarmed.size() / 2], "x", "no target");
    benchsupport::Summary("reliability Send mallocs per Send, 100 000 queued, fresh layer", most[3].mallocs,
                          "calls", "no target");
}

BENCHMARK(BM_SendCostByQueueLength)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
