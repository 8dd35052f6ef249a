/*
 * Turns a pattern into one of two compiled engines, and runs that engine on texts. The private
 * constructor does the work for both public constructors and TryCreate: it walks or checks the
 * pattern, prices it, takes the price from the budget and only then compiles. Match relies on the
 * outcome: an empty pattern has no engine, any other accepted pattern has exactly one. After
 * construction only the relaxed atomics change, and m_skipFrom carries what one costly match
 * learned over to later calls.
 */
#include "ZubUtils/text/RegexMatcher.h"

#include <algorithm>
#include <string>

#include "ZubUtils/text/BacktrackingEngine.h"
#include "ZubUtils/text/LinearEngine.h"
#include "ZubUtils/text/PatternWalk.h"

namespace zub {

// Comparing before subtracting keeps the unsigned remainder from wrapping. A request for exactly
// what is left succeeds: with 100 left, Take(100) leaves 0.
bool RegexCompileBudget::Take(size_t units) {
    if (units > m_remaining) {
        return false;
    }
    m_remaining -= units;
    return true;
}

namespace {

namespace rc = std::regex_constants;

bool IsEcmaScript(RegexSyntaxOptionType options) {
    // ECMAScript is recognised by the absence of every other grammar flag, so options holding only
    // icase count as ECMAScript too.
    return (options & (rc::basic | rc::extended | rc::awk | rc::grep | rc::egrep)) == RegexSyntaxOptionType();
}

// The grammars the walk does not read: the standard engine must take the
// pattern too. Its text, or nothing.
std::string CheckWithStandardEngine(const std::string& pattern, RegexSyntaxOptionType options) {
    try {
        // The temporary is dropped at once; it is built only for the exception a bad pattern
        // raises.
        std::regex(pattern, options);
    } catch (const std::regex_error& e) {
        return e.what();
    }
    return std::string();
}

// What the throwing constructor throws: the refusal's own text.
class Refused : public std::regex_error {
public:
    // std::regex_error takes a code but no text, so the base gets a fixed code and what() returns
    // the stored reason.
    explicit Refused(std::string text) : std::regex_error(rc::error_complexity), m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// The match charge of a linear pattern (see RegexMatcher::PLACE_COST).
size_t MatchCharge(size_t width, size_t history, size_t anchored) {
    size_t perPlace = 0;
    if (history >= RegexMatcher::HISTORY_ATOMS) {
        // History is tested first, so a narrow pattern can still pay the higher rate: width 10
        // with history 8 costs 10 * 400 = 4000.
        perPlace = RegexMatcher::PLACE_COST;
    } else if (width - std::min(width, anchored) >= RegexMatcher::WIDE_WIDTH) {
        // The std::min stops the subtraction from wrapping when anchored exceeds width. Width 20
        // with 4 anchored leaves 16 and costs 20 * 50 = 1000; with 5 anchored it costs nothing.
        perPlace = RegexMatcher::CACHED_PLACE_COST;
    }
    return perPlace > 0 && width > SIZE_MAX / perPlace ? SIZE_MAX : width * perPlace;
}

}  // namespace

RegexMatcher::RegexMatcher(const std::string& pattern) : RegexMatcher(pattern, std::regex::ECMAScript) {}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options)
    : m_matchAnything(pattern.empty()) {
    std::string error;
    // The atomics make a matcher immovable, so the parts of this temporary are taken over one by
    // one, and the counters start afresh.
    RegexMatcher built(pattern, options, error, nullptr);
    if (!error.empty()) {
        throw Refused(error);
    }
    m_linear = std::move(built.m_linear);
    m_backtracking = std::move(built.m_backtracking);
    m_pattern = pattern;
    m_compileCost = built.m_compileCost;
    m_matchCost = built.m_matchCost;
    m_width = built.m_width;
    m_history = built.m_history;
}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options, std::string& error,
                           RegexCompileBudget* budget)
    : m_matchAnything(pattern.empty()), m_pattern(pattern) {
    if (pattern.empty()) {
        return;
    }
    pattern::WalkedPattern walked;
    if (IsEcmaScript(options)) {
        error = pattern::WalkPattern(pattern, walked, (options & rc::icase) != RegexSyntaxOptionType());
    } else {
        walked.backtracking = pattern;
        walked.expansion = pattern.size();
        walked.needsBacktracking = true;
        error = pattern::CheckBounds(pattern);
        if (error.empty()) {
            error = CheckWithStandardEngine(pattern, options);
        }
    }
    if (!error.empty()) {
        return;
    }
    // The options must equal plain ECMAScript: adding icase sends even a simple pattern to the
    // backtracking engine.
    const bool linear = options == std::regex::ECMAScript && !walked.needsBacktracking;
    // An expansion of 10 with one class costs 10 + 64 + 128 = 202.
    const size_t compileCost = walked.expansion + walked.classes * CLASS_COST + MATCHER_COST;
    if (compileCost > MAX_COMPILE_COST) {
        error = "a pattern of compile cost " + std::to_string(compileCost) + " (more than " +
                std::to_string(MAX_COMPILE_COST) + "; each bracket expression or class counts " +
                std::to_string(CLASS_COST) + ") is not supported";
        return;
    }
    if (linear) {
        m_width = walked.width;
        m_history = walked.history;
        m_matchCost = MatchCharge(m_width, m_history, walked.anchored);
    } else {
        m_matchCost = BACKTRACKING_COST;
    }
    m_compileCost = compileCost + m_matchCost;
    // Taken before compiling, so a pattern the budget cannot pay for builds no engine.
    if (budget != nullptr && !budget->Take(m_compileCost)) {
        error = "the pattern budget of this configuration is spent (" + std::to_string(budget->GetRemaining()) +
                " left, the pattern costs " + std::to_string(m_compileCost) +
                (m_matchCost > 0 ? ", " + std::to_string(m_matchCost) + " of it for its match work" : "") + ")";
        return;
    }
    if (linear) {
        // The memory limit leaves out the match charge: a compileCost of 202 gives 202 * 512 =
        // 103424 bytes.
        m_linear = pattern::LinearEngine::Compile(walked.linear, compileCost * MEMORY_PER_UNIT, error);
    } else {
        m_backtracking = pattern::BacktrackingEngine::Compile(walked.backtracking, options, error);
    }
}

RegexMatcher::~RegexMatcher() = default;

std::shared_ptr<RegexMatcher> RegexMatcher::TryCreate(const std::string& pattern, std::string& error,
                                                      RegexCompileBudget* budget) {
    std::string refusal;
    // std::make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<RegexMatcher> matcher(new RegexMatcher(pattern, std::regex::ECMAScript, refusal, budget));
    if (!refusal.empty()) {
        error = refusal;
        return nullptr;
    }
    return matcher;
}

bool RegexMatcher::IsLinear() const {
    // Also true for the empty pattern, which has no engine at all.
    return !m_backtracking;
}

bool RegexMatcher::Match(const std::string& text, bool* limitHit) const {
    if (m_matchAnything) {
        return true;
    }
    if (m_linear) {
        m_engineRuns.fetch_add(1, std::memory_order_relaxed);
        return m_linear->Match(text);
    }
    size_t skipFrom = m_skipFrom.load(std::memory_order_relaxed);
    if (text.size() >= skipFrom) {
        if (limitHit != nullptr) {
            *limitHit = true;
        }
        return false;
    }
    m_engineRuns.fetch_add(1, std::memory_order_relaxed);
    size_t steps = 0;
    const auto result = m_backtracking->Match(text, MAX_BACKTRACKING_STEPS, steps);
    m_engineSteps.fetch_add(steps, std::memory_order_relaxed);
    if (result != pattern::BacktrackingEngine::Result::GIVEN_UP) {
        return result == pattern::BacktrackingEngine::Result::MATCH;
    }
    // A text half as long may well pass the bound too: each give-up at
    // least halves the lengths still run.
    const size_t skip = (text.size() + 1) / 2;
    // The limit only ever goes down. A failed exchange reloads skipFrom, so the loop ends once
    // another thread has stored an equal or lower value: giving up at 1001 bytes offers 501, but a
    // stored 300 stays.
    while (skip < skipFrom && !m_skipFrom.compare_exchange_weak(skipFrom, skip, std::memory_order_relaxed)) {
    }
    if (limitHit != nullptr) {
        *limitHit = true;
    }
    return false;
}

std::string RegexMatcher::ToString() const {
    return m_pattern;
}

}  // namespace zub
