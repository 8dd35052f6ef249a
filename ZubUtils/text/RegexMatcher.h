#pragma once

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
// gives up a match whose work passes its limit; such a match is no match.
// The patterns accepted, and what they match, are those of the standard
// library's ECMAScript engine: "." stops at a line feed and a carriage
// return, "^" and "$" only at the ends of the text. Constructs that engine
// refuses, or that the Perl syntax reads otherwise (look-behind, inline
// modifiers, possessive quantifiers such as "a++", escapes such as "\v" or
// "\e"), are refused. Match may be called from any thread.
class RegexMatcher : public IPrintable {
public:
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

private:
    struct Compiled;

    bool m_matchAnything;
    std::unique_ptr<const Compiled> m_regex;
    std::string m_pattern;
};

}  // namespace zub
