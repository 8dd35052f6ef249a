// The filter matcher against the standard library's ECMAScript engine: a
// pattern the matcher takes is one the standard engine takes, and on every
// text both give the same answer, unless the matcher gave up at its limit
// or the standard engine is no reference for the pattern (NoReference).
// The matcher reads patterns itself: nothing checks them with the standard
// engine first.
// An input is a pattern of up to 24 bytes and up to four texts of up to 16.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ZubUtils/text/RegexMatcher.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The product of the numbers right after a "{" (repeat counts, or
// braces), at most 2^32: at least the repetitions of any one atom.
unsigned long long CountsProduct(const std::string& pattern) {
    unsigned long long product = 1;
    for (size_t at = pattern.find('{'); at != std::string::npos; at = pattern.find('{', at + 1)) {
        const unsigned long long count = std::strtoull(pattern.substr(at + 1, 9).c_str(), nullptr, 10);
        product = std::min(product * std::max(count, 1ULL), 1ULL << 32);
    }
    return product;
}

// Whether the standard engine is no reference for the pattern, though the
// matcher follows ECMAScript: libstdc++ reads "\b" and "\B" inside a
// look-ahead as if the look-ahead began the text ("x(?=\b)" on "x" is a
// match, which it denies). And on a group repeated whose iteration may
// match the empty text through a look-ahead the two engines differ, as the
// matcher's header says ("(?:(?=\s)|\s){2}" on " "). Any group holding a
// look-ahead that a quantifier follows is left out, a few that agree with
// it.
bool NoReference(const std::string& pattern) {
    struct Group {
        bool lookAhead;
        bool holdsLookAhead;
    };
    std::vector<Group> open;
    size_t lookAheads = 0;
    bool inBracket = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
            if (!inBracket && lookAheads > 0 && (next == 'b' || next == 'B')) {
                return true;
            }
            ++i;
        } else if (inBracket) {
            inBracket = c != ']';
        } else if (c == '[') {
            inBracket = true;
        } else if (c == '(') {
            const bool lookAhead = pattern.compare(i, 3, "(?=") == 0 || pattern.compare(i, 3, "(?!") == 0;
            open.push_back({lookAhead, lookAhead});
            lookAheads += lookAhead ? 1 : 0;
        } else if (c == ')' && !open.empty()) {
            const Group group = open.back();
            open.pop_back();
            lookAheads -= group.lookAhead ? 1 : 0;
            if (group.holdsLookAhead) {
                if (i + 1 < pattern.size() && std::strchr("*+?{", pattern[i + 1]) != nullptr) {
                    return true;
                }
                if (!open.empty()) {
                    open.back().holdsLookAhead = true;
                }
            }
        }
    }
    return false;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        out += c >= 0x20 && c < 0x7F && c != '\\' && c != '"' ? std::string(1, c) : hex;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string pattern = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 24));
    const std::vector<uint8_t> rest = input.ConsumeRemainingBytes<uint8_t>();
    FuzzedDataProvider texts(rest.data(), rest.size());
    std::string error;
    const std::shared_ptr<zub::RegexMatcher> matcher = zub::RegexMatcher::TryCreate(pattern, error);
    FUZZ_CHECK(matcher != nullptr || !error.empty());
    // The empty pattern matches every text, by design. The standard engine
    // sees only patterns within the matcher's bounds.
    if (matcher == nullptr || pattern.empty()) {
        return 0;
    }
    // The standard engine backtracks, exponentially on nested quantifiers,
    // and recurses once per repetition; its polynomial mode gives the same
    // answers, but takes no back-references. With one, the texts are kept
    // short and a repeat count is not compared; without, every count the
    // matcher takes is.
    if (CountsProduct(pattern) > zub::RegexMatcher::MAX_REPEAT || NoReference(pattern)) {
        return 0;
    }
    std::regex standard;
    size_t maxText = 16;
    try {
        standard.assign(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error&) {
        try {
            standard.assign(pattern, std::regex::ECMAScript);
            maxText = 4;
        } catch (const std::regex_error&) {
            FUZZ_CHECK(!"a pattern the matcher takes is one the standard engine takes");
        }
        if (pattern.find('{') != std::string::npos) {
            return 0;
        }
    }
    for (int i = 0; i < 4 && texts.remaining_bytes() > 0; ++i) {
        const std::string text = texts.ConsumeBytesAsString(texts.ConsumeIntegralInRange<size_t>(0, maxText));
        bool limitHit = false;
        const bool matched = matcher->Match(text, &limitHit);
        if (!limitHit && matched != std::regex_match(text, standard)) {
            std::fprintf(stderr, "pattern \"%s\" on \"%s\": the matcher says %d\n", Escaped(pattern).c_str(),
                         Escaped(text).c_str(), matched);
            FUZZ_CHECK(!"the same answer as the standard engine");
        }
    }
    return 0;
}
