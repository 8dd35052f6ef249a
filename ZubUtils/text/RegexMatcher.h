#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

namespace pattern {
class BacktrackingEngine;
class LinearEngine;
}  // namespace pattern

// Syntax flags of the second matcher constructor, in the standard library's
// terms; each is mapped to the engine's own flag.
using RegexSyntaxOptionType = std::regex_constants::syntax_option_type;

// What one configuration's filter patterns may cost, in units: a unit is
// about one character compiled (which gives the linear engine
// MEMORY_PER_UNIT bytes), or 0.1 microseconds of matching on a 4 KiB line,
// so that the criteria together take at most about 20 ms on the longest
// line. Each matcher takes its cost (RegexMatcher::GetCompileCost) from it;
// the logging configuration charges the criteria in force together, each
// match once per output that runs it (RegexMatcher::GetRunCost).
class RegexCompileBudget {
public:
    static constexpr size_t PER_CONFIGURATION = 200000;

    explicit RegexCompileBudget(size_t units = PER_CONFIGURATION) : m_remaining(units) {}
    size_t GetRemaining() const { return m_remaining; }
    // False, and nothing taken, when fewer than units remain.
    bool Take(size_t units);

private:
    size_t m_remaining;
};

// Whole-text pattern test (ECMAScript grammar). An empty pattern matches
// every text. The patterns accepted, and what they match, are those of the
// standard library's ECMAScript engine (but see below): "." stops at a line
// feed and a carriage return, "^" and "$" only at the ends of the text, a
// character is a byte. Malformed patterns, constructs the Perl syntax reads otherwise
// (look-behind, inline modifiers, possessive quantifiers such as "a++",
// escapes such as "\v" or "\e") and patterns past the bounds below are
// refused, each with its reason. "\<", "\>", "\`" and "\'" are the
// characters themselves.
//
// A pattern without back-references or look-ahead is matched by a
// linear-time engine (RE2, Latin-1) and never gives up. The others go to a
// backtracking engine (Boost.Regex), whose work on one match is bounded by
// MAX_BACKTRACKING_STEPS whatever the text: past it the match is given up,
// the text is no match, and so is every later text at least half as long,
// without running. The second constructor's grammars other than ECMAScript
// are checked by the standard library's engine and bounded more roughly.
// Match may be called from any thread.
//
// Where the backtracking engine answers otherwise than the standard one: a
// repeated group whose iteration may match the empty text through a
// look-ahead ("(?:(?=\s)|\s){2}" on " ", "(?:(?=(a*))\1)*b" on "ab" match
// there, as ECMAScript says, not here). Such patterns are still taken:
// refusing them would stop the start-up of a configuration that starts
// today. "\b" and "\B" inside a look-ahead mean what ECMAScript says
// ("x(?=\b)" matches "x"); the standard library's engine reads them as if
// the look-ahead began the text.
class RegexMatcher : public IPrintable {
public:
    static constexpr size_t MAX_PATTERN_LENGTH = 1024;
    // Groups inside groups.
    static constexpr size_t MAX_GROUP_DEPTH = 32;
    // Of a repeat count or a back-reference number.
    static constexpr size_t MAX_NUMBER_DIGITS = 9;
    // A repeat count, and the product of the counts that repeat one atom.
    static constexpr size_t MAX_REPEAT = 1000;
    // The atoms' sizes, each times the counts repeating it, added up: what
    // the compilers build. A character counts 1, "." and a class escape
    // such as "\w" 4, a bracket expression its written length, a group
    // what is inside it, each copy of a repeated item that matches only the
    // empty text EMPTY_COPY_COST.
    static constexpr size_t MAX_EXPANSION = 5000;
    static constexpr size_t EMPTY_COPY_COST = 64;
    // The cost of one pattern, taken from the read's budget: its
    // expansion, plus CLASS_COST for each bracket expression and class
    // escape written, plus MATCHER_COST (at most MAX_COMPILE_COST so far),
    // plus its match charge below. The linear engine is given
    // MEMORY_PER_UNIT bytes per unit of it before the match charge (a list
    // of 100 words after ".*" 318 KiB, which holds its state cache; one
    // read's engines at most about 100 MiB, of which a state cache fills
    // about a third).
    static constexpr size_t MAX_COMPILE_COST = 10000;
    static constexpr size_t CLASS_COST = 64;
    static constexpr size_t MATCHER_COST = 128;
    static constexpr size_t MEMORY_PER_UNIT = 512;
    // A linear pattern pays for the work each character of a line may cost
    // it, by the places it may keep live at once (see GetWidth):
    // PLACE_COST for each place when its live places record HISTORY_ATOMS
    // or more atoms of the text, whatever its width (see GetHistory: more
    // subsets of them than a state cache holds, so the engine follows each
    // place on every character); else CACHED_PLACE_COST for each place when
    // it keeps WIDE_WIDTH or more besides those after the key of a count
    // (one copy of those is live); else nothing.
    static constexpr size_t WIDE_WIDTH = 16;
    static constexpr size_t HISTORY_ATOMS = 8;
    static constexpr size_t PLACE_COST = 400;
    static constexpr size_t CACHED_PLACE_COST = 50;
    // The backtracking engine's bound on one match, in steps over the text
    // (a character read, a move either way; at most about 3.5 ms); a
    // pattern matched by it pays BACKTRACKING_COST for that much work.
    static constexpr size_t MAX_BACKTRACKING_STEPS = 200000;
    static constexpr size_t BACKTRACKING_COST = 35000;

    // Throws std::regex_error, with the reason as its text, for a pattern
    // that is refused; code that builds matchers from outside text uses
    // TryCreate.
    explicit RegexMatcher(const std::string& pattern);
    RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options);
    ~RegexMatcher() override;
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Null, and why in error, when the pattern is refused, or when budget is
    // given and holds less than the pattern's cost (nothing is compiled
    // then). Never throws for a bad pattern.
    static std::shared_ptr<RegexMatcher> TryCreate(const std::string& pattern, std::string& error,
                                                   RegexCompileBudget* budget = nullptr);

    // True when the pattern is empty or matches the whole text. A match
    // given up on the backtracking engine is false, with limitHit set when
    // given.
    bool Match(const std::string& text, bool* limitHit = nullptr) const;
    bool MatchAnything() const { return m_matchAnything; }
    // The pattern text.
    std::string ToString() const override;
    // How often Match ran an engine, and the backtracking engine's steps.
    size_t GetEngineRuns() const { return m_engineRuns.load(std::memory_order_relaxed); }
    size_t GetEngineSteps() const { return m_engineSteps.load(std::memory_order_relaxed); }
    // True when the linear-time engine matches this pattern.
    bool IsLinear() const;
    size_t GetCompileCost() const { return m_compileCost; }
    // The part of it paid for match work.
    size_t GetMatchCost() const { return m_matchCost; }
    // The part of it that stands for one match on a long line, paid again
    // for each filter output that runs the pattern: MATCHER_COST, the base
    // of any match, and the match charge; 0 for the empty pattern.
    size_t GetRunCost() const { return m_compileCost == 0 ? 0 : MATCHER_COST + m_matchCost; }
    // Places of the linear engine's automaton that may be live at once,
    // and how many atoms of the text they record (none for a count after
    // an atom that every path takes and that matches nothing the count
    // matches, such as the key of a masked id); 0 on the backtracking
    // engine.
    size_t GetWidth() const { return m_width; }
    size_t GetHistory() const { return m_history; }

private:
    // Sets error, and compiles nothing, when the pattern is refused.
    RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options, std::string& error,
                 RegexCompileBudget* budget);

    bool m_matchAnything;
    std::unique_ptr<const pattern::LinearEngine> m_linear;
    std::unique_ptr<const pattern::BacktrackingEngine> m_backtracking;
    std::string m_pattern;
    size_t m_compileCost = 0;
    size_t m_matchCost = 0;
    size_t m_width = 0;
    size_t m_history = 0;
    // Texts this long or longer are given up on the backtracking engine
    // without running.
    mutable std::atomic<size_t> m_skipFrom{SIZE_MAX};
    mutable std::atomic<size_t> m_engineRuns{0};
    mutable std::atomic<size_t> m_engineSteps{0};
};

}  // namespace zub
