// The browser stand-in's URL parse at 1, 4 and 16 MiB (the frame limit), as a
// ShowWebPage URL would reach it: time per MiB for the slowest shapes found
// (one path segment per two bytes, and one long segment). Linear means the
// 16 MiB figure within 1.5 times the 1 MiB one. Not a comparison: the real
// framework refuses URLs above 2 MiB before parsing them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/support/Summary.h"
#include "platform/browser/cef_url.h"

namespace {

constexpr size_t kMiB = 1 << 20;

std::string MakeUrl(size_t mib, const std::string& shape) {
    std::string url = "https://host.example/";
    url.reserve(mib * kMiB);
    while (url.size() < mib * kMiB)
        url += shape;
    url.resize(mib * kMiB);
    return url;
}

const char* Shape(int64_t index) {
    return index == 0 ? "a/" : "a";
}

void BM_ParseUrl(benchmark::State& state) {
    const size_t mib = static_cast<size_t>(state.range(0));
    const std::string url = MakeUrl(mib, Shape(state.range(1)));
    for (auto _ : state) {
        CefURLParts parts;
        benchmark::DoNotOptimize(CefParseURL(url, parts));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * url.size()));
}
BENCHMARK(BM_ParseUrl)->ArgsProduct({{1, 4, 16}, {0, 1}})->Unit(benchmark::kMillisecond);

// Time per MiB at 1 and 16 MiB, measured in alternation, and their ratio.
void BM_ParseUrlLinearity(benchmark::State& state) {
    const std::string shape = Shape(state.range(0));
    const std::string small = MakeUrl(1, shape);
    const std::string large = MakeUrl(16, shape);
    double smallMs = 0, largeMs = 0;
    for (auto _ : state) {
        for (const std::string* url : {&small, &large}) {
            const auto start = std::chrono::steady_clock::now();
            CefURLParts parts;
            benchmark::DoNotOptimize(CefParseURL(*url, parts));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            (url == &small ? smallMs : largeMs) += ms;
        }
    }
    const double perSmall = smallMs / static_cast<double>(state.iterations());
    const double perLarge = largeMs / static_cast<double>(state.iterations()) / 16.0;
    state.counters["ms_per_MiB_1"] = perSmall;
    state.counters["ms_per_MiB_16"] = perLarge;
    state.counters["ratio"] = perLarge / perSmall;
    const std::string what = std::string("url parse (") + (state.range(0) == 0 ? "segments" : "one segment");
    benchsupport::Summary(what + ") ms/MiB at 1 MiB", perSmall, "ms", "(figure)");
    benchsupport::Summary(what + ") ms/MiB at 16 MiB", perLarge, "ms", "(figure)");
    benchsupport::Summary(what + ") 16 MiB / 1 MiB per MiB", perLarge / perSmall, "x", "<= 1.5");
}
BENCHMARK(BM_ParseUrlLinearity)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
