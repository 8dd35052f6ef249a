#pragma once

#include <memory>
#include <regex>
#include <string>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

// Syntax flags handed to the regular-expression engine unchanged.
using RegexSyntaxOptionType = std::regex_constants::syntax_option_type;

// Whole-text pattern test (ECMAScript grammar). An empty pattern matches
// every text. Match keeps state: one thread at a time.
class RegexMatcher : public IPrintable {
public:
    // Throws std::regex_error for a pattern the engine rejects; code that
    // builds matchers from outside text uses TryCreate.
    explicit RegexMatcher(const std::string& pattern);
    RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options);

    // Null, and the engine's text in error, when the pattern is rejected.
    // Never throws for a bad pattern.
    static std::shared_ptr<RegexMatcher> TryCreate(const std::string& pattern, std::string& error);

    // True when the pattern is empty or matches the whole text.
    bool Match(const std::string& text) const;
    bool MatchAnything() const { return m_matchAnything; }
    // The pattern text.
    std::string ToString() const override;

private:
    bool m_matchAnything;
    std::regex m_regex;
    std::string m_pattern;
};

}  // namespace zub
