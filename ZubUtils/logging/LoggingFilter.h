#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

class IContextLogger;
class RegexCompileBudget;
class RegexMatcher;

// One criterion: a class-name and a message pattern, each matching the
// whole text (an empty pattern matches anything). Immutable; copies share
// the compiled matchers, which are only read.
class LoggingFilterCriteria : public IPrintable {
public:
    // Nothing, and the regular-expression engine's text in error, when a
    // pattern is refused, or when budget is given and cannot pay for both
    // patterns' compiling. Never throws for a bad pattern.
    static std::optional<LoggingFilterCriteria> Create(const std::string& classNamePattern,
                                                       const std::string& messagePattern, std::string& error,
                                                       RegexCompileBudget* budget = nullptr);

    // A match given up at the pattern engine's limit is no match, and sets
    // limitHit when given.
    bool Match(const std::string& className, const std::string& message, bool* limitHit = nullptr) const;
    bool MatchClassName(const std::string& className) const;
    // True when the message pattern is empty.
    bool MatchesAnyMessage() const;
    const std::string& GetClassNamePattern() const { return m_classNamePattern; }
    const std::string& GetMessagePattern() const { return m_messagePattern; }
    // What its two patterns cost, and the part of it paid for the work of
    // one match (RegexMatcher::GetCompileCost, GetMatchCost).
    size_t GetCompileCost() const;
    size_t GetMatchCost() const;
    // Of the cost, what one more filtering output running it takes
    // (RegexMatcher::GetRunCost).
    size_t GetRunCost() const;

    // "classNameMatcher:(<class>),messageContentMatcher:(<message>)"
    std::string ToString() const override;

private:
    LoggingFilterCriteria(std::shared_ptr<const RegexMatcher> classNameMatcher,
                          std::shared_ptr<const RegexMatcher> messageMatcher, std::string classNamePattern,
                          std::string messagePattern);

    std::shared_ptr<const RegexMatcher> m_classNameMatcher;
    std::shared_ptr<const RegexMatcher> m_messageMatcher;
    std::string m_classNamePattern;
    std::string m_messagePattern;
};

// Criteria in the order added; a pair of patterns is held once.
class LoggingFilterCriteriaList {
public:
    // False, with the engine's text in error, when a pattern is refused;
    // nothing is added then. Adding a pair already held changes nothing,
    // costs nothing and returns true. budget as for Create.
    bool AddCriteria(const std::string& classNamePattern, const std::string& messagePattern,
                     std::string& error, RegexCompileBudget* budget = nullptr);
    bool AddCriteria(const std::string& classNamePattern, const std::string& messagePattern);
    // True when some criterion matches both texts; limitHit as for a criterion.
    bool Match(const std::string& className, const std::string& message, bool* limitHit = nullptr) const;

    bool IsEmpty() const { return m_criteria.empty(); }
    size_t GetSize() const { return m_criteria.size(); }
    std::vector<LoggingFilterCriteria>::const_iterator begin() const { return m_criteria.begin(); }
    std::vector<LoggingFilterCriteria>::const_iterator end() const { return m_criteria.end(); }

private:
    std::vector<LoggingFilterCriteria> m_criteria;
};

// Positive criteria let matching entries below an output's level through;
// negative ones drop matching entries. Filled before it is shared, then only
// read. A match given up at the backtracking pattern engine's limit counts
// as no match; the first one is reported with one Warning on the limit
// logger, if any.
class LoggingFilter : public IPrintable {
public:
    LoggingFilter() = default;
    explicit LoggingFilter(std::shared_ptr<const IContextLogger> limitLogger);

    // As LoggingFilterCriteriaList::AddCriteria, into the positive list when
    // positive is set, else into the negative list.
    bool AddCriteria(const std::string& classNamePattern, const std::string& messagePattern, bool positive,
                     std::string& error, RegexCompileBudget* budget = nullptr);
    bool AddCriteria(const std::string& classNamePattern, const std::string& messagePattern, bool positive);
    bool AddPositiveCriteria(const std::string& classNamePattern, const std::string& messagePattern);
    bool AddNegativeCriteria(const std::string& classNamePattern, const std::string& messagePattern);

    bool MatchPositive(const std::string& className, const std::string& message) const;
    bool MatchNegative(const std::string& className, const std::string& message) const;
    bool IsPositiveEmpty() const { return m_positive.IsEmpty(); }
    bool IsEmpty() const { return m_positive.IsEmpty() && m_negative.IsEmpty(); }

    const LoggingFilterCriteriaList& GetPositiveFilteringCriteriaList() const { return m_positive; }
    const LoggingFilterCriteriaList& GetNegativeFilteringCriteriaList() const { return m_negative; }

    // "positive:(<criteria joined by ,>),negative:(<criteria joined by ,>)"
    std::string ToString() const override;

private:
    void ReportLimit(bool limitHit) const;

    LoggingFilterCriteriaList m_positive;
    LoggingFilterCriteriaList m_negative;
    std::shared_ptr<const IContextLogger> m_limitLogger;
    mutable std::atomic<bool> m_limitReported{false};
};

}  // namespace zub
