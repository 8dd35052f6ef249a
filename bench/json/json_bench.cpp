// In-place JSON parser throughput (MB/s of input text) on a front-end-like
// document (initial data: user, friends, notifications, achievements) of
// about 10 KB, 100 KB and 1 MB, generated here.
//
// References in the same run, on the same bytes:
//   BM_Copy         the copy every parse needs (json_parse rewrites its buffer)
//   BM_ByteScan     copy + a memchr scan for every quote: a floor for any parser
//   BM_JsoncppParse jsoncpp building its own document from the same text
// BM_JsonParse includes the copy and a fresh 1024-byte-block arena per parse,
// as the overlay uses it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "common/json/block_allocator.h"
#include "common/json/json.h"

namespace {

std::string MakeDocument(size_t targetBytes) {
    std::string doc = R"({"type":"InitialData","version":3,"user":{"id":"U-5501827",)"
                      R"("name":"Kestrel \u00e9clair","language":"en-GB","premium":true,)"
                      R"("notificationPosition":"bottom-right","zoom":1.25},"friends":[)";
    for (size_t i = 0; doc.size() < targetBytes * 6 / 10; ++i) {
        if (i)
            doc += ',';
        const std::string n = std::to_string(i);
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
        doc += "  {\"key\":\"ACH_" + std::to_string(i) + "\",\"progress\":" + std::to_string(i % 100) +
               ",\"ratio\":0." + std::to_string(i % 1000) + "}";
    }
    doc += "]}";
    return doc;
}

const std::string& Document(size_t kilobytes) {
    static std::vector<std::unique_ptr<std::string>> cache(2048);
    if (!cache[kilobytes]) {
        cache[kilobytes] = std::make_unique<std::string>(MakeDocument(kilobytes * 1024));
    }
    return *cache[kilobytes];
}

void BM_Copy(benchmark::State& state) {
    const std::string& doc = Document(static_cast<size_t>(state.range(0)));
    std::vector<char> work(doc.size() + 1);
    for (auto _ : state) {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ByteScan(benchmark::State& state) {
    const std::string& doc = Document(static_cast<size_t>(state.range(0)));
    std::vector<char> work(doc.size() + 1);
    for (auto _ : state) {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        size_t quotes = 0;
        const char* p = work.data();
        const char* end = p + doc.size();
        while ((p = static_cast<const char*>(std::memchr(p, '"', end - p))) != nullptr) {
            ++quotes;
            ++p;
        }
        benchmark::DoNotOptimize(quotes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_JsonParse(benchmark::State& state) {
    const std::string& doc = Document(static_cast<size_t>(state.range(0)));
    std::vector<char> work(doc.size() + 1);
    for (auto _ : state) {
        std::memcpy(work.data(), doc.c_str(), doc.size() + 1);
        block_allocator arena(1024);
        char* errorPos = nullptr;
        const char* errorDesc = nullptr;
        int errorLine = 0;
        json_value* root = json_parse(work.data(), &errorPos, &errorDesc, &errorLine, &arena);
        if (!root) {
            state.SkipWithError(errorDesc ? errorDesc : "no root");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_JsoncppParse(benchmark::State& state) {
    const std::string& doc = Document(static_cast<size_t>(state.range(0)));
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        if (!reader->parse(doc.data(), doc.data() + doc.size(), &root, &errors)) {
            state.SkipWithError(errors.c_str());
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_Copy)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ByteScan)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_JsonParse)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_JsoncppParse)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
