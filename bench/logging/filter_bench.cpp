// Filter patterns: what reading a logging configuration spends compiling
// them (the worst shapes the bounds accept), one match of the slowest
// shapes on the longest line, a filter of 400 criteria that defeats the
// linear engine's state cache, and the backtracking engine's worst match.
// Each figure beside a reference measured in the same run, in interleaved
// pairs: the same work with plain literal patterns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/logging/config/LoggingConfig.h"
#include "ZubUtils/text/RegexMatcher.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "bench/support/Percentiles.h"
#include "bench/support/Resident.h"
#include "bench/support/Summary.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(const std::vector<double>& samples) {
    return benchsupport::Percentiles(samples).median;
}

double Seconds(const std::function<void()>& work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using benchsupport::ResidentBytes;

std::string Times(const std::string& part, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += part;
    }
    return out;
}

// Three letters naming i, so that criteria differ.
std::string Tag(size_t i) {
    return std::string{static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26),
                       static_cast<char>('a' + i / 676 % 26)};
}

std::string JsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    }
    return out;
}

// Criteria of one shape, the i-th made distinct by its tag, until count or
// bytes is reached.
std::string FilterJson(const std::function<std::string(size_t)>& shape, size_t count, size_t bytes) {
    std::string out = R"({"logging_filters": {"negative": [)";
    for (size_t i = 0; i < count && out.size() < bytes; ++i) {
        out += std::string(i == 0 ? "" : ",") + R"({"message": ")" + JsonEscaped(shape(i)) + R"("})";
    }
    return out + "]}}";
}

// A count after a loop whose history is needed whichever way it is read.
const std::string kBothWays = "(?:a|b)*a(?:a|b){19}b(?:a|b)*";

// The most work per character of the shapes found taking position sets
// (16 words of positions; the ends of nested optional copies lead on).
const std::string kMostWork = "[^a]{0,16}(?:a{23}){1,40}.?a[ab]{4,27}.*";

// ".*(?:w1000|w1001|...).*": the longest list of words the width bound takes.
std::string WordList(size_t count) {
    std::string out = ".*(?:";
    for (size_t i = 0; i < count; ++i) {
        out += std::string(i == 0 ? "" : "|") + "w" + std::to_string(1000 + i);
    }
    return out + ").*";
}

struct Shape {
    const char* name;
    std::function<std::string(size_t)> pattern;
};

const Shape kShapes[] = {
    {"145 classes (cost 10000)", [](size_t i) { return Tag(i) + Times("\\w", 145); }},
    {"[a-z]{999}", [](size_t i) { return Tag(i) + "[a-z]{999}"; }},
    {"(?:abcd){1000}", [](size_t i) { return Tag(i) + "(?:abcd){1000}"; }},
    {".{1000}", [](size_t i) { return Tag(i) + ".{1000}"; }},
    {"nested counts (?:(?:[ab]{10}){10}){10}", [](size_t i) { return Tag(i) + "(?:(?:[ab]{10}){10}){10}"; }},
    {"400 taken: [a-z]{60} (cost 495)", [](size_t i) { return Tag(i) + "[a-z]{60}"; }},
    {"back-references (a)(b)\\1\\2 (backtracking)",
     [](size_t i) { return Tag(i) + "(a)(b)" + Times("\\w", 10) + "\\1\\2"; }},
    {"most empty copies (?:(?:){1}){78}", [](size_t i) { return Tag(i) + "(?:(?:){1}){78}"; }},
    {"history both ways (position sets)", [](size_t i) { return Tag(i) + kBothWays; }},
    {"history both ways, 1024 positions (position sets)", [](size_t i) { return Tag(i) + kBothWays + "x{997}"; }},
    {"history both ways, one position past the position sets (state cache)",
     [](size_t i) { return Tag(i) + kBothWays + "x{998}"; }},
    {"the position sets' most work", [](size_t i) { return Tag(i) + kMostWork; }},
    {"37 words (position sets)", [](size_t i) { return Tag(i) + WordList(37); }},
};

// What start-up spends on the filters: the read and the outputs prepared.
double ReadSeconds(const std::string& text, bool& ok) {
    zub::JsonObject json;
    if (!zub::JsonObject::Parse(text, json)) {
        std::fprintf(stderr, "the configuration does not parse\n");
    }
    const auto root = std::make_shared<zub::FakeLoggerRoot>();
    zub::threading::DefaultThreadFactory threads;
    zub::SpecialTokenExpander expander;
    zub::LoggingConfig config(root, threads, expander, std::make_shared<zub::LoggingConfig::AppenderList>());
    const zub::ContextLogger logger("Configuration", root);
    return Seconds([&] {
        ok = config.ReadFromJson(json, logger, false);
        benchmark::DoNotOptimize(config.PrepareLoggerOutputs({}));
    });
}

void Pairs(benchmark::State& state, const std::function<double()>& ours, const std::function<double()>& reference,
           std::vector<double>& oursTimes, std::vector<double>& referenceTimes) {
    for (auto _ : state) {
        double a;
        double b;
        if (oursTimes.size() % 2 == 0) {
            a = ours();
            b = reference();
        } else {
            b = reference();
            a = ours();
        }
        oursTimes.push_back(a);
        referenceTimes.push_back(b);
        state.SetIterationTime(a);
    }
}

// Reads text and plain in interleaved pairs: the medians, and whether text
// was read.
struct ReadFigures {
    double ours;
    double reference;
    bool ok;
};

ReadFigures ReadPairs(benchmark::State& state, const std::string& text, const std::string& plain) {
    bool ok = false;
    bool plainOk = false;
    std::vector<double> ours;
    std::vector<double> reference;
    Pairs(
        state, [&] { return ReadSeconds(text, ok); }, [&] { return ReadSeconds(plain, plainOk); }, ours,
        reference);
    state.counters["ours_s"] = Median(ours);
    state.counters["ref_s"] = Median(reference);
    return {Median(ours), Median(reference), ok};
}

void BM_ReadFourHundredCriteria(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    const ReadFigures figures =
        ReadPairs(state, FilterJson(shape.pattern, 400, SIZE_MAX),
                  FilterJson([](size_t i) { return "plain" + Tag(i); }, 400, SIZE_MAX));
    state.SetLabel(std::string(shape.name) + (figures.ok ? ", read" : ", refused"));
    benchsupport::Summary(std::string("filter start-up, 400 criteria ") + shape.name +
                              (figures.ok ? "" : " (refused)") + ", s (400 literals " +
                              std::to_string(figures.reference).substr(0, 6) + " s)",
                          figures.ours, "s", "under 1 s");
}

void BM_ReadOneMiB(benchmark::State& state) {
    // Distinct criteria of the costliest shape, or the same few repeated.
    const bool repeated = state.range(0) != 0;
    const Shape& shape = kShapes[0];
    const ReadFigures figures =
        ReadPairs(state, FilterJson([&](size_t i) { return shape.pattern(repeated ? i % 20 : i); }, SIZE_MAX, 1 << 20),
                  FilterJson([](size_t i) { return "plain" + Tag(i % 20); }, SIZE_MAX, 1 << 20));
    const std::string what = repeated ? "20 costliest repeated" : "distinct costliest";
    state.SetLabel(what + (figures.ok ? ", read" : ", refused"));
    benchsupport::Summary("filter 1 MiB configuration, " + what + (figures.ok ? "" : " (refused)") +
                              ", s (literals " + std::to_string(figures.reference).substr(0, 6) + " s)",
                          figures.ours, "s", "under 2 s");
}

struct LineShape {
    const char* name;
    std::string pattern;
    std::string line;
};

std::string AbLine(size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::string line(length, 'a');
    for (char& c : line) {
        c = random() % 2 == 0 ? 'a' : 'b';
    }
    return line;
}

// The widest shapes the bound on live places takes (each at 79 or 80), the
// ones that were slowest before it, and 1 017- to 1 020-character patterns.
const std::vector<LineShape>& LineShapes() {
    static const std::vector<LineShape> shapes = {
        {"a?x80 ax80 (widest)", Times("a?", 80) + Times("a", 80), std::string(4095, 'a')},
        {".*ax74.* (widest)", ".*" + Times("a", 74) + ".*", std::string(4095, 'a')},
        {".*x x19 (widest)", Times(".*x", 19) + ".*", Times("x.", 2047) + "y"},
        {"(?:a|b)*a(?:a|b){37}b(?:a|b)* (widest, history both ways)", "(?:a|b)*a(?:a|b){37}b(?:a|b)*",
         AbLine(2047, 3) + "c" + AbLine(2047, 4)},
        {"[ab]*a[ab]{999} (read backwards)", "[ab]*a[ab]{999}", AbLine(4095, 2)},
        {"(?:a|b)*a(?:a|b)x144 (1017 characters)", "(?:a|b)*a" + Times("(?:a|b)", 144), AbLine(4095, 1)},
        {"bx942 .*ax74.* (1020 characters)", std::string(942, 'b') + ".*" + Times("a", 74) + ".*",
         std::string(942, 'b') + std::string(3153, 'a')},
        {"\\b(?:a|b)*a(?:a|b){19}b(?:a|b)*\\b (position sets, split at word edges)", "\\b" + kBothWays + "\\b",
         AbLine(4095, 5)},
        {"37 words (position sets)", WordList(37), Times("w100 ", 819)},
        {"the position sets' most work", kMostWork, std::string(4094, 'a') + "\n"},
        {"history both ways, one position past the position sets (state cache)", kBothWays + "x{1000}x",
         AbLine(3094, 6) + std::string(1001, 'x')},
    };
    return shapes;
}

void BM_MatchLongestLine(benchmark::State& state) {
    const LineShape& shape = LineShapes()[state.range(0)];
    std::string error;
    const auto matcher = zub::RegexMatcher::TryCreate(shape.pattern, error);
    if (!matcher) {
        state.SkipWithError(error.c_str());
        return;
    }
    const zub::RegexMatcher reference("a*");
    std::vector<double> ours;
    std::vector<double> theirs;
    Pairs(
        state, [&] { return Seconds([&] { benchmark::DoNotOptimize(matcher->Match(shape.line)); }); },
        [&] { return Seconds([&] { benchmark::DoNotOptimize(reference.Match(shape.line)); }); }, ours, theirs);
    state.SetLabel(shape.name);
    benchsupport::Summary(std::string("filter one match on 4095 characters, ") + shape.name + ", ms (a* " +
                              std::to_string(Median(theirs) * 1e3).substr(0, 6) + " ms)",
                          Median(ours) * 1e3, "ms", "under 5 ms");
}

// Criteria that each need 2^20 cache states on a/b text read forwards (and,
// with a "b" 20 characters after the "a", backwards too), on 1 000 lines of
// every length up to 4 095, each with a "c" in its middle: no criterion
// matches, and whichever way a line is read, half of its a/b text is read.
// As many as one read's budget takes, at most 400: the same shapes as
// position sets, split at word edges, one position past the position sets'
// bound (left to the state cache, its lines ending in its run of x so that
// it is live read backwards too), and the position sets' most work on
// lines of "a" that keep it live to their last character, a line feed.
struct CacheShape {
    std::string pattern;
    std::function<std::string(size_t length, unsigned seed)> line;
};

std::string SplitAbLine(size_t length, unsigned seed) {
    return AbLine(length / 2, seed) + "c" + AbLine(length - length / 2, seed + 1000);
}

const CacheShape kCacheShapes[] = {
    {"(?:a|b)*a(?:a|b){19}", SplitAbLine},
    {kBothWays, SplitAbLine},
    {"\\b" + kBothWays, SplitAbLine},
    {kBothWays + "x{1000}x",
     [](size_t length, unsigned seed) { return SplitAbLine(length % 3094, seed) + std::string(1001, 'x'); }},
    {kMostWork, [](size_t length, unsigned) { return std::string(length, 'a') + "\n"; }},
};

void BM_StateCacheWorst(benchmark::State& state) {
    const CacheShape& shape = kCacheShapes[state.range(0)];
    const double before = ResidentBytes();
    zub::LoggingFilter filter;
    zub::LoggingFilter plain;
    zub::RegexCompileBudget budget;
    size_t taken = 0;
    std::string error;
    for (size_t i = 0; i < 400; ++i) {
        // Made distinct by their class name patterns, which all match "C".
        if (!filter.AddCriteria("C|" + Tag(i), shape.pattern, false, error, &budget)) {
            break;
        }
        plain.AddNegativeCriteria("", "plain" + Tag(i));
        ++taken;
    }
    std::vector<std::string> lines;
    std::mt19937 random(7);
    for (unsigned i = 0; i < 1000; ++i) {
        lines.push_back(shape.line(random() % 4094, i));
    }
    size_t next = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    Pairs(
        state,
        [&] {
            const std::string& line = lines[next++ % lines.size()];
            return Seconds([&] { benchmark::DoNotOptimize(filter.MatchNegative("C", line)); });
        },
        [&] {
            const std::string& line = lines[(next - 1) % lines.size()];
            return Seconds([&] { benchmark::DoNotOptimize(plain.MatchNegative("C", line)); });
        },
        ours, theirs);
    const double grown = ResidentBytes() - before;
    state.counters["resident_MiB"] = grown / (1 << 20);
    state.counters["criteria"] = static_cast<double>(taken);
    const std::string name = "filter " + std::to_string(taken) + " state-cache worst criteria " +
                             (shape.pattern.size() > 80 ? shape.pattern.substr(0, 60) + "..." : shape.pattern);
    state.SetLabel(name);
    benchsupport::Summary(name + ", ms per line (as many literals " +
                              std::to_string(Median(theirs) * 1e3).substr(0, 6) + " ms)",
                          Median(ours) * 1e3, "ms", "under 20 ms per line");
    benchsupport::Summary(name + ", resident after 1000 lines", grown / (1 << 20), "MiB", "within 64 MiB");
}

// The backtracking engine at its bound: a match given up at the limit on
// the longest line, and the next one, of that length, not run.
void BM_BacktrackingWorst(benchmark::State& state) {
    const std::string patterns[] = {"(?=a)(a*)*b", "(?=a)(a*)*(a*)*(a*)*(a*)*(a*)*(a*)*(a*)*(a*)*(a*)*b\\1\\2"};
    const std::string& pattern = patterns[state.range(0)];
    const std::string line(4095, 'a');
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> skipped;
    Pairs(
        state,
        [&] {
            const zub::RegexMatcher matcher(pattern);
            const double seconds = Seconds([&] { benchmark::DoNotOptimize(matcher.Match(line)); });
            skipped.push_back(Seconds([&] { benchmark::DoNotOptimize(matcher.Match(line)); }));
            return seconds;
        },
        [&] {
            const zub::RegexMatcher reference("(a)\\1*");
            return Seconds([&] { benchmark::DoNotOptimize(reference.Match(line)); });
        },
        ours, theirs);
    state.SetLabel(pattern + " (" + std::to_string(pattern.size()) + " characters)");
    benchsupport::Summary("filter backtracking worst, " + std::to_string(pattern.size()) +
                              "-character pattern on 4095 characters, ms ((a)\\1* " +
                              std::to_string(Median(theirs) * 1e3).substr(0, 6) + " ms; next " +
                              std::to_string(Median(skipped) * 1e6).substr(0, 5) + " us)",
                          Median(ours) * 1e3, "ms", "(shown; once per length)");
}

BENCHMARK(BM_ReadFourHundredCriteria)
    ->DenseRange(0, sizeof kShapes / sizeof kShapes[0] - 1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOneMiB)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchLongestLine)->DenseRange(0, 10)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateCacheWorst)
    ->DenseRange(0, sizeof kCacheShapes / sizeof kCacheShapes[0] - 1)
    ->Iterations(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BacktrackingWorst)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
