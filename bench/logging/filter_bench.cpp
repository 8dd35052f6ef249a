// Filter patterns: what reading a logging configuration spends compiling
// them (the worst shapes the bounds accept), for each wide shape family the
// largest configuration one read's budget takes on its worst longest line
// and the memory its engines then hold (with the configuration that holds
// the most), an ordinary configuration beside the linear engine alone, and the
// backtracking engine's slowest shapes. Each figure beside a reference
// measured in the same run, in interleaved pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <re2/re2.h>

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
#include "tests/support/PatternShapes.h"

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

using patternshapes::Counting;
using patternshapes::WordList;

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
    {"count after a loop k=16", [](size_t i) { return Tag(i) + Counting(16); }},
    {"100 words", [](size_t i) { return Tag(i) + WordList(100); }},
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

std::string AbLine(size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::string line(length, 'a');
    for (char& c : line) {
        c = random() % 2 == 0 ? 'a' : 'b';
    }
    return line;
}

// Lines of the words' prefixes, in an order given by seed: every word
// started, none ended.
std::string PrefixLine(size_t words, unsigned seed) {
    std::mt19937 random(seed);
    std::string line;
    while (line.size() < 4095) {
        line += "w" + std::to_string(1000 + random() % words).substr(0, 3) + " ";
    }
    return line.substr(0, 4095);
}

// One criterion, as many times as one read's budget takes, on lines of the
// shape's worst alphabet: made distinct by class name patterns that all
// match "C", or by tagged, when given, with an empty class name pattern, so
// that the whole budget goes to the messages.
struct Family {
    std::string name;
    std::string pattern;
    std::function<std::string(unsigned seed)> line;
    std::function<std::string(size_t)> tagged;
};

std::vector<Family> Families() {
    std::vector<Family> out;
    size_t widest = 16;
    while (zub::RegexMatcher(Counting(widest + 1)).GetCompileCost() <= zub::RegexCompileBudget::PER_READ) {
        ++widest;
    }
    for (const size_t k : {size_t{16}, size_t{40}, size_t{80}, widest}) {
        out.push_back({"count after a loop k=" + std::to_string(k) + (k == widest ? " (widest)" : ""), Counting(k),
                       [](unsigned seed) { return AbLine(4095, seed); }});
    }
    for (const size_t words : {size_t{36}, size_t{100}}) {
        out.push_back({std::to_string(words) + " words after a loop", WordList(words),
                       [words](unsigned seed) { return PrefixLine(words, seed); }});
    }
    out.push_back({".*x x20", Times(".*x", 20) + ".*", [](unsigned seed) {
                       std::string line = Times("x ", 2047) + "x";
                       std::mt19937 random(seed);
                       for (char& c : line) {
                           c = random() % 4 == 0 ? ' ' : c;
                       }
                       return line;
                   }});
    // The most engine memory: narrow enough to pay no match charge, with
    // more states (2^13) than its state cache holds, and never a match, so
    // that every criterion runs on every line. Made distinct by the ends
    // of its ranges and its last letter, past the lines' letters, which
    // neither widens it nor changes its states on them.
    out.push_back({"[a-b]*a[a-b]{12}c (most engine memory)", "[a-b]*a[a-b]{12}c",
                   [](unsigned seed) { return AbLine(4095, seed); }, [](size_t i) {
                       const char loop = static_cast<char>('b' + i % 25);
                       const char window = static_cast<char>('b' + i / 25 % 25);
                       const char last = static_cast<char>('c' + i / 625 % 24);
                       return std::string("[a-") + loop + "]*a[a-" + window + "]{12}" + last;
                   }});
    return out;
}

// Each line through all the filters, the reference through as many plain
// literals: the worst line.
void LinesThroughFilters(benchmark::State& state, const zub::LoggingFilter& filter, const zub::LoggingFilter& plain,
                         const std::vector<std::string>& lines, const std::string& name) {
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
    const double worst = *std::max_element(ours.begin(), ours.end());
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["median_ms"] = Median(ours) * 1e3;
    state.SetLabel(name);
    benchsupport::Summary("filter " + name + ", worst 4095-character line, ms (median " +
                              std::to_string(Median(ours) * 1e3).substr(0, 6) + " ms; as many literals " +
                              std::to_string(Median(theirs) * 1e3).substr(0, 6) + " ms)",
                          worst * 1e3, "ms", "under 20 ms");
}

// Also the resident memory grown once 1000 varied lines have run, so that
// the engines' state caches have filled.
void BM_FamilyLargestConfiguration(benchmark::State& state) {
    const Family family = Families()[state.range(0)];
    std::vector<std::string> lines;
    for (unsigned i = 0; i < 1000; ++i) {
        lines.push_back(family.line(i));
    }
    const double before = benchsupport::ResidentBytes();
    zub::LoggingFilter filter;
    zub::LoggingFilter plain;
    zub::RegexCompileBudget budget;
    size_t taken = 0;
    std::string error;
    while (family.tagged ? filter.AddCriteria("", family.tagged(taken), false, error, &budget)
                         : filter.AddCriteria("C|" + Tag(taken), family.pattern, false, error, &budget)) {
        plain.AddNegativeCriteria("", "plain" + Tag(taken));
        ++taken;
    }
    state.counters["criteria"] = static_cast<double>(taken);
    const std::string name = std::to_string(taken) + " x " + family.name;
    LinesThroughFilters(state, filter, plain, lines, name);
    for (const std::string& line : lines) {
        benchmark::DoNotOptimize(filter.MatchNegative("C", line));
    }
    const double grown = (benchsupport::ResidentBytes() - before) / (1 << 20);
    state.counters["resident_MiB"] = grown;
    benchsupport::Summary("filter " + name + ", resident after 1000 lines", grown, "MiB", "within 64 MiB");
}

// Ordinary criteria: an address and an id filter, a word list, a loop of
// words, a word anywhere; 30 of them, 30 with 20 word lists among them, and
// 200 made from log lines, on ordinary lines.
std::vector<std::string> OrdinaryCriteria(size_t kind) {
    std::vector<std::string> out;
    if (kind == 2) {
        for (size_t i = 0; i < 200; ++i) {
            out.push_back(".*Connection " + Tag(i) + " reset by peer after \\d+ ms.*");
        }
        return out;
    }
    for (size_t i = 0; i < (kind == 1 ? 2 : 6); ++i) {
        const std::string tag = Tag(i);
        out.push_back(".*timeout" + tag + ".*");
        out.push_back("(\\w+ ?)+: .*" + tag);
        out.push_back(".*\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b.*" + tag);
        out.push_back(".*id=[0-9a-f]{8}.*" + tag);
        out.push_back(".*(?:error|warning|fatal|failed|timeout|refused|denied|lost|closed|reset)" + tag + ".*");
    }
    if (kind == 1) {
        for (size_t i = 0; i < 20; ++i) {
            out.push_back(".*(?:error|warning|fatal|failed|timeout|refused|denied|lost|closed|reset)" + Tag(i + 100) +
                          ".*");
        }
    }
    return out;
}

std::vector<std::string> OrdinaryLines() {
    const std::string words[] = {"Connection", "reset", "by", "peer", "after", "12", "ms:", "id=0a1b2c3",
                                 "10.0.0.", "timeout", "warn", "err", "Net:", "Http", "closed"};
    std::vector<std::string> lines;
    std::mt19937 random(5);
    for (int i = 0; i < 20; ++i) {
        std::string line;
        while (line.size() < 4095) {
            line += words[random() % (sizeof words / sizeof words[0])] + " ";
        }
        lines.push_back(line.substr(0, 4095));
    }
    return lines;
}

void BM_OrdinaryConfiguration(benchmark::State& state) {
    const std::vector<std::string> criteria = OrdinaryCriteria(state.range(0));
    zub::LoggingFilter filter;
    zub::LoggingFilter plain;
    zub::RegexCompileBudget budget;
    std::string error;
    for (size_t i = 0; i < criteria.size(); ++i) {
        if (!filter.AddCriteria("C", criteria[i], false, error, &budget)) {
            state.SkipWithError(("refused: " + error).c_str());
            return;
        }
        plain.AddNegativeCriteria("", "plain" + Tag(i));
    }
    const char* const names[] = {"30 ordinary criteria", "30 ordinary criteria, 20 of them word lists",
                                 "200 criteria from log lines"};
    LinesThroughFilters(state, filter, plain, OrdinaryLines(), names[state.range(0)]);
}

// The same ordinary criteria through the matcher and through the linear
// engine alone: what the matcher adds.
void BM_OrdinaryBesideTheLinearEngine(benchmark::State& state) {
    const std::vector<std::string> criteria = OrdinaryCriteria(state.range(0));
    std::vector<std::shared_ptr<zub::RegexMatcher>> matchers;
    std::vector<std::unique_ptr<re2::RE2>> alone;
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_never_capture(true);
    options.set_max_mem(2 << 20);
    for (const std::string& pattern : criteria) {
        std::string error;
        matchers.push_back(zub::RegexMatcher::TryCreate(pattern, error));
        alone.push_back(std::make_unique<re2::RE2>(pattern, options));
    }
    const std::vector<std::string> lines = OrdinaryLines();
    size_t next = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    Pairs(
        state,
        [&] {
            const std::string& line = lines[next++ % lines.size()];
            return Seconds([&] {
                for (const auto& matcher : matchers) {
                    benchmark::DoNotOptimize(matcher->Match(line));
                }
            });
        },
        [&] {
            const std::string& line = lines[(next - 1) % lines.size()];
            return Seconds([&] {
                for (const auto& engine : alone) {
                    benchmark::DoNotOptimize(re2::RE2::FullMatch(line, *engine));
                }
            });
        },
        ours, theirs);
    const std::string name = std::to_string(criteria.size()) + " ordinary criteria";
    state.SetLabel(name);
    benchsupport::Summary("filter " + name + " through the matcher, us per line (RE2 alone " +
                              std::to_string(Median(theirs) * 1e6).substr(0, 6) + " us)",
                          Median(ours) * 1e6, "us", "about RE2 alone");
}

// The backtracking engine's slowest shapes on the longest line: a match
// given up at the bound on its steps, and the next one, of that length, not
// run.
const char* const kBacktrackingRows[] = {
    "(.*)(.*)(.*)\\3\\2\\1x", "(.*) (.*) \\2 \\1", "(a|aa)*\\1b", "(a+)+\\1b", "(a*)*\\1b", "(?=a*)(a*)*b",
};

void BM_BacktrackingWorst(benchmark::State& state) {
    const std::string pattern = kBacktrackingRows[state.range(0)];
    std::string words;
    while (words.size() < 4095) {
        words += "word ";
    }
    const std::string line = state.range(0) == 1 ? words.substr(0, 4095) : std::string(4095, 'a');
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
    state.SetLabel(pattern);
    benchsupport::Summary("filter backtracking " + pattern + " on 4095 characters, ms ((a)\\1* " +
                              std::to_string(Median(theirs) * 1e3).substr(0, 6) + " ms; next " +
                              std::to_string(Median(skipped) * 1e6).substr(0, 5) + " us)",
                          Median(ours) * 1e3, "ms", "(once per halving of the length)");
}

BENCHMARK(BM_ReadFourHundredCriteria)
    ->DenseRange(0, sizeof kShapes / sizeof kShapes[0] - 1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOneMiB)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FamilyLargestConfiguration)
    ->DenseRange(0, 7)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryConfiguration)->DenseRange(0, 2)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryBesideTheLinearEngine)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BacktrackingWorst)->DenseRange(0, 5)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
