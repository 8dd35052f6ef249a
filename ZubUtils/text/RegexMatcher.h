#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <regex>
#include <string>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

// Syntax flags of the second matcher constructor, in the standard library's
// terms; each is mapped to the engine's own flag.
using RegexSyntaxOptionType = std::regex_constants::syntax_option_type;

// Whole-text pattern test (ECMAScript grammar). An empty pattern matches
// every text. The engine (Boost.Regex) does not recurse per character and
// gives up a match whose work passes its limit; such a match is no match,
// and so is every later one of that matcher, without running the engine.
// The patterns accepted, and what they match, are those of the standard
// library's ECMAScript engine: "." stops at a line feed and a carriage
// return, "^" and "$" only at the ends of the text. Constructs that engine
// refuses, or that the Perl syntax reads otherwise (look-behind, inline
// modifiers, possessive quantifiers such as "a++", escapes such as "\v" or
// "\e"), are refused, and so are patterns past the bounds below. "\<",
// "\>", "\`" and "\'" are the characters themselves. Match may be called
// from any thread.
class RegexMatcher : public IPrintable {
public:
    static constexpr size_t MAX_PATTERN_LENGTH = 1024;
    // Groups inside groups.
    static constexpr size_t MAX_GROUP_DEPTH = 32;
    // Of a repeat count or a back-reference number.
    static constexpr size_t MAX_NUMBER_DIGITS = 9;

    // Throws std::regex_error for a pattern that is refused; code that
    // builds matchers from outside text uses TryCreate.
    explicit RegexMatcher(const std::string& pattern);
    RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options);
    ~RegexMatcher() override;
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Null, and why in error, when the pattern is refused. Never throws for
    // a bad pattern.
    static std::shared_ptr<RegexMatcher> TryCreate(const std::string& pattern, std::string& error);

    // True when the pattern is empty or matches the whole text. A match
    // given up at the engine's limit is false, with limitHit set when given.
    bool Match(const std::string& text, bool* limitHit = nullptr) const;
    bool MatchAnything() const { return m_matchAnything; }
    // The pattern text.
    std::string ToString() const override;
    // How often Match ran the engine.
    size_t GetEngineRuns() const { return m_engineRuns.load(std::memory_order_relaxed); }

private:
    struct Compiled;

    bool m_matchAnything;
    std::unique_ptr<const Compiled> m_regex;
    std::string m_pattern;
    mutable std::atomic<bool> m_overLimit{false};
    mutable std::atomic<size_t> m_engineRuns{0};
};

}  // namespace zub
