// Logging core throughput and the cost of a disabled call.
//
// BM_CoreToFile, BM_CoreToNull: entries/s from 1, 4 and 16 writer threads
// through context loggers and the core's dispatch thread to a
// FileLoggerOutput (a flush per entry, as the output does) or to an output
// that drops entries. One iteration writes a batch and ends when the core
// has handed out everything. Each iteration also runs the reference on the
// same batch: spdlog's asynchronous logger (one worker, blocking when its
// queue is full, so it never drops) with a basic file sink writing the same
// lines to a file in the same folder (flushed per entry too), or a null sink.
// Both files are checked for the full line count (ours less what it
// counted as dropped). The rates are of the entries actually handed out, and
// a case in which our core dropped an entry in any pair is void. Which side
// runs first alternates.
//
// BM_CoreToSlow: an output that takes 20 us per entry on both sides. The
// figures are the producers' rate (entries/s until the writers are done) and
// the peak resident memory above the start; our core drops at its bound and
// spdlog blocks its producers, so our dropped count is printed beside it.
// Our dropped count is GetDroppedCount: per output, an entry lost at two
// outputs counts twice (each case here has one output).
//
// Every throughput case reports the ratio (ours / reference) per
// interleaved pair as median, min, max, and the heap calls per entry of
// each side (malloc and operator new; not in sanitizer builds).
//
// BM_DisabledCall: ns per call of a Debug line on a logger at INFO, against
// spdlog's debug on a logger at info, again per interleaved pair.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"
#include "ZubUtils/logging/outputs/FileLoggerOutput.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "bench/support/MallocCounter.h"
#include "bench/support/Summary.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 100000;

class NullOutput : public zub::AbstractLoggerOutput {
public:
    explicit NullOutput(zub::LogLevel level = zub::LogLevel::TRACE) : AbstractLoggerOutput(level) {}
    void Log(const std::shared_ptr<const zub::LogEntry>&, const zub::LoggingCoreDefinition&) override {}
    bool Initialize() override { return true; }
};

constexpr std::chrono::microseconds kSlowEntry{20};

// Busy for kSlowEntry, as an output stuck on a slow device would be.
void Slow() {
    const Clock::time_point end = Clock::now() + kSlowEntry;
    while (Clock::now() < end) {
    }
}

class SlowOutput : public NullOutput {
public:
    void Log(const std::shared_ptr<const zub::LogEntry>&, const zub::LoggingCoreDefinition&) override {
        Slow();
    }
};

class SlowSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg&) override { Slow(); }
    void flush_() override {}
};

enum Sink { TO_FILE, TO_NULL, TO_SLOW };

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

// Resident bytes of the process now.
size_t Resident() {
    std::ifstream in("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    in >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Samples the resident size every millisecond while it lives; Peak() is the
// most seen above the size at the start.
class PeakMemory {
public:
    PeakMemory()
        : m_base(Resident()), m_thread([this] {
              while (!m_stop.load()) {
                  const size_t now = Resident();
                  if (now > m_peak.load())
                      m_peak.store(now);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~PeakMemory() { Stop(); }
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    double Peak() const { return m_peak.load() > m_base ? static_cast<double>(m_peak.load() - m_base) : 0.0; }

private:
    size_t m_base;
    std::atomic<size_t> m_peak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One side's run of a batch.
struct Run {
    double seconds = 0;          // until everything is handed out
    double producerSeconds = 0;  // until the writers are done
    uint64_t dropped = 0;
    uint64_t mallocs = 0;
    double peakBytes = 0;
};

// Runs body(thread index, count) on `threads` threads splitting `total`.
template <class Body>
void Writers(int threads, int total, Body body) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] { body(t, total / threads); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
}

int BatchOf(Sink sink) {
    return sink == TO_SLOW ? 20000 : kBatch;
}

Run RunOurs(int threads, Sink sink, const std::string& path) {
    std::remove(path.c_str());
    std::shared_ptr<zub::ILoggerOutput> output;
    if (sink == TO_FILE) {
        output = std::make_shared<zub::FileLoggerOutput>(zub::LogLevel::INFO, path, true);
    } else if (sink == TO_NULL) {
        output = std::make_shared<NullOutput>();
    } else {
        output = std::make_shared<SlowOutput>();
    }
    output->Initialize();
    zub::threading::DefaultThreadFactory factory;
    Run run;
    PeakMemory memory;
    const uint64_t mallocs = benchsupport::g_mallocs.load();
    const Clock::time_point start = Clock::now();
    auto core = std::make_shared<zub::LoggingCore>(factory, "bench", "1.0", nullptr, "host", "00000001");
    core->ConfigureOutputs({output});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    Writers(threads, BatchOf(sink), [&](int t, int count) {
        zub::ContextLogger logger("Writer", root);
        for (int i = 0; i < count; ++i) {
            logger.Info("entry %d of writer %d with some text", i, t);
        }
    });
    run.producerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    core->Stop();  // hands out everything queued
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.mallocs = benchsupport::g_mallocs.load() - mallocs;
    run.dropped = core->GetDroppedCount();
    memory.Stop();
    run.peakBytes = memory.Peak();
    root.reset();
    core.reset();
    return run;
}

Run RunReference(int threads, Sink sink, const std::string& path) {
    std::remove(path.c_str());
    std::shared_ptr<spdlog::sinks::sink> target;
    if (sink == TO_FILE) {
        target = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    } else if (sink == TO_NULL) {
        target = std::make_shared<spdlog::sinks::null_sink_mt>();
    } else {
        target = std::make_shared<SlowSink>();
    }
    Run run;
    PeakMemory memory;
    const uint64_t mallocs = benchsupport::g_mallocs.load();
    const Clock::time_point start = Clock::now();
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger =
        std::make_shared<spdlog::async_logger>("Writer", target, pool, spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f+00:00 host bench: %^%L%$ [%n] %v",
                        spdlog::pattern_time_type::utc);
    logger->flush_on(spdlog::level::info);
    Writers(threads, BatchOf(sink), [&](int t, int count) {
        for (int i = 0; i < count; ++i) {
            logger->info("entry {} of writer {} with some text", i, t);
        }
    });
    run.producerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    logger.reset();
    pool.reset();  // joins the worker after it has written everything queued
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.mallocs = benchsupport::g_mallocs.load() - mallocs;
    memory.Stop();
    run.peakBytes = memory.Peak();
    return run;
}

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

double Median(std::vector<double> values) {
    return SpreadOf(std::move(values)).median;
}

const char* SinkName(Sink sink) {
    return sink == TO_FILE ? "file" : sink == TO_NULL ? "null output" : "20 us output";
}

void Throughput(benchmark::State& state, Sink sink) {
    const int threads = static_cast<int>(state.range(0));
    const std::string ourPath = Folder() + "/ours.log";
    const std::string referencePath = Folder() + "/reference.log";
    const int batch = BatchOf(sink) / threads * threads;
    std::vector<Run> ours;
    std::vector<Run> reference;
    for (auto _ : state) {
        Run our;
        Run their;
        if (ours.size() % 2 == 0) {
            our = RunOurs(threads, sink, ourPath);
            their = RunReference(threads, sink, referencePath);
        } else {
            their = RunReference(threads, sink, referencePath);
            our = RunOurs(threads, sink, ourPath);
        }
        // Entries our core dropped at its bound are counted and printed (the
        // file then holds the rest and one line saying so); the reference
        // never drops.
        if (sink == TO_FILE && ((our.dropped == 0 && CountLines(ourPath) != static_cast<size_t>(batch)) ||
                                CountLines(referencePath) != static_cast<size_t>(batch))) {
            state.SkipWithError("a file lacks lines");
            return;
        }
        ours.push_back(our);
        reference.push_back(their);
        state.SetIterationTime(our.seconds);
    }
    // The slow case compares the producers' rate, the others the rate of
    // entries handed out.
    auto seconds = [&](const Run& run) { return sink == TO_SLOW ? run.producerSeconds : run.seconds; };
    std::vector<double> ratios;
    std::vector<double> ourRates;
    std::vector<double> referenceRates;
    std::vector<double> ourPeaks;
    std::vector<double> referencePeaks;
    std::vector<double> drops;
    uint64_t ourMallocs = 0;
    uint64_t referenceMallocs = 0;
    // Rates of the entries actually handed out (the producers' for the slow
    // case); a case in which ours dropped in any pair is void.
    bool anyDropped = false;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double ourEntries =
            sink == TO_SLOW ? batch : static_cast<double>(batch) - static_cast<double>(ours[i].dropped);
        ourRates.push_back(ourEntries / seconds(ours[i]));
        referenceRates.push_back(batch / seconds(reference[i]));
        ratios.push_back(ourRates.back() / referenceRates.back());
        anyDropped = anyDropped || ours[i].dropped > 0;
        ourPeaks.push_back(ours[i].peakBytes / 1048576.0);
        referencePeaks.push_back(reference[i].peakBytes / 1048576.0);
        drops.push_back(static_cast<double>(ours[i].dropped));
        ourMallocs += ours[i].mallocs;
        referenceMallocs += reference[i].mallocs;
    }
    const Spread ratio = SpreadOf(ratios);
    const double entries = static_cast<double>(batch) * static_cast<double>(ours.size());
    const double ourHeap = BENCH_COUNT_MALLOC ? static_cast<double>(ourMallocs) / entries : -1;
    const double referenceHeap = BENCH_COUNT_MALLOC ? static_cast<double>(referenceMallocs) / entries : -1;
    state.counters["ours_entries_per_s"] = Median(ourRates);
    state.counters["ref_entries_per_s"] = Median(referenceRates);
    state.counters["ratio_median"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
    state.counters["ours_heap/entry"] = ourHeap;
    state.counters["ref_heap/entry"] = referenceHeap;
    state.SetItemsProcessed(static_cast<int64_t>(entries));
    const std::string what =
        std::string("logging core, ") + SinkName(sink) + ", " + std::to_string(threads) + " writer(s)";
    std::printf(
        "%s: %.0f vs spdlog %.0f entries/s%s, ratio median %.2f (%.2f..%.2f), heap calls/entry %.2f vs "
        "%.2f\n",
        what.c_str(), Median(ourRates), Median(referenceRates), sink == TO_SLOW ? " (producers)" : " handed out",
        ratio.median, ratio.min, ratio.max, ourHeap, referenceHeap);
    const Spread dropSpread = SpreadOf(drops);
    state.counters["ours_dropped_per_output"] = dropSpread.median;
    state.counters["ours_dropped_per_output_max"] = dropSpread.max;
    if (sink != TO_SLOW && anyDropped) {
        std::printf("  ours dropped %.0f of %d at its bound (per output, median; %.0f..%.0f): the case is void; per pair:",
                    dropSpread.median, batch, dropSpread.min, dropSpread.max);
        for (double dropped : drops)
            std::printf(" %.0f", dropped);
        std::printf("\n");
    }
    if (sink == TO_SLOW) {
        state.counters["ours_peak_MiB"] = Median(ourPeaks);
        state.counters["ref_peak_MiB"] = Median(referencePeaks);
        std::printf(
            "  peak memory %.1f MiB vs spdlog %.1f MiB; ours dropped %.0f of %d (per output, median), spdlog blocked "
            "its producers instead\n",
            Median(ourPeaks), Median(referencePeaks), Median(drops), batch);
        benchsupport::Summary(what + " producers (ours/spdlog)", ratio.median, "x", "(shown; ours drops)");
        benchsupport::Summary(what + " dropped by ours (per output)", Median(drops), "entries", "(shown)");
        benchsupport::Summary(
            what + " peak MiB ours (spdlog " + std::to_string(Median(referencePeaks)).substr(0, 5) + ")",
            Median(ourPeaks), "MiB", "(shown)");
    } else {
        benchsupport::Summary(what + (anyDropped ? " (ours/spdlog; ours dropped, void)" : " (ours/spdlog)"),
                              ratio.median, "x", ">= 1.0");
        benchsupport::Summary(what + " dropped by ours (most in a pair)", dropSpread.max, "entries", "0");
    }
    benchsupport::Summary(
        what + " heap calls/entry (spdlog " + std::to_string(referenceHeap).substr(0, 4) + ")", ourHeap,
        "calls", "(shown)");
}

void BM_CoreToFile(benchmark::State& state) {
    Throughput(state, TO_FILE);
}
void BM_CoreToNull(benchmark::State& state) {
    Throughput(state, TO_NULL);
}
void BM_CoreToSlow(benchmark::State& state) {
    Throughput(state, TO_SLOW);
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
    auto runOurs = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            logger.Debug("disabled %d", i);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
    };
    auto runReference = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            reference->debug("disabled {}", i);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
    };
    for (auto _ : state) {
        double ourTime;
        double referenceTime;
        if (ours.size() % 2 == 0) {
            ourTime = runOurs();
            referenceTime = runReference();
        } else {
            referenceTime = runReference();
            ourTime = runOurs();
        }
        ours.push_back(ourTime);
        theirs.push_back(referenceTime);
        state.SetIterationTime(ourTime * kCalls / 1e9);
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) {
        ratios.push_back(ours[i] / theirs[i]);
    }
    const Spread ratio = SpreadOf(ratios);
    state.counters["ours_ns"] = Median(ours);
    state.counters["ref_ns"] = Median(theirs);
    state.counters["ratio_median"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
    benchsupport::Summary(
        "logging disabled call, ns (spdlog " + std::to_string(Median(theirs)).substr(0, 4) + " ns)",
        Median(ours), "ns", "one atomic load");
}

BENCHMARK(BM_CoreToFile)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreToNull)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreToSlow)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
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
        "\nratio_median: ours / spdlog async (entries/s for throughput, producers' entries/s for the slow "
        "output, ns per call for the disabled call; above 1 is faster for throughput, below 1 cheaper for "
        "the "
        "disabled call)\n");
    zub::Filesystem::Delete(zub::Path(Folder()));
    return 0;
}
