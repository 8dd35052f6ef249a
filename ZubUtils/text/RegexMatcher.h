#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

// Syntax flags of the second matcher constructor, in the standard library's
// terms; each is mapped to the engine's own flag.
using RegexSyntaxOptionType = std::regex_constants::syntax_option_type;

// Compile work a run of pattern compilations (one configuration read) may
// spend; each matcher takes its cost (RegexMatcher::GetCompileCost) from it.
class RegexCompileBudget {
public:
    // Of one configuration read: about 0.2 s of compiling, at most 50 MB of
    // the matchers' memory (each may use MEMORY_PER_UNIT bytes per unit of
    // its cost), and about 20 ms of matching on the longest line.
    static constexpr size_t PER_READ = 200000;

    explicit RegexCompileBudget(size_t units = PER_READ) : m_remaining(units) {}
    size_t GetRemaining() const { return m_remaining; }
    // False, and nothing taken, when fewer than units remain.
    bool Take(size_t units);

private:
    size_t m_remaining;
};

// Whole-text pattern test (ECMAScript grammar). An empty pattern matches
// every text. The patterns accepted, and what they match, are those of the
// standard library's ECMAScript engine: "." stops at a line feed and a
// carriage return, "^" and "$" only at the ends of the text, a character is
// a byte. Constructs that engine refuses, or that the Perl syntax reads
// otherwise (look-behind, inline modifiers, possessive quantifiers such as
// "a++", escapes such as "\v" or "\e"), are refused, and so are patterns
// past the bounds below. "\<", "\>", "\`" and "\'" are the characters
// themselves.
//
// A pattern without back-references or look-ahead is matched in linear
// time and never gives up. From POSITION_SET_WIDTH live places on, it keeps
// its live positions as bits (PositionAutomaton), at a work per character
// fixed when it is built, where that automaton takes it; else it goes to a
// linear-time engine (RE2, Latin-1) whose memory is bounded per matcher and
// which reads the text backwards when fewer places of its automaton are
// live that way (MAX_WIDTH). The others go to a backtracking engine
// (Boost.Regex) and are bounded tighter (MAX_BACKTRACKING_LENGTH); it gives
// up a match whose work passes its limit: that text is no match, and so is
// every later text at least as long as the shortest one given up, without
// running; shorter texts still run. The second constructor's grammars and flags always use
// the backtracking engine under its bound. Match may be called from any
// thread.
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
    // what is inside it.
    static constexpr size_t MAX_EXPANSION = 5000;
    // What each copy of a repeated item that matches only the empty text
    // (an empty group, one repeated zero times, an assertion) counts.
    static constexpr size_t EMPTY_COPY_COST = 64;
    // Compile cost of one pattern: its expansion, plus CLASS_COST for each
    // bracket expression and class escape written (the standard engine
    // builds a table for each), plus MATCHER_COST (and, from
    // POSITION_SET_WIDTH on, its match work).
    static constexpr size_t MAX_COMPILE_COST = 10000;
    static constexpr size_t CLASS_COST = 64;
    static constexpr size_t MATCHER_COST = 128;
    // The linear engine's memory (program and state cache) per unit of
    // cost: 32 KiB for the smallest pattern, 2.5 MiB for the largest.
    static constexpr size_t MEMORY_PER_UNIT = 256;
    // Places of the linear engine's automaton that may be live at once,
    // read forwards or backwards, whichever is fewer (each byte range of a
    // class counts, so "." counts 3): everything after a loop, only the
    // prefixes of a run of characters that end in one another, s + 1 times
    // an atom that may start at s + 1 offsets. The engine's slowest path
    // does this much work for each character of the text.
    static constexpr size_t MAX_WIDTH = 80;
    // From this width on, more subsets of the live places than the state
    // cache of the smallest matcher holds: a pattern within the bounds of
    // PositionAutomaton keeps its live positions as bits instead, its work
    // per character fixed whatever the text.
    static constexpr size_t POSITION_SET_WIDTH = 8;
    // A pattern of that width or more also pays for the work each character
    // of a text may cost it, so that what one read takes is bounded in
    // match work as well as in compile work: POSITION_WORK_COST for each
    // word of the automaton's work (about a nanosecond), or, when the
    // automaton does not take it and it stays with the state cache,
    // WIDE_MATCH_COST for each place that cache's slowest path follows
    // (about 17 nanoseconds). One read's patterns then cost at most about
    // 20 ms on the longest line.
    static constexpr size_t POSITION_WORK_COST = 40;
    static constexpr size_t WIDE_MATCH_COST = 700;
    // Of the pattern as the backtracking engine reads it ("." and "\B"
    // spelled out): its work limit grows with the square of this length.
    static constexpr size_t MAX_BACKTRACKING_LENGTH = 64;

    // Throws std::regex_error for a pattern that is refused; code that
    // builds matchers from outside text uses TryCreate.
    explicit RegexMatcher(const std::string& pattern);
    RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options);
    ~RegexMatcher() override;
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Null, and why in error, when the pattern is refused, or when budget is
    // given and holds less than the pattern's cost (nothing is compiled
    // then, unless only its match work is left unpaid). Never throws for a
    // bad pattern.
    static std::shared_ptr<RegexMatcher> TryCreate(const std::string& pattern, std::string& error,
                                                   RegexCompileBudget* budget = nullptr);

    // True when the pattern is empty or matches the whole text. A match
    // given up at the backtracking engine's limit is false, with limitHit
    // set when given.
    bool Match(const std::string& text, bool* limitHit = nullptr) const;
    bool MatchAnything() const { return m_matchAnything; }
    // The pattern text.
    std::string ToString() const override;
    // How often Match ran an engine.
    size_t GetEngineRuns() const { return m_engineRuns.load(std::memory_order_relaxed); }
    // True when the linear-time engine matches this pattern.
    bool IsLinear() const;
    // True when it matches the pattern spelled backwards on the text read
    // backwards (fewer places live).
    bool ReadsBackwards() const;
    // True when the live positions are kept as bits (see
    // POSITION_SET_WIDTH) rather than in the linear engine's state cache.
    bool KeepsPositionSets() const;
    size_t GetCompileCost() const { return m_compileCost; }
    // The part of it paid for match work (0 below POSITION_SET_WIDTH).
    size_t GetMatchCost() const { return m_matchCost; }
    // See MAX_WIDTH; 0 on the backtracking engine.
    size_t GetWidth() const { return m_width; }

private:
    struct Compiled;

    // Sets error, and compiles nothing, when the pattern is refused.
    RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options, std::string& error,
                 RegexCompileBudget* budget);

    bool m_matchAnything;
    std::unique_ptr<const Compiled> m_regex;
    std::string m_pattern;
    size_t m_compileCost = 0;
    size_t m_matchCost = 0;
    size_t m_width = 0;
    // The shortest text length given up at the backtracking engine's limit.
    mutable std::atomic<size_t> m_givenUpLength{SIZE_MAX};
    mutable std::atomic<size_t> m_engineRuns{0};
};

}  // namespace zub
