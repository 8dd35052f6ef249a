// JSON configuration reads at the readers' own limits: time and peak memory
// of one JsonConfigReader::Read of a set of files, for shapes that the byte
// caps allow but the value budget refuses (each must be refused in under
// 1 s), and for the worst shapes the budget accepts (each must be read in
// under 1 s and 100 MiB).
//
// Each read runs in a child process of its own, so that its peak resident
// memory is the child's (wait4); the figure is that peak above an idle
// child's. The reference is a child that reads the same files' bytes with
// ConfigFile and builds nothing: the least a read can do. Five interleaved
// pairs per shape (which side goes first alternates); the medians are shown.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ZubUtils/filesystem/ConfigFile.h"
#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/json/JsonConfigReader.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "bench/support/Summary.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

constexpr size_t MIB = 1u << 20;
constexpr size_t MAX_VALUES = zub::JsonConfigReader::MAX_VALUES;

// prefix, then count elements joined by commas (or as many as keep the text
// within bytes when count is 0), then suffix.
std::string Fill(const std::string& prefix, const std::string& element, const std::string& suffix,
                 size_t bytes, size_t count = 0) {
    std::string text = prefix;
    for (size_t i = 0; count == 0 ? text.size() + element.size() + 1 + suffix.size() <= bytes : i < count;
         ++i) {
        if (i > 0) {
            text += ',';
        }
        text += element;
    }
    return text + suffix;
}

std::string Name(size_t i) {
    return i == 0 ? "main.json" : "f" + std::to_string(i) + ".json";
}

// A chain of length files, each naming the next; each file's content holds
// members distinct from every other file's, made by member(file index).
Files Chain(size_t length, const std::function<std::string(size_t)>& content) {
    Files files;
    for (size_t i = 0; i < length; ++i) {
        const std::string bases = i + 1 < length ? "\"bases\":[\"" + Name(i + 1) + "\"]," : "";
        files.emplace_back(Name(i), "{" + bases + "\"content\":{" + content(i) + "}}");
    }
    return files;
}

// main.json naming bases f1.json ... f<count-1>.json.
Files Star(size_t count, const std::function<std::string(size_t)>& content) {
    Files files;
    std::string bases;
    for (size_t i = 1; i < count; ++i) {
        bases += (i > 1 ? ",\"" : "\"") + Name(i) + "\"";
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string named = i == 0 ? "\"bases\":[" + bases + "]," : "";
        files.emplace_back(Name(i), "{" + named + "\"content\":{" + content(i) + "}}");
    }
    return files;
}

std::string Zeros(size_t i, size_t bytes) {
    return Fill("\"m" + std::to_string(i) + "\":[", "0", "]", bytes - 80);
}

struct Shape {
    const char* name;
    bool accepted;
    std::function<Files()> files;
};

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        // Within the byte caps, past the budget.
        {"1 MiB {\"a\":[0,...]}, no content", false,
         [] {
             return Files{{"main.json", Fill("{\"a\":[", "0", "]}", MIB)}};
         }},
        {"1 MiB {\"content\":{\"a\":[0,...]}}", false,
         [] {
             return Files{{"main.json", Fill("{\"content\":{\"a\":[", "0", "]}}", MIB)}};
         }},
        {"main + 3 bases of 1 MiB, distinct members", false,
         [] { return Star(4, [](size_t i) { return Zeros(i, MIB); }); }},
        {"chain of 16 files of 256 KiB", false,
         [] { return Chain(16, [](size_t i) { return Zeros(i, MIB / 4); }); }},
        {"chain of 64 files of 64 KiB", false,
         [] { return Chain(64, [](size_t i) { return Zeros(i, MIB / 16); }); }},
        // The worst the budget takes.
        {"largest count: zeros in one file", true,
         [] {
             return Files{{"main.json", Fill("{\"content\":{\"a\":[", "0", "]}}", MIB, MAX_VALUES - 3)}};
         }},
        {"largest count: empty objects in one file", true,
         [] {
             return Files{{"main.json", Fill("{\"content\":{\"a\":[", "{}", "]}}", MIB, MAX_VALUES - 3)}};
         }},
        {"largest count: 60-byte strings in 4 files of 1 MiB", true,
         [] {
             return Star(4, [](size_t i) {
                 return Fill("\"m" + std::to_string(i) + "\":[", "\"" + std::string(60, 's') + "\"", "]", 0,
                             MAX_VALUES / 4 - 8);
             });
         }},
        {"chain of 64 files, 31 distinct members each", true,
         [] {
             return Chain(64, [](size_t i) {
                 std::string members;
                 for (size_t k = 0; k < 31; ++k) {
                     members +=
                         (k > 0 ? ",\"m" : "\"m") + std::to_string(i) + "_" + std::to_string(k) + "\":0";
                 }
                 return members;
             });
         }},
        {"4 files of 1 MiB, one string each", true,
         [] {
             return Star(4, [](size_t i) {
                 return "\"m" + std::to_string(i) + "\":\"" + std::string(MIB - 80, 's') + "\"";
             });
         }},
    };
    return shapes;
}

struct Outcome {
    double seconds = 0;
    double peakMiB = 0;  // the child's peak resident memory
    int read = -1;       // 1 read, 0 refused, -1 the child failed
    size_t values = 0;
};

// Runs work in a child; its result and time come back through a pipe.
Outcome InChild(const std::function<Outcome()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Outcome outcome = work();
        const ssize_t written = ::write(fds[1], &outcome, sizeof outcome);
        ::_exit(written == static_cast<ssize_t>(sizeof outcome) ? 0 : 1);
    }
    ::close(fds[1]);
    Outcome outcome;
    if (pid < 0 || ::read(fds[0], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) {
        outcome.read = -1;
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (pid > 0 &&
        (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        outcome.read = -1;
    }
    outcome.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return outcome;
}

Outcome Ours(const std::string& main) {
    const zub::JsonConfigReader reader(std::make_shared<zub::FakeLoggerRoot>());
    Outcome outcome;
    zub::JsonObject document;
    const Clock::time_point start = Clock::now();
    outcome.read = reader.Read(zub::Path(main), document, nullptr, &outcome.values) ? 1 : 0;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

Outcome Reference(const std::vector<std::string>& paths) {
    Outcome outcome;
    const Clock::time_point start = Clock::now();
    size_t bytes = 0;
    for (const std::string& path : paths) {
        zub::ConfigFile file;
        std::string text;
        std::string why;
        if (!file.Open(path, why) || !file.ReadAll(text, why)) {
            return outcome;
        }
        bytes += text.size();
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.read = bytes > 0 ? 1 : 0;
    return outcome;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Load() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

void BM_ConfigRead(benchmark::State& state) {
    const Shape& shape = Shapes()[static_cast<size_t>(state.range(0))];
    char folderTemplate[] = "/tmp/morvia-config-bench-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = folderTemplate;
    std::vector<std::string> paths;
    size_t bytes = 0;
    for (const auto& file : shape.files()) {
        paths.push_back(folder + "/" + file.first);
        bytes += file.second.size();
        if (!zub::Filesystem::WriteFileBinaryContent(zub::Path(paths.back()), file.second.data(),
                                                     static_cast<unsigned>(file.second.size()))) {
            state.SkipWithError("cannot write the files");
            return;
        }
    }
    const double idle = InChild([] { return Outcome{0, 0, 1, 0}; }).peakMiB;
    std::vector<double> ourSeconds, ourPeaks, referenceSeconds, referencePeaks;
    bool asExpected = true;
    size_t values = 0;
    for (auto _ : state) {
        Outcome ours;
        Outcome reference;
        if (ourSeconds.size() % 2 == 0) {
            ours = InChild([&] { return Ours(paths.front()); });
            reference = InChild([&] { return Reference(paths); });
        } else {
            reference = InChild([&] { return Reference(paths); });
            ours = InChild([&] { return Ours(paths.front()); });
        }
        // A refusal must be the budget's, not the byte caps'.
        asExpected = asExpected && ours.read == (shape.accepted ? 1 : 0) &&
                     (shape.accepted || ours.values > MAX_VALUES) && reference.read == 1;
        values = ours.values;
        ourSeconds.push_back(ours.seconds);
        ourPeaks.push_back(std::max(0.0, ours.peakMiB - idle));
        referenceSeconds.push_back(reference.seconds);
        referencePeaks.push_back(std::max(0.0, reference.peakMiB - idle));
        state.SetIterationTime(ours.seconds);
    }
    for (const std::string& path : paths) {
        ::unlink(path.c_str());
    }
    ::rmdir(folder.c_str());

    const double ms = Median(ourSeconds) * 1e3;
    const double peak = Median(ourPeaks);
    state.counters["ours_ms"] = ms;
    state.counters["ours_peak_MiB"] = peak;
    state.counters["ref_ms"] = Median(referenceSeconds) * 1e3;
    state.counters["ref_peak_MiB"] = Median(referencePeaks);
    const char* outcome = shape.accepted ? "read" : "refused";
    std::printf(
        "config read, %s (%zu files, %zu bytes): %s after %zu values, %.1f ms, peak %.1f MiB; reading "
        "the bytes only %.1f ms, %.1f MiB; load %.1f\n",
        shape.name, paths.size(), bytes, asExpected ? outcome : "UNEXPECTED OUTCOME", values, ms, peak,
        Median(referenceSeconds) * 1e3, Median(referencePeaks), Load());
    const bool withinTarget = asExpected && ms < 1000 && (!shape.accepted || peak < 100);
    const std::string what = std::string("config read, ") + shape.name + (shape.accepted ? "" : " (refused)");
    if (!withinTarget) {
        std::printf("FAILED: %s: %s\n", what.c_str(),
                    asExpected       ? "past 1 s or 100 MiB"
                    : shape.accepted ? "refused"
                                     : "not refused");
    }
    benchsupport::Summary(what + " ms", ms, "ms", shape.accepted ? "< 1000, read" : "< 1000, refused");
    if (shape.accepted) {
        benchsupport::Summary(what + " peak MiB", peak, "MiB", "< 100");
    }
}

}  // namespace

BENCHMARK(BM_ConfigRead)
    ->DenseRange(0, static_cast<int>(Shapes().size()) - 1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
