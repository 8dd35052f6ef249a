// In-place JSON parser throughput (MB/s of input text) against RapidJSON's
// in-situ parse and simdjson's DOM parse on the same documents: a
// front-end-like document (initial data: user, friends, notifications,
// achievements) of about 10 KB, 100 KB and 1 MB, and a 1 MB mixed document
// (strings with escapes, numbers of every form, nesting), generated here.
//
// Every parser gets the same fresh copy of the input per iteration (the
// in-place parsers rewrite it) and its whole result is walked, so no work is
// left undone. BM_Copy is the copy alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include "bench/support/Summary.h"
#include "common/json/block_allocator.h"
#include "common/json/json.h"

namespace {

// Builds JSON texts, runs them through three parsers and reports throughput, plus a paired time
// ratio. Document makes each text once and keeps it; a benchmark copies that text into its own
// buffer, parses the copy and walks the tree into a Walk, which Finish hands to the benchmark
// library with the byte count. The copy has to precede each in-place parse, since the previous one
// has overwritten the buffer. The single-parser benchmarks time that copy as well, so their
// figures are read beside BM_Copy, while BM_PairedRatio starts its clock after it.
std::string MakeFrontendDocument(size_t targetBytes) {
    std::string doc = R"({"type":"InitialData","version":3,"user":{"id":"U-5501827",)"
                      R"("name":"Kestrel \u00e9clair","language":"en-GB","premium":true,)"
                      R"("notificationPosition":"bottom-right","zoom":1.25},"friends":[)";
    // Friends fill the text to 60% of the target, notifications to 90% and achievements the rest:
    // for 10240 bytes the limits are 6144, 9216 and 10240. The size is tested before a record is
    // added, so a section ends with a whole record, slightly past its limit.
    for (size_t i = 0; doc.size() < targetBytes * 6 / 10; ++i) {
        if (i)
            doc += ',';
        const std::string n = std::to_string(i);
        // Record 12 gets id 100084, status "away" (12 % 3 is 0), favourite false and score 12.2e1,
        // which is 122. The escaped quotes and slashes make the parsers rewrite text rather than
        // only find its end.
        doc += "{\"id\":" + std::to_string(100000 + i * 7) + ",\"name\":\"Player " + n + "\",\"status\":\"" +
               (i % 3 ? "online" : "away") + "\",\"game\":{\"title\":\"Game \\\"" + n +
               "\\\"\",\"since\":" + std::to_string(1700000000 + i) +
               "},\"avatar\":\"https:\\/\\/cdn.example.com\\/a\\/" + n +
               ".png\",\"favourite\":" + (i % 5 ? "false" : "true") +
               ",\"note\":null,\"score\":" + std::to_string(i % 97) + "." + std::to_string(i % 10) + "e1}";
    }
    doc += "],\"notifications\":[";
    for (size_t i = 0; doc.size() < targetBytes * 9 / 10; ++i) {
        if (i)
            doc += ',';
        doc += "{\"topic\":\"user_notification\",\"id\":" + std::to_string(i) +
               ",\"text\":\"Line one\\nLine two \\u20ac " + std::to_string(i) +
               "\\tend\",\"read\":" + (i % 2 ? "true" : "false") + ",\"tags\":[1,2,3]}";
    }
    doc += "],\n\"achievements\":[";
    for (size_t i = 0; doc.size() < targetBytes; ++i) {
        if (i)
            doc += ",\n";
        // The digits after the point are not padded: records 5 and 50 give 0.5 and 0.50, the same
        // value in different lengths.
        doc += "  {\"key\":\"ACH_" + std::to_string(i) + "\",\"progress\":" + std::to_string(i % 100) +
               ",\"ratio\":0." + std::to_string(i % 1000) + "}";
    }
    doc += "]}";
    return doc;
}

// Random values of every kind, drawn from a fixed seed: no record shape
// repeats, so no parser gains from a regular pattern.
class MixedWriter {
public:
    explicit MixedWriter(size_t targetBytes) : target_(targetBytes), random_(20261216u) {}

    // The size is tested only between top-level items, so the last one is finished and the text
    // ends somewhat past the target. A second call would start a new text but carry on the random
    // sequence, giving a different document.
    std::string Make() {
        out_ = "{\"items\":[";
        for (bool first = true; out_.size() < target_; first = false) {
            if (!first)
                out_ += Pick(4) ? "," : ",\n  ";
            Value(0);
        }
        out_ += "]}";
        return out_;
    }

private:
    // A number from 0 to n - 1; n must not be zero.
    unsigned Pick(unsigned n) { return static_cast<unsigned>(random_() % n); }

    void String() {
        // These are JSON escapes, written out as backslash sequences, while the words below hold
        // raw UTF-8 bytes. Together they exercise both decoding an escape and passing multi-byte
        // characters through.
        static const char* const escapes[] = {"\\\"", "\\\\", "\\/",     "\\n",     "\\t",    "\\r",
                                              "\\b",  "\\f",  "\\u00e9", "\\u20AC", "\\u0041"};
        static const char* const words[] = {
            "alpha",      "Zubworks",  "caf\xc3\xa9", "line", "x", "quiet game", "https://cdn.example.com/a/",
            "0123456789", "ol\xc3\xa1"};
        out_ += '"';
        // Zero parts gives an empty string, as a value or as a member name, so the walks must cope
        // with empty text.
        const unsigned parts = Pick(6);
        for (unsigned i = 0; i < parts; ++i) {
            if (Pick(4) == 0)
                out_ += escapes[Pick(sizeof(escapes) / sizeof(escapes[0]))];
            else
                out_ += words[Pick(sizeof(words) / sizeof(words[0]))];
            if (Pick(3) == 0)
                out_ += ' ';
        }
        out_ += '"';
    }

    void Number() {
        switch (Pick(5)) {
            case 0:
                out_ += std::to_string(static_cast<int>(random_() % 100));
                break;
            case 1:
                // The cast comes before the minus because the generator's result is unsigned and
                // would wrap. The range is -1999999999 to 0, which fits a 32-bit int.
                out_ += std::to_string(-static_cast<long long>(random_() % 2000000000));
                break;
            case 2:
                out_ += std::to_string(random_() % 1000) + "." + std::to_string(random_() % 100000);
                break;
            case 3:
                // The exponent runs from -15 to 14. The remainder is cast to int before 15 is
                // taken off, so that 4 becomes -11 instead of wrapping.
                out_ += "-" + std::to_string(random_() % 10) + "." + std::to_string(random_() % 1000) + "e" +
                        std::to_string(static_cast<int>(random_() % 30) - 15);
                break;
            default:
                // An exponent with no fraction, a capital E and an explicit plus: 42E+3 is 42000.
                out_ += std::to_string(random_() % 100) + "E+" + std::to_string(random_() % 9);
                break;
        }
    }

    void Value(int depth) {
        // Kinds 0 and 1 are the containers. Past depth 5 the choice is 2 to 5, scalars only, so
        // the recursion stops at depth 6 at the latest.
        const unsigned kind = depth > 5 ? 2 + Pick(4) : Pick(6);
        switch (kind) {
            case 0: {
                out_ += '{';
                const unsigned n = Pick(6);
                for (unsigned i = 0; i < n; ++i) {
                    if (i)
                        out_ += Pick(3) ? "," : ", ";
                    // Names are drawn like any other string, so one object may hold the same name
                    // twice. The walks visit members in turn and never look one up by name, so
                    // each duplicate is counted.
                    String();
                    out_ += Pick(3) ? ":" : " : ";
                    Value(depth + 1);
                }
                out_ += '}';
                break;
            }
            case 1: {
                out_ += '[';
                const unsigned n = Pick(7);
                for (unsigned i = 0; i < n; ++i) {
                    if (i)
                        out_ += ',';
                    Value(depth + 1);
                }
                out_ += ']';
                break;
            }
            case 2:
            case 3:
                String();
                break;
            case 4:
                Number();
                break;
            default:
                // The two draws give null, true and false about a third each.
                out_ += Pick(3) == 0 ? "null" : Pick(2) ? "true" : "false";
                break;
        }
    }

    size_t target_;
    std::mt19937 random_;
    std::string out_;
};

// Documents by argument: the front-end document in kilobytes, or 0 for the
// 1 MB mixed one.
const std::string& Document(int64_t which) {
    // The argument is the index, so it must lie between 0 and 2047. The vector is never resized
    // and holds pointers, so a returned reference stays valid while other documents are added.
    static std::vector<std::unique_ptr<std::string>> cache(2048);
    const size_t index = static_cast<size_t>(which);
    // Built on first request, which the benchmarks make before their timed loops, so generation is
    // not measured.
    if (!cache[index]) {
        cache[index] = std::make_unique<std::string>(which == 0 ? MixedWriter(1024 * 1024).Make()
                                                                : MakeFrontendDocument(index * 1024));
    }
    return *cache[index];
}

void Label(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "mixed 1 MB"
                                       : "front end " + std::to_string(state.range(0)) + " KB");
}

// The work every parser must show it did: values seen, the first byte of
// every text (names included) and the sum of the numbers.
struct Walk {
    size_t values = 0;
    size_t textBytes = 0;
    double numbers = 0;
};

// Reading the byte makes the walk touch the text itself, not just its pointer. The cast keeps
// UTF-8 bytes above 127 positive, and an empty terminated string gives 0.
inline size_t FirstByte(const char* text) {
    return static_cast<unsigned char>(text[0]);
}

// Goes depth first through the sibling links, recursing once per nesting level. A value without a
// name still counts as a value, and so does a null, which adds nothing else.
void WalkOurs(const json_value* v, Walk& walk) {
    ++walk.values;
    if (v->name)
        walk.textBytes += FirstByte(v->name);
    switch (v->type) {
        case JSON_OBJECT:
        case JSON_ARRAY:
            for (const json_value* child = v->first_child; child; child = child->next_sibling)
                WalkOurs(child, walk);
            break;
        case JSON_STRING:
            walk.textBytes += FirstByte(v->string_value);
            break;
        case JSON_INT:
        // Booleans are read from int_value, the same field as integers.
        case JSON_BOOL:
            walk.numbers += v->int_value;
            break;
        case JSON_FLOAT:
            walk.numbers += v->float_value;
            break;
        default:
            break;
    }
}

// Member names add their first byte but are not counted as values, which matches WalkOurs, where
// the name is a field of the value.
void WalkRapid(const rapidjson::Value& value, Walk& walk) {
    ++walk.values;
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            walk.textBytes += FirstByte(it->name.GetString());
            WalkRapid(it->value, walk);
        }
    } else if (value.IsArray()) {
        for (const rapidjson::Value& element : value.GetArray())
            WalkRapid(element, walk);
    } else if (value.IsString()) {
        walk.textBytes += FirstByte(value.GetString());
    } else if (value.IsNumber()) {
        // GetDouble accepts integers too, so one branch serves every number.
        walk.numbers += value.GetDouble();
    } else if (value.IsBool()) {
        walk.numbers += value.GetBool() ? 1 : 0;
    }
}

// An element is a small handle into the parser's own storage, so the parser must outlive the walk
// and must not parse again during it. Each conversion below follows the type test, because a
// conversion to the wrong type throws.
void WalkSimd(simdjson::dom::element value, Walk& walk) {
    ++walk.values;
    switch (value.type()) {
        case simdjson::dom::element_type::OBJECT:
            for (simdjson::dom::key_value_pair field : simdjson::dom::object(value)) {
                // Keys and strings come as views with a length, so emptiness is tested before the
                // first byte is read; empty text adds 0, as in the other walks.
                walk.textBytes += field.key.empty() ? 0 : FirstByte(field.key.data());
                WalkSimd(field.value, walk);
            }
            break;
        case simdjson::dom::element_type::ARRAY:
            for (simdjson::dom::element element : simdjson::dom::array(value))
                WalkSimd(element, walk);
            break;
        case simdjson::dom::element_type::STRING:
            walk.textBytes += std::string_view(value).empty() ? 0 : FirstByte(std::string_view(value).data());
            break;
        case simdjson::dom::element_type::INT64:
            walk.numbers += static_cast<double>(int64_t(value));
            break;
        // Integers too large for int64_t come under this type; the documents generated here
        // contain none.
        case simdjson::dom::element_type::UINT64:
            walk.numbers += static_cast<double>(uint64_t(value));
            break;
        case simdjson::dom::element_type::DOUBLE:
            walk.numbers += double(value);
            break;
        case simdjson::dom::element_type::BOOL:
            walk.numbers += bool(value) ? 1 : 0;
            break;
        default:
            break;
    }
}

// Passing the totals to DoNotOptimize keeps the compiler from dropping the walks that produced
// them. The byte count is the input text without its terminator, once per iteration.
void Finish(benchmark::State& state, const std::string& doc, const Walk& walk) {
    benchmark::DoNotOptimize(walk.values);
    benchmark::DoNotOptimize(walk.textBytes);
    benchmark::DoNotOptimize(walk.numbers);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    Label(state);
}

void BM_Copy(benchmark::State& state) {
    const std::string& doc = Document(state.range(0));
    // One byte more than the text, for the terminating zero that the copy takes from c_str().
    std::vector<char> work(doc.size() + 1);
    for (auto _ : state) {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        benchmark::DoNotOptimize(work.data());
        // Together with the escaped pointer this makes the compiler treat the copied bytes as
        // read; otherwise it could remove the copy.
        benchmark::ClobberMemory();
    }
    Finish(state, doc, Walk());
}

// One parse of text in place, as the overlay does it (a fresh arena of
// 1024-byte blocks), and the walk of its tree. Null, or the error text.
const char* ParseAndWalkOurs(char* text, Walk& walk) {
    // The arena is local, so setting it up and releasing it are part of every measured parse, and
    // the tree has to be walked before the function returns.
    block_allocator arena(1024);
    char* errorPos = nullptr;
    const char* errorDesc = nullptr;
    int errorLine = 0;
    json_value* root = json_parse(text, &errorPos, &errorDesc, &errorLine, &arena);
    if (!root)
        return errorDesc ? errorDesc : "no root";
    WalkOurs(root, walk);
    return nullptr;
}

void BM_JsonParse(benchmark::State& state) {
    const std::string& doc = Document(state.range(0));
    std::vector<char> work(doc.size() + 1);
    Walk walk;
    for (auto _ : state) {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        if (const char* error = ParseAndWalkOurs(work.data(), walk)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(error);
            break;
        }
    }
    Finish(state, doc, walk);
}

void BM_RapidJsonInSitu(benchmark::State& state) {
    const std::string& doc = Document(state.range(0));
    std::vector<char> work(doc.size() + 1);
    Walk walk;
    for (auto _ : state) {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        // Made anew in each iteration, so its memory is allocated and freed within the timing, as
        // our arena's is.
        rapidjson::Document document;
        document.ParseInsitu(work.data());
        if (document.HasParseError()) {
            state.SkipWithError("RapidJSON refused the document");
            break;
        }
        WalkRapid(document, walk);
    }
    Finish(state, doc, walk);
}

void BM_SimdjsonDom(benchmark::State& state) {
    const std::string& doc = Document(state.range(0));
    // Kept across iterations, so its buffers are reused after the first parse, unlike the arena
    // and the RapidJSON document.
    simdjson::dom::parser parser;
    // simdjson may read beyond the end of the text, and padded_string reserves the extra room for
    // that. It works from a length, so no terminator is copied.
    simdjson::padded_string work(doc.size());
    Walk walk;
    for (auto _ : state) {
        std::memcpy(work.data(), doc.data(), doc.size());
        simdjson::dom::element root;
        if (parser.parse(work).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the document");
            break;
        }
        WalkSimd(root, walk);
    }
    Finish(state, doc, walk);
}

enum Reference { RAPIDJSON_IN_SITU = 0, SIMDJSON_DOM = 1 };

// Ours against a reference (RapidJSON's in-situ parse or simdjson's DOM) in
// interleaved pairs, one parse each per pair, which side goes first
// alternating, so both see the same machine: the median of reference time /
// our time (above 1: ours is faster) and the spread of the middle half of
// the pairs. Each side's copy of the input is made outside its timing.
void BM_PairedRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string& doc = Document(state.range(0));
    const Reference reference = static_cast<Reference>(state.range(1));
    std::vector<char> work(doc.size() + 1);
    simdjson::dom::parser parser;
    simdjson::padded_string padded(doc.size());
    std::vector<double> ratios;
    Walk walk;
    // Returns seconds, or -1 after an error. The clock is read again only after the arena is gone,
    // so its release is included.
    const auto timeOurs = [&]() -> double {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        const Clock::time_point start = Clock::now();
        if (const char* error = ParseAndWalkOurs(work.data(), walk)) {
            state.SkipWithError(error);
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto timeReference = [&]() -> double {
        Clock::time_point start;
        if (reference == RAPIDJSON_IN_SITU) {
            std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
            start = Clock::now();
            rapidjson::Document document;
            document.ParseInsitu(work.data());
            if (document.HasParseError()) {
                state.SkipWithError("RapidJSON refused the document");
                return -1;
            }
            // The document is destroyed at the end of this block, before the clock is read, so its
            // release is timed like our arena's.
            WalkRapid(document, walk);
        } else {
            std::memcpy(padded.data(), doc.data(), doc.size());
            start = Clock::now();
            simdjson::dom::element root;
            if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
                state.SkipWithError("simdjson refused the document");
                return -1;
            }
            WalkSimd(root, walk);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    size_t pair = 0;
    for (auto _ : state) {
        // Even pairs run ours first and odd pairs the reference, so an advantage of going first or
        // second falls on both sides equally.
        const bool oursFirst = pair++ % 2 == 0;
        const double first = oursFirst ? timeOurs() : timeReference();
        const double second = oursFirst ? timeReference() : timeOurs();
        // A failed side returned -1; leaving here keeps that pair out of the ratios.
        if (first < 0 || second < 0)
            break;
        const double ours = oursFirst ? first : second;
        const double theirs = oursFirst ? second : first;
        // With 3 ms for the reference and 2 ms for ours the ratio is 1.5.
        ratios.push_back(theirs / ours);
    }
    Finish(state, doc, walk);
    // Nothing is left to index when the very first pair failed.
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    // With 200 sorted ratios these are the entries at 100, 50 and 150; the median is the upper of
    // the two middle ones, not their mean.
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["q1"] = ratios[ratios.size() / 4];
    state.counters["q3"] = ratios[ratios.size() * 3 / 4];
    const std::string what =
        std::string(state.range(0) == 0 ? "mixed 1 MB" : "front end 100 KB") +
        (reference == RAPIDJSON_IN_SITU ? ", RapidJSON in-situ time / ours" : ", simdjson DOM time / ours");
    std::printf("json %s: median %.2f (middle half %.2f..%.2f)\n", what.c_str(),
                state.counters["ratio"].value, state.counters["q1"].value, state.counters["q3"].value);
    benchsupport::Summary("json " + what, state.counters["ratio"], "x",
                          reference == RAPIDJSON_IN_SITU ? ">= 1" : "(shown)");
}

// 10, 100 and 1000 KB front-end documents, then the 1 MB mixed one.
#define MORVIA_JSON_DOCUMENTS Arg(10)->Arg(100)->Arg(1000)->Arg(0)
BENCHMARK(BM_Copy)->MORVIA_JSON_DOCUMENTS;
BENCHMARK(BM_JsonParse)->MORVIA_JSON_DOCUMENTS;
BENCHMARK(BM_RapidJsonInSitu)->MORVIA_JSON_DOCUMENTS;
BENCHMARK(BM_SimdjsonDom)->MORVIA_JSON_DOCUMENTS;
// The product gives four runs, each document against each reference. The fixed count sets the
// number of pairs the median and quartiles are drawn from.
BENCHMARK(BM_PairedRatio)->ArgsProduct({{100, 0}, {RAPIDJSON_IN_SITU, SIMDJSON_DOM}})->Iterations(200);
#undef MORVIA_JSON_DOCUMENTS

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
