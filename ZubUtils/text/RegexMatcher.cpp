#include "ZubUtils/text/RegexMatcher.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include <boost/regex.hpp>

namespace zub {

struct RegexMatcher::Compiled {
    boost::regex regex;
};

namespace {

namespace rc = std::regex_constants;

// Escaped letters the Perl syntax gives a meaning the ECMAScript engine of
// the standard library does not (there most are the letter itself).
const char kPerlOnlyEscapes[] = "aAcCeEgGhHkKlLNpPQRuUvVXzZ";

bool IsQuantifierStart(const std::string& pattern, size_t at) {
    const char c = pattern[at];
    return c == '*' || c == '+' || c == '?' ||
           (c == '{' && at + 1 < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[at + 1])));
}

// Walks an ECMAScript pattern once: the text of a refusal (empty when it is
// taken), and the pattern for the engine, where "." outside a bracket
// expression is spelled out as the standard engine reads it.
std::string Translate(const std::string& pattern, std::string& translated) {
    translated.clear();
    translated.reserve(pattern.size());
    bool inBracket = false;
    bool afterQuantifier = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool quantifier = !inBracket && IsQuantifierStart(pattern, i);
        if (quantifier && afterQuantifier) {
            return "a quantifier right after a quantifier (\"" + pattern.substr(i - 1, 2) +
                   "\") is not supported";
        }
        afterQuantifier = false;
        if (c == '\\' && i + 1 < pattern.size()) {
            const char escaped = pattern[i + 1];
            if (std::strchr(kPerlOnlyEscapes, escaped) != nullptr && escaped != '\0') {
                return std::string("the escape \\") + escaped + " is not supported";
            }
            translated.append(pattern, i, 2);
            ++i;
            continue;
        }
        if (inBracket) {
            if (c == '[' && i + 1 < pattern.size() &&
                (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
                // A class name, collating element or equivalence class.
                const std::string close = std::string(1, pattern[i + 1]) + "]";
                const size_t end = pattern.find(close, i + 2);
                const size_t stop = end == std::string::npos ? pattern.size() : end + 2;
                translated.append(pattern, i, stop - i);
                i = stop - 1;
                continue;
            }
            inBracket = c != ']';
            translated += c;
            continue;
        }
        if (c == '[') {
            size_t first = i + 1;
            if (first < pattern.size() && pattern[first] == '^') {
                ++first;
            }
            if (first < pattern.size() && pattern[first] == ']') {
                return "a \"]\" first in a bracket expression is not supported";
            }
            translated.append(pattern, i, first - i);
            i = first - 1;
            inBracket = true;
            continue;
        }
        if (c == '(' && i + 2 < pattern.size() && pattern[i + 1] == '?' && pattern[i + 2] != ':' &&
            pattern[i + 2] != '=' && pattern[i + 2] != '!') {
            return "\"(?" + std::string(1, pattern[i + 2]) +
                   "\": look-behind, named groups and inline modifiers are not supported";
        }
        if (c == '.') {
            translated += "[^\\n\\r]";
            continue;
        }
        if (quantifier) {
            size_t end = i;
            if (c == '{') {
                end = pattern.find('}', i);
                if (end == std::string::npos) {
                    end = pattern.size() - 1;
                }
            }
            if (end + 1 < pattern.size() && pattern[end + 1] == '?') {
                ++end;  // lazy
            }
            translated.append(pattern, i, end - i + 1);
            i = end;
            afterQuantifier = true;
            continue;
        }
        translated += c;
    }
    return std::string();
}

bool IsEcmaScript(RegexSyntaxOptionType options) {
    return (options & (rc::basic | rc::extended | rc::awk | rc::grep | rc::egrep)) == RegexSyntaxOptionType();
}

boost::regex::flag_type EngineFlags(RegexSyntaxOptionType options) {
    struct Mapping {
        RegexSyntaxOptionType given;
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
        flags |= boost::regex::no_mod_s;
        if ((options & rc::multiline) != rc::multiline) {
            flags |= boost::regex::no_mod_m;
        }
    }
    return flags;
}

// The standard engine must take the pattern too, so nothing it refused is
// taken now. Throws std::regex_error.
void CheckWithStandardEngine(const std::string& pattern, RegexSyntaxOptionType options) {
    std::regex(pattern, options);
}

}  // namespace

RegexMatcher::RegexMatcher(const std::string& pattern) : RegexMatcher(pattern, std::regex::ECMAScript) {}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options)
    : m_matchAnything(pattern.empty()), m_pattern(pattern) {
    CheckWithStandardEngine(pattern, options);
    std::string translated = pattern;
    if (IsEcmaScript(options) && !Translate(pattern, translated).empty()) {
        throw std::regex_error(rc::error_badrepeat);
    }
    try {
        m_regex.reset(new Compiled{boost::regex(translated, EngineFlags(options))});
    } catch (const boost::regex_error&) {
        throw std::regex_error(rc::error_complexity);
    }
}

RegexMatcher::~RegexMatcher() = default;

std::shared_ptr<RegexMatcher> RegexMatcher::TryCreate(const std::string& pattern, std::string& error) {
    std::string translated;
    const std::string refusal = Translate(pattern, translated);
    if (!refusal.empty()) {
        error = refusal;
        return nullptr;
    }
    try {
        return std::make_shared<RegexMatcher>(pattern);
    } catch (const std::runtime_error& e) {
        error = e.what();
        return nullptr;
    }
}

bool RegexMatcher::Match(const std::string& text, bool* limitHit) const {
    if (m_matchAnything) {
        return true;
    }
    try {
        return boost::regex_match(text, m_regex->regex);
    } catch (const std::runtime_error&) {
        // Too complex, or out of the engine's memory: no match.
        if (limitHit != nullptr) {
            *limitHit = true;
        }
        return false;
    }
}

std::string RegexMatcher::ToString() const {
    return m_pattern;
}

}  // namespace zub
