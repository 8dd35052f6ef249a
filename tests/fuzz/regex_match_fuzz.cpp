// The filter matcher against the standard library's ECMAScript engine: a
// pattern the matcher takes is one the standard engine takes, and on every
// text both give the same answer, unless the matcher gave up at its limit.
// An input is a pattern of up to 24 bytes and a text of up to 16.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "ZubUtils/text/RegexMatcher.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string pattern = input.ConsumeRandomLengthString(24);
    std::unique_ptr<std::regex> standard;
    try {
        standard.reset(new std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
    }
    std::string error;
    const std::shared_ptr<zub::RegexMatcher> matcher = zub::RegexMatcher::TryCreate(pattern, error);
    FUZZ_CHECK(matcher == nullptr || standard != nullptr);
    FUZZ_CHECK(matcher != nullptr || !error.empty());
    if (matcher == nullptr) {
        return 0;
    }
    for (int i = 0; i < 4 && input.remaining_bytes() > 0; ++i) {
        const std::string text = input.ConsumeRandomLengthString(16);
        bool limitHit = false;
        const bool matched = matcher->Match(text, &limitHit);
        FUZZ_CHECK(limitHit || matched == std::regex_match(text, *standard));
    }
    return 0;
}
