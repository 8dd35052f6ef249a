// Logging core throughput and the cost of a disabled call.
//
// BM_CoreToFile, BM_CoreToNull: entries/s from 1 and 4 writer threads through
// context loggers and the core's dispatch thread to a FileLoggerOutput (a
// flush per entry, as the output does) or to an output that drops entries.
// One iteration writes a batch and ends when the core's destructor has handed
// out everything. Each iteration also runs the reference on the same batch:
// spdlog's asynchronous logger (one worker, blocking when its queue is full,
// so neither side drops) with a basic file sink writing the same lines to a
// file in the same folder (flushed per entry too), or a null sink. Both files
// are checked for the full line count. The ratio (ours / reference,
// entries/s) is taken per interleaved pair and reported as median, min, max.
//
// BM_DisabledCall: ns per call of a Debug line on a logger at INFO, against
// spdlog's debug on a logger at info, again per interleaved pair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/logging/AbstractLoggerOutput.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/FileLoggerOutput.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 100000;

class NullOutput : public zub::AbstractLoggerOutput {
public:
    explicit NullOutput(zub::LogLevel level = zub::LogLevel::TRACE) : AbstractLoggerOutput(level) {}
    void Log(const std::shared_ptr<const zub::LogEntry>&, const zub::LoggingCoreDefinition&) override {}
    bool Initialize() override { return true; }
};

std::string Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/morvia-logging-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

size_t CountLines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Runs body(thread index, count) on `threads` threads splitting kBatch.
template <class Body>
void Writers(int threads, Body body) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] { body(t, kBatch / threads); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
}

double RunOurs(int threads, bool toFile, const std::string& path) {
    std::remove(path.c_str());
    std::shared_ptr<zub::ILoggerOutput> output;
    if (toFile) {
        output = std::make_shared<zub::FileLoggerOutput>(zub::LogLevel::INFO, path, true);
    } else {
        output = std::make_shared<NullOutput>();
    }
    output->Initialize();
    zub::threading::DefaultThreadFactory factory;
    const Clock::time_point start = Clock::now();
    auto core = std::make_shared<zub::LoggingCore>(factory, "bench", "1.0", nullptr, "host", "00000001");
    core->ConfigureOutputs({output});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    Writers(threads, [&](int t, int count) {
        zub::ContextLogger logger("Writer", root);
        for (int i = 0; i < count; ++i) {
            logger.Info("entry %d of writer %d with some text", i, t);
        }
    });
    core.reset();  // hands out everything queued
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunReference(int threads, bool toFile, const std::string& path) {
    std::remove(path.c_str());
    std::shared_ptr<spdlog::sinks::sink> sink;
    if (toFile) {
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    } else {
        sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    }
    const Clock::time_point start = Clock::now();
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger =
        std::make_shared<spdlog::async_logger>("Writer", sink, pool, spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f+00:00 host bench: %^%L%$ [%n] %v",
                        spdlog::pattern_time_type::utc);
    logger->flush_on(spdlog::level::info);
    Writers(threads, [&](int t, int count) {
        for (int i = 0; i < count; ++i) {
            logger->info("entry {} of writer {} with some text", i, t);
        }
    });
    logger.reset();
    pool.reset();  // joins the worker after it has written everything queued
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ReportPairs(benchmark::State& state, std::vector<double>& ours, std::vector<double>& reference,
                 bool perSecond) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) {
        ratios.push_back(perSecond ? reference[i] / ours[i] : ours[i] / reference[i]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    std::sort(reference.begin(), reference.end());
    const size_t middle = ratios.size() / 2;
    if (perSecond) {
        state.counters["ours_entries_per_s"] = kBatch / ours[middle];
        state.counters["ref_entries_per_s"] = kBatch / reference[middle];
    } else {
        state.counters["ours_ns"] = ours[middle];
        state.counters["ref_ns"] = reference[middle];
    }
    state.counters["ratio_median"] = ratios[middle];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
}

void Throughput(benchmark::State& state, bool toFile) {
    const int threads = static_cast<int>(state.range(0));
    const std::string ourPath = Folder() + "/ours.log";
    const std::string referencePath = Folder() + "/reference.log";
    std::vector<double> ours;
    std::vector<double> reference;
    for (auto _ : state) {
        const double ourTime = RunOurs(threads, toFile, ourPath);
        const double referenceTime = RunReference(threads, toFile, referencePath);
        if (toFile) {
            const size_t expected = static_cast<size_t>(kBatch / threads * threads);
            if (CountLines(ourPath) != expected || CountLines(referencePath) != expected) {
                state.SkipWithError("a file lacks lines");
                break;
            }
        }
        ours.push_back(ourTime);
        reference.push_back(referenceTime);
        state.SetIterationTime(ourTime);
    }
    if (!ours.empty()) {
        ReportPairs(state, ours, reference, true);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CoreToFile(benchmark::State& state) {
    Throughput(state, true);
}
void BM_CoreToNull(benchmark::State& state) {
    Throughput(state, false);
}

void BM_DisabledCall(benchmark::State& state) {
    constexpr int kCalls = 10000000;
    zub::threading::DefaultThreadFactory factory;
    auto core = std::make_shared<zub::LoggingCore>(factory, "bench", "1.0", nullptr, "host", "00000001");
    core->ConfigureOutputs({std::make_shared<NullOutput>(zub::LogLevel::INFO)});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    zub::ContextLogger logger("Writer", root);
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto reference =
        std::make_shared<spdlog::async_logger>("Writer", std::make_shared<spdlog::sinks::null_sink_mt>(),
                                               pool, spdlog::async_overflow_policy::block);
    reference->set_level(spdlog::level::info);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            logger.Debug("disabled %d", i);
        }
        const double ourTime =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            reference->debug("disabled {}", i);
        }
        const double referenceTime =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
        ours.push_back(ourTime);
        theirs.push_back(referenceTime);
        state.SetIterationTime(ourTime * kCalls / 1e9);
    }
    ReportPairs(state, ours, theirs, false);
}

BENCHMARK(BM_CoreToFile)->Arg(1)->Arg(4)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreToNull)->Arg(1)->Arg(4)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisabledCall)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\nratio_median: ours / spdlog async (entries/s for throughput, ns per call for the disabled call; "
        "above 1 is faster for throughput, below 1 cheaper for the disabled call)\n");
    zub::Filesystem::Delete(zub::Path(Folder()));
    return 0;
}
