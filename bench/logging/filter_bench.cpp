// Filter patterns: what reading a logging configuration spends compiling
// them (the worst shapes the bounds accept), for each wide shape family and
// each mask of ids and secrets the largest configuration one read's budget
// takes on its worst longest line and the memory its engines then hold
// (measured in a process of its own), configurations of a default and a main
// file through every output that filters, an ordinary configuration beside
// the linear engine alone and beside one RE2::Set, and the backtracking
// engine's slowest shapes. Each figure beside a reference measured in the
// same run, in interleaved pairs.
#include <unistd.h>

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
#include <re2/set.h>

#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/ILoggerOutput.h"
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

// Lines of hex runs of every length up to a 64-hex secret, keys of the
// masks (whole and cut short), words and dashes: each key starts a count
// that the line then breaks off or completes.
std::string MaskLine(unsigned seed, const std::string& key) {
    static const char* const words[] = {"request", "session", "user", "id", "the", "timeout", "k", "token"};
    std::mt19937 random(seed);
    std::string line;
    while (line.size() < 4095) {
        const unsigned kind = random() % 10;
        if (kind < 4) {
            const size_t length = 1 + random() % 70;
            for (size_t i = 0; i < length; ++i) {
                line += "0123456789abcdef"[random() % 16];
            }
        } else if (kind < 7) {
            const std::string whole = Tag(random() % 1000) + key;
            line += whole.substr(0, whole.size() - random() % 2);
        } else if (kind < 8) {
            line += words[random() % (sizeof words / sizeof words[0])];
        } else {
            line += kind == 8 ? "-" : " ";
        }
    }
    return line.substr(0, 4095);
}

// Masks of ids, tokens and secrets: each criterion after a key of its own.
struct Mask {
    const char* name;
    const char* key;
    std::string count;
};

const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

const Mask kMasks[] = {
    {"id=[0-9a-f]{8}", "id=", "[0-9a-f]{8}"},
    {"user=[0-9]{17}", "user=", "[0-9]{17}"},
    {"session [0-9a-f]{16}", "session ", "[0-9a-f]{16}"},
    {"request <UUID>", "request ", kUuid},
    {"k=[0-9a-f]{64}", "k=", "[0-9a-f]{64}"},
};

std::string MaskPattern(const Mask& mask, size_t i) {
    return ".*" + Tag(i) + mask.key + mask.count + ".*";
}

std::vector<Family> Families() {
    std::vector<Family> out;
    size_t widest = 16;
    while (zub::RegexMatcher(Counting(widest + 1)).GetCompileCost() <=
           zub::RegexCompileBudget::PER_CONFIGURATION) {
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
    for (const Mask& mask : kMasks) {
        out.push_back({std::string("mask .*<key>") + mask.name + ".*", MaskPattern(mask, 0),
                       [mask](unsigned seed) { return MaskLine(seed, mask.key); },
                       [mask](size_t i) { return MaskPattern(mask, i); }});
    }
    // Keys whose characters the count matches: no key anchors the count.
    const auto hexLine = [](unsigned seed) { return MaskLine(seed, "d"); };
    out.push_back({"key in the count's class .*d[0-9a-f]{64}.*", ".*d[0-9a-f]{64}.*", hexLine});
    out.push_back({"the keys 0..f before [0-9a-f]{64}", "", hexLine, [](size_t i) {
                       return std::string(".*") + "0123456789abcdef"[i % 16] + "[0-9a-f]{64}.*" +
                              (i < 16 ? "" : Tag(i));
                   }});
    return out;
}

using Filters = std::vector<const zub::LoggingFilter*>;

// Each line through every filter, the reference through as many plain
// literals: the worst line.
void LinesThroughFilters(benchmark::State& state, const Filters& filters, const Filters& plain,
                         const std::vector<std::string>& lines, const std::string& name) {
    size_t next = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    const auto through = [](const Filters& all, const std::string& line) {
        return Seconds([&] {
            for (const zub::LoggingFilter* filter : all) {
                benchmark::DoNotOptimize(filter->MatchNegative("C", line));
            }
        });
    };
    Pairs(
        state, [&] { return through(filters, lines[next++ % lines.size()]); },
        [&] { return through(plain, lines[(next - 1) % lines.size()]); }, ours, theirs);
    const double worst = *std::max_element(ours.begin(), ours.end());
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["median_ms"] = Median(ours) * 1e3;
    state.SetLabel(name);
    benchsupport::Summary("filter " + name + ", worst 4095-character line, ms (median " +
                              std::to_string(Median(ours) * 1e3).substr(0, 6) + " ms; as many literals " +
                              std::to_string(Median(theirs) * 1e3).substr(0, 6) + " ms)",
                          worst * 1e3, "ms", "under 20 ms");
}

// A family's largest configuration that one read's budget takes, and as
// many plain literals: how many it took.
size_t BuildLargest(const Family& family, zub::LoggingFilter& filter, zub::LoggingFilter& plain) {
    zub::RegexCompileBudget budget;
    size_t taken = 0;
    std::string error;
    while (family.tagged ? filter.AddCriteria("", family.tagged(taken), false, error, &budget)
                         : filter.AddCriteria("C|" + Tag(taken), family.pattern, false, error, &budget)) {
        plain.AddNegativeCriteria("", "plain" + Tag(taken));
        ++taken;
    }
    return taken;
}

std::vector<std::string> FamilyLines(const Family& family) {
    std::vector<std::string> lines;
    for (unsigned i = 0; i < 1000; ++i) {
        lines.push_back(family.line(i));
    }
    return lines;
}

const char kResidentSwitch[] = "--resident-of-family";

// In a process of its own (see main): the resident memory grown once the
// family's largest configuration is compiled and 1000 varied lines have run
// through it, so that the engines' state caches have filled.
double ResidentGrowthMiB(size_t index) {
    const Family family = Families()[index];
    const std::vector<std::string> lines = FamilyLines(family);
    const double before = benchsupport::ResidentBytes();
    zub::LoggingFilter filter;
    zub::LoggingFilter plain;
    BuildLargest(family, filter, plain);
    for (const std::string& line : lines) {
        benchmark::DoNotOptimize(filter.MatchNegative("C", line));
    }
    return (benchsupport::ResidentBytes() - before) / (1 << 20);
}

// The same, measured by a fresh process of this program: in this one, the
// entries before have left freed memory that the family would reuse
// unseen. Negative when that process fails.
double ResidentGrowthInFreshProcess(size_t index) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return -1;
    }
    self[length] = '\0';
    const std::string command =
        std::string("'") + self + "' " + kResidentSwitch + " " + std::to_string(index);
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        return -1;
    }
    double grown = -1;
    if (std::fscanf(child, "%lf", &grown) != 1) {
        grown = -1;
    }
    return pclose(child) == 0 ? grown : -1;
}

void BM_FamilyLargestConfiguration(benchmark::State& state) {
    const Family family = Families()[state.range(0)];
    const std::vector<std::string> lines = FamilyLines(family);
    zub::LoggingFilter filter;
    zub::LoggingFilter plain;
    const size_t taken = BuildLargest(family, filter, plain);
    state.counters["criteria"] = static_cast<double>(taken);
    const zub::RegexMatcher first(family.tagged ? family.tagged(0) : family.pattern);
    const std::string name = std::to_string(taken) + " x " + family.name + " (charge " +
                             std::to_string(first.GetCompileCost()) + ", " +
                             std::to_string(first.GetMatchCost()) + " of it match work)";
    LinesThroughFilters(state, {&filter}, {&plain}, lines, name);
    const double grown = ResidentGrowthInFreshProcess(state.range(0));
    state.counters["resident_MiB"] = grown;
    if (grown < 0) {
        benchsupport::SummaryFailed("filter " + name + ", resident after 1000 lines",
                                    "the measuring process failed");
        return;
    }
    benchsupport::Summary("filter " + name + ", resident after 1000 lines (a process of its own)", grown,
                          "MiB", "within 64 MiB");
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
    LinesThroughFilters(state, {&filter}, {&plain}, OrdinaryLines(), names[state.range(0)]);
}

// Configurations read as the overlay reads them, the default file and then
// the main file into one logging configuration, each line through the filter
// of every output prepared: whether they start, and the worst line.
struct TwoFiles {
    std::string name;
    std::string defaultFile;
    std::string mainFile;
    std::function<std::string(unsigned seed)> line;
};

std::string CriteriaJson(const std::vector<std::string>& patterns) {
    std::string out;
    for (const std::string& pattern : patterns) {
        out += std::string(out.empty() ? "" : ",") + R"({"message": ")" + JsonEscaped(pattern) + R"("})";
    }
    return "[" + out + "]";
}

std::string FiltersJson(const char* key, const std::vector<std::string>& patterns) {
    return std::string("\"") + key + R"(": {"negative": )" + CriteriaJson(patterns) + "}";
}

// A folder of this run for the file appenders' files, removed at exit.
const std::string& FileFolder() {
    static const std::string folder = [] {
        char name[] = "/tmp/filter_bench.XXXXXX";
        const std::string made = mkdtemp(name) != nullptr ? name : "/tmp";
        std::atexit([] { std::system(("rm -rf '" + FileFolder() + "'").c_str()); });
        return made;
    }();
    return folder;
}

// count file appenders, each with its own filter when given.
std::string FileAppendersJson(size_t count, const std::vector<std::string>& own = {}) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += std::string(i == 0 ? "" : ",") + R"({"level": "info", "type": "file", "filename": ")" +
               FileFolder() + "/f" + std::to_string(i) + R"(.log", "truncate": true, "cache": false)" +
               (own.empty() ? "" : R"(, "filters": {"negative": )" + CriteriaJson(own) + "}") + "}";
    }
    return R"("logging_appenders": [)" + out + "]";
}

std::vector<std::string> Masks(const Mask& mask, size_t count, size_t first = 0) {
    std::vector<std::string> out;
    for (size_t i = first; i < first + count; ++i) {
        out.push_back(MaskPattern(mask, i));
    }
    return out;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<TwoFiles> TwoFileRows() {
    const Mask& uuid = kMasks[3];
    const Mask& hex = kMasks[4];
    const Mask& user = kMasks[1];
    const auto json = [](const std::string& members) { return "{" + members + "}"; };
    const auto uuidLine = [](unsigned seed) { return MaskLine(seed, "request "); };
    const auto mixedLine = [](unsigned seed) { return MaskLine(seed, seed % 2 == 0 ? "request " : "k="); };
    const auto abLine = [](unsigned seed) { return AbLine(4095, seed); };
    const std::string one = FileAppendersJson(1);
    const std::string thrashing = Counting(240);
    std::vector<TwoFiles> rows = {
        {"20 UUID masks, 10 in each file", json(FiltersJson("logging_filters", Masks(uuid, 10)) + "," + one),
         json(FiltersJson("logging_filters_addition", Masks(uuid, 10, 10))), uuidLine},
        {"20 UUID masks in the main file", json(one), json(FiltersJson("logging_filters", Masks(uuid, 20))),
         uuidLine},
        {"6 64-hex masks", json(one), json(FiltersJson("logging_filters", Masks(hex, 6))),
         [](unsigned seed) { return MaskLine(seed, "k="); }},
        {"20 user number masks", json(one), json(FiltersJson("logging_filters", Masks(user, 20))),
         [](unsigned seed) { return MaskLine(seed, "user="); }},
        {"3 appenders each with a UUID and a 64-hex mask", "{}",
         json(FileAppendersJson(3, Join(Masks(uuid, 1), Masks(hex, 1)))), mixedLine},
        {"20 UUID and 6 64-hex masks over 8 appenders",
         json(FiltersJson("logging_filters", Join(Masks(uuid, 20), Masks(hex, 6)))),
         json(FileAppendersJson(8)), mixedLine},
    };
    for (const size_t appenders : {size_t{1}, size_t{4}, size_t{8}}) {
        rows.push_back({"count after a loop k=240 over " + std::to_string(appenders) + " appenders",
                        json(FiltersJson("logging_filters", {thrashing})), json(FileAppendersJson(appenders)),
                        abLine});
    }
    return rows;
}

void BM_TwoFilesThroughEveryOutput(benchmark::State& state) {
    const TwoFiles row = TwoFileRows()[state.range(0)];
    const auto root = std::make_shared<zub::FakeLoggerRoot>();
    zub::threading::DefaultThreadFactory threads;
    zub::SpecialTokenExpander expander;
    zub::LoggingConfig config(root, threads, expander, std::make_shared<zub::LoggingConfig::AppenderList>());
    const zub::ContextLogger logger("Configuration", root);
    bool ok = true;
    for (const std::string* text : {&row.defaultFile, &row.mainFile}) {
        zub::JsonObject json;
        ok = ok && zub::JsonObject::Parse(*text, json) && config.ReadFromJson(json, logger, false);
    }
    if (!ok) {
        for (auto _ : state) {
            state.SetIterationTime(0);
        }
        state.SetLabel(row.name + ", refused");
        benchsupport::Summary("filter " + row.name + ": refused at start-up, so no line runs", 0, "ms",
                              "refused past the budget, or under 20 ms");
        return;
    }
    const zub::LoggingConfig::OutputSet outputs = config.PrepareLoggerOutputs({});
    Filters filters;
    std::vector<std::unique_ptr<zub::LoggingFilter>> plainFilters;
    Filters plain;
    for (const auto& output : outputs) {
        if (const auto filter = output->GetLoggingFilter()) {
            filters.push_back(filter.get());
            plainFilters.push_back(std::make_unique<zub::LoggingFilter>());
            for (size_t i = 0; i < filter->GetNegativeFilteringCriteriaList().GetSize(); ++i) {
                plainFilters.back()->AddNegativeCriteria("", "plain" + Tag(i));
            }
            plain.push_back(plainFilters.back().get());
        }
    }
    std::vector<std::string> lines;
    for (unsigned i = 0; i < 10; ++i) {
        lines.push_back(row.line(i));
    }
    LinesThroughFilters(state, filters, plain, lines,
                        row.name + " (started, " + std::to_string(filters.size()) + " filtering outputs)");
    // The outputs hold the filters: released before them.
    filters.clear();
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
    // The strongest fair reference for whole-line negative criteria: one
    // automaton for all of them, asked whether any matches.
    re2::RE2::Set set(options, re2::RE2::ANCHOR_BOTH);
    for (const std::string& pattern : criteria) {
        std::string error;
        matchers.push_back(zub::RegexMatcher::TryCreate(pattern, error));
        alone.push_back(std::make_unique<re2::RE2>(pattern, options));
        set.Add(pattern, &error);
    }
    const bool setCompiled = set.Compile();
    const std::vector<std::string> lines = OrdinaryLines();
    size_t next = 0;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> inSet;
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
            if (setCompiled) {
                inSet.push_back(Seconds([&] { benchmark::DoNotOptimize(set.Match(line, nullptr)); }));
            }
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
    if (!setCompiled) {
        benchsupport::SummaryFailed("filter " + name + " as one RE2::Set", "the set does not compile");
        return;
    }
    benchsupport::Summary("filter " + name +
                              " as one RE2::Set, us per line (reference; the matcher runs "
                              "criteria one by one, as the filters do)",
                          Median(inSet) * 1e6, "us", "(no target)");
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
    ->DenseRange(0, static_cast<int>(Families().size()) - 1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFilesThroughEveryOutput)
    ->DenseRange(0, static_cast<int>(TwoFileRows().size()) - 1)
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

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kResidentSwitch) {
        std::printf("%f\n", ResidentGrowthMiB(std::stoul(argv[2])));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    const bool unknown = benchmark::ReportUnrecognizedArguments(argc, argv);
    if (!unknown) {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return unknown ? 1 : 0;
}
