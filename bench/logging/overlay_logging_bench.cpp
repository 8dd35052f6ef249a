// The logging core with the overlay's own output set (the forwarding output
// to the plain-text log behind its caching output, and the default remote
// syslog output, built as start-up builds them) against the same core with
// one output at INFO that drops everything, in interleaved pairs.
//
// BM_OverlayOutputs: one writer queues a batch of Info lines; the run ends
// when the core has stopped and the outputs are released (the cache flushes
// to the plain-text log). Figures: lines/s through the set, the writer's ns
// per Info call, lines dropped (at the core's bound, in the cache or cut off
// by the stop's deadline: what did not reach an output), against the null set.
// BM_DisabledDebug: ns per Debug call on a logger of the same core, with
// each set.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MorviaOverlay/application/Configuration.h"
#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/config/DefaultAppendersProviders.h"
#include "ZubUtils/logging/config/LoggingConfig.h"
#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "bench/support/Summary.h"
#include "common/log/dlog.h"

namespace {

using Clock = std::chrono::steady_clock;
using OutputSet = std::set<std::shared_ptr<zub::ILoggerOutput>>;

constexpr int kBatch = 100000;
constexpr int kCalls = 10000000;

class NullOutput : public zub::AbstractLoggerOutput {
public:
    NullOutput() : AbstractLoggerOutput(zub::LogLevel::INFO) {}
    void Log(const std::shared_ptr<const zub::LogEntry>&, const zub::LoggingCoreDefinition&) override {}
    bool Initialize() override { return true; }
};

const std::string& LogPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/morvia-overlay-logging-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp") + "/MorviaOverlay.log";
    }();
    return path;
}

// A core with the overlay's start-up outputs, or with the null output.
struct Core {
    explicit Core(bool overlaySet) {
        core = std::make_shared<zub::LoggingCore>(factory, "bench", "1.0", nullptr, "host", "00000001");
        root = std::make_shared<zub::LoggerRoot>(core, "root");
        OutputSet outputs;
        if (overlaySet) {
            const zub::SpecialTokenExpander tokens;
            const zub::LoggingConfig startup(root, factory, tokens,
                                             &zub::DefaultAppendersProviders::DefaultWithSyslog);
            outputs = startup.PrepareLoggerOutputs({});
            OutputSet forwarding;
            morvia::overlay::Configuration::AddStartupOutputs(forwarding, factory);
            for (const auto& output : forwarding)
                if (output->Initialize())
                    outputs.insert(output);
        } else {
            outputs.insert(std::make_shared<NullOutput>());
        }
        core->ConfigureOutputs(outputs);
    }
    // Stops the core and releases the outputs: the cache writes what it holds.
    void End() {
        core->Stop();
        core->ReleaseAllOutputs();
    }

    zub::threading::DefaultThreadFactory factory;
    std::shared_ptr<zub::LoggingCore> core;
    std::shared_ptr<zub::LoggerRoot> root;
};

struct Run {
    double seconds = 0;      // the batch through the set
    double nsPerCall = 0;    // the writer's time per Info
    uint64_t dropped = 0;    // did not reach an output (core and caches)
};

Run RunBatch(bool overlaySet) {
    Run run;
    const Clock::time_point start = Clock::now();
    Core core(overlaySet);
    {
        zub::ContextLogger logger("Writer", core.root);
        const Clock::time_point writing = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            logger.Info("entry %d with some text", i);
        run.nsPerCall = std::chrono::duration<double, std::nano>(Clock::now() - writing).count() / kBatch;
    }
    core.End();
    run.dropped = core.core->GetDroppedCount();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_OverlayOutputs(benchmark::State& state) {
    const std::string path = LogPath();
    if (!Log::Open(std::wstring(path.begin(), path.end()).c_str(), 1 << 30)) {
        state.SkipWithError("no plain-text log");
        return;
    }
    std::vector<double> rate, ratio, perCall, nullPerCall;
    uint64_t dropped = 0;
    for (auto _ : state) {
        const Run ours = RunBatch(true);
        const Run null = RunBatch(false);
        rate.push_back(kBatch / ours.seconds);
        ratio.push_back((kBatch / ours.seconds) / (kBatch / null.seconds));
        perCall.push_back(ours.nsPerCall);
        nullPerCall.push_back(null.nsPerCall);
        dropped = std::max(dropped, ours.dropped);
        state.SetIterationTime(ours.seconds);
    }
    state.counters["lines_per_s"] = Median(rate);
    state.counters["ratio_to_null_median"] = Median(ratio);
    state.counters["info_ns"] = Median(perCall);
    state.counters["null_info_ns"] = Median(nullPerCall);
    state.counters["max_dropped"] = static_cast<double>(dropped);
    benchsupport::Summary("overlay outputs, lines/s (null set " +
                              std::to_string(static_cast<long>(Median(rate) / Median(ratio))) + "/s)",
                          Median(rate), "/s", "the null set's rate");
    benchsupport::Summary("overlay outputs, writer per Info (null set " +
                              std::to_string(Median(nullPerCall)) + " ns)",
                          Median(perCall), "ns", "as the null set");
}

void BM_DisabledDebug(benchmark::State& state) {
    Core ours(true);
    Core null(false);
    zub::ContextLogger ourLogger("Writer", ours.root);
    zub::ContextLogger nullLogger("Writer", null.root);
    std::vector<double> ourNs, nullNs;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            ourLogger.Debug("disabled %d", i);
        ourNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls);
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            nullLogger.Debug("disabled %d", i);
        nullNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls);
        state.SetIterationTime(ourNs.back() * kCalls / 1e9);
    }
    state.counters["ours_ns"] = Median(ourNs);
    state.counters["null_ns"] = Median(nullNs);
    benchsupport::Summary("overlay outputs, disabled Debug (null set " + std::to_string(Median(nullNs)) + " ns)",
                          Median(ourNs), "ns", "< 20 ns");
    ours.End();
    null.End();
}

BENCHMARK(BM_OverlayOutputs)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisabledDebug)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(LogPath().c_str());
    std::remove((LogPath() + ".0").c_str());
    rmdir(LogPath().substr(0, LogPath().rfind('/')).c_str());
    return 0;
}
