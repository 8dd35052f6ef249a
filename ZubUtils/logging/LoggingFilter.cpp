/*
 * Decides whether a log entry's class name and text match pairs of regular expressions, held in
 * separate positive and negative lists. Each pattern is compiled when its pair is added, and
 * matching afterwards only reads the result, so adding must be finished before other threads
 * match. A match request goes from the filter to one list, then criterion by criterion to the two
 * matchers underneath. A limit flag comes back the same way, and the filter turns the first one
 * raised into a Warning.
 */
#include "ZubUtils/logging/LoggingFilter.h"

#include <utility>

#include "ZubUtils/logging/IContextLogger.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/text/RegexMatcher.h"

namespace zub {

std::optional<LoggingFilterCriteria> LoggingFilterCriteria::Create(const std::string& classNamePattern,
                                                                   const std::string& messagePattern,
                                                                   std::string& error,
                                                                   RegexCompileBudget* budget) {
    // Both compilations draw on the same budget and the first refusal ends the call, so a bad
    // message pattern is noticed only once the class-name pattern has compiled.
    std::shared_ptr<const RegexMatcher> className = RegexMatcher::TryCreate(classNamePattern, error, budget);
    if (!className) {
        return std::nullopt;
    }
    std::shared_ptr<const RegexMatcher> message = RegexMatcher::TryCreate(messagePattern, error, budget);
    if (!message) {
        return std::nullopt;
    }
    // Only this line calls the private constructor, and both matchers are non-null here. The
    // methods below rely on that and dereference them unchecked.
    return LoggingFilterCriteria(std::move(className), std::move(message), classNamePattern, messagePattern);
}

LoggingFilterCriteria::LoggingFilterCriteria(std::shared_ptr<const RegexMatcher> classNameMatcher,
                                             std::shared_ptr<const RegexMatcher> messageMatcher,
                                             std::string classNamePattern, std::string messagePattern)
    : m_classNameMatcher(std::move(classNameMatcher)),
      m_messageMatcher(std::move(messageMatcher)),
      m_classNamePattern(std::move(classNamePattern)),
      m_messagePattern(std::move(messagePattern)) {}

bool LoggingFilterCriteria::Match(const std::string& className, const std::string& message,
                                  bool* limitHit) const {
    // The message pattern runs only when the class name matched, so entries of other classes
    // cannot raise the limit flag through it.
    return m_classNameMatcher->Match(className, limitHit) && m_messageMatcher->Match(message, limitHit);
}

bool LoggingFilterCriteria::MatchClassName(const std::string& className) const {
    // Without a flag, a match given up at the limit looks like an ordinary mismatch to the caller.
    return m_classNameMatcher->Match(className);
}

bool LoggingFilterCriteria::MatchesAnyMessage() const {
    return m_messageMatcher->MatchAnything();
}

size_t LoggingFilterCriteria::GetCompileCost() const {
    return m_classNameMatcher->GetCompileCost() + m_messageMatcher->GetCompileCost();
}

size_t LoggingFilterCriteria::GetMatchCost() const {
    return m_classNameMatcher->GetMatchCost() + m_messageMatcher->GetMatchCost();
}

size_t LoggingFilterCriteria::GetRunCost() const {
    return m_classNameMatcher->GetRunCost() + m_messageMatcher->GetRunCost();
}

std::string LoggingFilterCriteria::ToString() const {
    return "classNameMatcher:(" + m_classNamePattern + "),messageContentMatcher:(" + m_messagePattern + ")";
}

bool LoggingFilterCriteriaList::AddCriteria(const std::string& classNamePattern,
                                            const std::string& messagePattern, std::string& error,
                                            RegexCompileBudget* budget) {
    // Searching before compiling is what keeps a repeated pair free of budget cost. Pairs are
    // compared as text: adding "a+" twice holds it once, but "a+" and "aa*" are held as two.
    for (const LoggingFilterCriteria& criteria : m_criteria) {
        if (criteria.GetClassNamePattern() == classNamePattern &&
            criteria.GetMessagePattern() == messagePattern) {
            return true;
        }
    }
    std::optional<LoggingFilterCriteria> criteria =
        LoggingFilterCriteria::Create(classNamePattern, messagePattern, error, budget);
    if (!criteria) {
        return false;
    }
    m_criteria.push_back(std::move(*criteria));
    return true;
}

bool LoggingFilterCriteriaList::AddCriteria(const std::string& classNamePattern,
                                            const std::string& messagePattern) {
    std::string error;
    return AddCriteria(classNamePattern, messagePattern, error);
}

bool LoggingFilterCriteriaList::Match(const std::string& className, const std::string& message,
                                      bool* limitHit) const {
    // The flag is independent of the result: an earlier criterion may give up and set it before a
    // later one matches and returns true.
    for (const LoggingFilterCriteria& criteria : m_criteria) {
        if (criteria.Match(className, message, limitHit)) {
            return true;
        }
    }
    return false;
}

bool LoggingFilter::AddCriteria(const std::string& classNamePattern, const std::string& messagePattern,
                                bool positive, std::string& error, RegexCompileBudget* budget) {
    // Both operands are lvalues of one type, so the conditional yields the member itself and the
    // pair is not added to a copy.
    return (positive ? m_positive : m_negative).AddCriteria(classNamePattern, messagePattern, error, budget);
}

bool LoggingFilter::AddCriteria(const std::string& classNamePattern, const std::string& messagePattern,
                                bool positive) {
    std::string error;
    return AddCriteria(classNamePattern, messagePattern, positive, error);
}

bool LoggingFilter::AddPositiveCriteria(const std::string& classNamePattern,
                                        const std::string& messagePattern) {
    return AddCriteria(classNamePattern, messagePattern, true);
}

bool LoggingFilter::AddNegativeCriteria(const std::string& classNamePattern,
                                        const std::string& messagePattern) {
    return AddCriteria(classNamePattern, messagePattern, false);
}

LoggingFilter::LoggingFilter(std::shared_ptr<const IContextLogger> limitLogger)
    : m_limitLogger(std::move(limitLogger)) {}

bool LoggingFilter::MatchPositive(const std::string& className, const std::string& message) const {
    bool limitHit = false;
    const bool match = m_positive.Match(className, message, &limitHit);
    ReportLimit(limitHit);
    return match;
}

bool LoggingFilter::MatchNegative(const std::string& className, const std::string& message) const {
    bool limitHit = false;
    const bool match = m_negative.Match(className, message, &limitHit);
    ReportLimit(limitHit);
    return match;
}

// The exchange comes last, so the flag is spent only when a logger exists to warn. It is atomic:
// if two threads hit the limit together, one sees false and logs, the other sees true and stays
// silent.
void LoggingFilter::ReportLimit(bool limitHit) const {
    // The Warning is queued by the logger, never handed out inside this call.
    if (limitHit && m_limitLogger && !m_limitReported.exchange(true)) {
        // The patterns go in as an argument, so a percent sign in them is not read as a
        // conversion. The temporary string lives until the call returns.
        m_limitLogger->Warning(
            "A logging filter pattern needs more work than the backtracking pattern engine allows; such "
            "matches, and those on texts at least as long, count as no match: %s",
            ToString().c_str());
    }
}

std::string LoggingFilter::ToString() const {
    // Patterns are not escaped. One positive pair "Net" with an empty message pattern gives
    // "positive:(classNameMatcher:(Net),messageContentMatcher:()),negative:()".
    return "positive:(" + String::Join(m_positive, ",") + "),negative:(" + String::Join(m_negative, ",") +
           ")";
}

}  // namespace zub
