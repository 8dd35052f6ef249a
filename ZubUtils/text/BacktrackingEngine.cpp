/*
 * Runs Boost.Regex under a step budget, since a backtracking matcher can need exponential time on
 * some patterns. Compile translates std::regex syntax options into Boost flags and gives an engine
 * or an error text. Match walks the text through iterators that count reads and moves in one
 * shared counter; passing the bound throws out of Boost, and Match turns that into GIVEN_UP.
 */
#include "ZubUtils/text/BacktrackingEngine.h"

#include <cstddef>
#include <iterator>
#include <stdexcept>

#include <boost/regex.hpp>

namespace zub {
namespace pattern {

namespace {

namespace rc = std::regex_constants;

// ECMAScript is the grammar when none of the others is named, so the test looks for their absence.
bool IsEcmaScript(rc::syntax_option_type options) {
    return (options & (rc::basic | rc::extended | rc::awk | rc::grep | rc::egrep)) == rc::syntax_option_type();
}

boost::regex::flag_type EngineFlags(rc::syntax_option_type options) {
    struct Mapping {
        rc::syntax_option_type given;
        boost::regex::flag_type engine;
    };
    static const Mapping mappings[] = {
        {rc::icase, boost::regex::icase},       {rc::nosubs, boost::regex::nosubs},
        {rc::optimize, boost::regex::optimize}, {rc::collate, boost::regex::collate},
        {rc::basic, boost::regex::basic},       {rc::extended, boost::regex::extended},
        {rc::awk, boost::regex::awk},           {rc::grep, boost::regex::grep},
        {rc::egrep, boost::regex::egrep},
    };
    boost::regex::flag_type flags = boost::regex::ECMAScript;
    for (const Mapping& mapping : mappings) {
        if ((options & mapping.given) == mapping.given) {
            flags |= mapping.engine;
        }
    }
    if (IsEcmaScript(options)) {
        // Boost's defaults differ from ECMAScript: its dot matches a newline, and ^ and $ also
        // match at inner line breaks. The first is switched off always, the second unless
        // multiline was asked for.
        flags |= boost::regex::no_mod_s;
        if ((options & rc::multiline) != rc::multiline) {
            flags |= boost::regex::no_mod_m;
        }
    }
    return flags;
}

// Thrown from inside an iterator, as unwinding is the way to stop a running regex_match.
struct StepsSpent {};

// Counts the engine's steps over the text, and ends the match when they
// pass the bound.
struct StepCount {
    size_t steps = 0;
    size_t limit = 0;

    void Step() {
        // A limit of 3 lets three steps pass and throws on the fourth, so steps then ends at limit
        // + 1.
        if (++steps > limit) {
            throw StepsSpent();
        }
    }
};

// The text as the engine walks it, one counted step at a time.
class CountingIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Without a count such an iterator may be compared or assigned, but not read or moved.
    CountingIterator() = default;
    CountingIterator(const char* at, StepCount* count) : m_at(at), m_count(count) {}

    reference operator*() const {
        m_count->Step();
        return *m_at;
    }
    CountingIterator& operator++() {
        m_count->Step();
        ++m_at;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        // Goes through the prefix form, so the move is counted once.
        ++*this;
        return before;
    }
    CountingIterator& operator--() {
        m_count->Step();
        --m_at;
        return *this;
    }
    CountingIterator operator--(int) {
        CountingIterator before = *this;
        --*this;
        return before;
    }
    // Comparisons are free of charge; only reads and moves use up the budget.
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }
    bool operator!=(const CountingIterator& other) const { return m_at != other.m_at; }

private:
    const char* m_at = nullptr;
    // Points to the counter owned by Match, so all copies the engine makes add to the same total.
    // It must outlive them.
    StepCount* m_count = nullptr;
};

}  // namespace

struct CompiledBacktracking {
    boost::regex regex;
};

std::unique_ptr<BacktrackingEngine> BacktrackingEngine::Compile(const std::string& pattern,
                                                                rc::syntax_option_type options,
                                                                std::string& error) {
    auto compiled = std::make_unique<CompiledBacktracking>();
    try {
        compiled->regex.assign(pattern, EngineFlags(options));
    } catch (const boost::regex_error& e) {
        error = e.what();
        return nullptr;
    }
    return std::unique_ptr<BacktrackingEngine>(new BacktrackingEngine(std::move(compiled)));
}

BacktrackingEngine::BacktrackingEngine(std::unique_ptr<CompiledBacktracking> compiled)
    : m_compiled(std::move(compiled)) {}

// Defined here because deleting through the unique_ptr needs the complete CompiledBacktracking
// type.
BacktrackingEngine::~BacktrackingEngine() = default;

// Succeeds only if the pattern covers the whole text. maxSteps bounds this call alone, while steps
// is added to and not reset, so a caller can sum the cost of several matches.
BacktrackingEngine::Result BacktrackingEngine::Match(const std::string& text, size_t maxSteps,
                                                     size_t& steps) const {
    StepCount count;
    count.limit = maxSteps;
    const char* const begin = text.data();
    Result result = Result::GIVEN_UP;
    try {
        result = boost::regex_match(CountingIterator(begin, &count), CountingIterator(begin + text.size(), &count),
                                    m_compiled->regex)
                     ? Result::MATCH
                     : Result::NO_MATCH;
    } catch (const StepsSpent&) {
        result = Result::GIVEN_UP;
    } catch (const std::runtime_error&) {
        // The engine's own limits: too complex, or out of its memory.
        result = Result::GIVEN_UP;
    }
    // Reached after giving up too, so the steps spent on an abandoned match are still charged.
    steps += count.steps;
    return result;
}

}  // namespace pattern
}  // namespace zub
