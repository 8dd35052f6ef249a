#include "ZubUtils/text/RegexMatcher.h"

namespace zub {

RegexMatcher::RegexMatcher(const std::string& pattern) : RegexMatcher(pattern, std::regex::ECMAScript) {}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options)
    : m_matchAnything(pattern.empty()), m_regex(pattern, options), m_pattern(pattern) {}

std::shared_ptr<RegexMatcher> RegexMatcher::TryCreate(const std::string& pattern, std::string& error) {
    try {
        return std::make_shared<RegexMatcher>(pattern);
    } catch (const std::regex_error& e) {
        error = e.what();
        return nullptr;
    }
}

bool RegexMatcher::Match(const std::string& text) const {
    return m_matchAnything || std::regex_match(text, m_regex);
}

std::string RegexMatcher::ToString() const {
    return m_pattern;
}

}  // namespace zub
