#include "ZubUtils/text/RegexMatcher.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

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
// Escapes the standard engine reads as the character itself and the Perl
// syntax as a word or text boundary.
const char kLiteralEscapes[] = "<>`'";

bool IsQuantifierStart(const std::string& pattern, size_t at) {
    const char c = pattern[at];
    return c == '*' || c == '+' || c == '?' ||
           (c == '{' && at + 1 < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[at + 1])));
}

// Counts the decimal digits from at on.
size_t DigitsAt(const std::string& pattern, size_t at) {
    size_t end = at;
    while (end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end]))) {
        ++end;
    }
    return end - at;
}

std::string TooManyDigits(const std::string& pattern, size_t at) {
    return "the number " + pattern.substr(at, DigitsAt(pattern, at)) + " has more than " +
           std::to_string(RegexMatcher::MAX_NUMBER_DIGITS) + " digits";
}

std::string TooLong() {
    return "a pattern of more than " + std::to_string(RegexMatcher::MAX_PATTERN_LENGTH) +
           " characters is not supported";
}

std::string TooDeep() {
    return "groups nested more than " + std::to_string(RegexMatcher::MAX_GROUP_DEPTH) +
           " deep are not supported";
}

// The bounds alone, for the grammars other than ECMAScript. Every
// parenthesis counts as a group and every digit run after a brace, a comma
// or a backslash as a number, which may refuse more than needed.
std::string CheckBounds(const std::string& pattern) {
    if (pattern.size() > RegexMatcher::MAX_PATTERN_LENGTH) {
        return TooLong();
    }
    size_t depth = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '(' && ++depth > RegexMatcher::MAX_GROUP_DEPTH) {
            return TooDeep();
        }
        if (c == ')' && depth > 0) {
            --depth;
        }
        if ((c == '{' || c == '\\' || c == ',') &&
            DigitsAt(pattern, i + 1) > RegexMatcher::MAX_NUMBER_DIGITS) {
            return TooManyDigits(pattern, i + 1);
        }
    }
    return std::string();
}

// Walks an ECMAScript pattern once: the text of a refusal (empty when it is
// taken), and the pattern for the engine. "." outside a bracket expression
// is spelled out as the standard engine reads it, and so are the escapes the
// engine reads otherwise. The length, the group nesting and the numbers are
// bounded here, before any engine sees the pattern: both compilers recurse
// per group and per term, and a long number overflows the standard one.
std::string Translate(const std::string& pattern, std::string& translated) {
    translated.clear();
    if (pattern.size() > RegexMatcher::MAX_PATTERN_LENGTH) {
        return TooLong();
    }
    translated.reserve(pattern.size());
    bool inBracket = false;
    bool afterQuantifier = false;
    // The open groups, each with whether it holds a "^".
    std::vector<bool> groups;
    // Of the bracket expression being read.
    std::string negatedClasses;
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
            if (DigitsAt(pattern, i + 1) > RegexMatcher::MAX_NUMBER_DIGITS) {
                return TooManyDigits(pattern, i + 1);
            }
            if (inBracket && (escaped == 'D' || escaped == 'S' || escaped == 'W')) {
                // The engine would take only what is in none of them.
                if (negatedClasses.find(escaped) == std::string::npos) {
                    negatedClasses += escaped;
                }
                if (negatedClasses.size() > 1) {
                    return "a bracket expression with more than one of \\D, \\S and \\W is not supported";
                }
            }
            if (std::strchr(kLiteralEscapes, escaped) != nullptr && escaped != '\0') {
                // The character itself, as the standard engine reads it.
                translated += escaped;
            } else if (escaped >= '1' && escaped <= '9' && !inBracket) {
                // A back-reference of all the digits, as the standard engine
                // reads it (the Perl syntax may read fewer).
                const size_t digits = DigitsAt(pattern, i + 1);
                translated += "\\g{" + pattern.substr(i + 1, digits) + "}";
                i += digits;
                continue;
            } else if (escaped == '0') {
                // The null character; digits after it are digits of their own.
                translated += "\\x00";
            } else if (escaped == 'B' && !inBracket) {
                // Also at either end of the text, where the neighbour outside
                // counts as no word character.
                translated += "(?:\\B|\\`(?!\\w)|\\'(?<!\\w))";
            } else {
                translated.append(pattern, i, 2);
            }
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
            negatedClasses.clear();
            continue;
        }
        if (c == '(') {
            if (i + 2 < pattern.size() && pattern[i + 1] == '?' && pattern[i + 2] != ':' &&
                pattern[i + 2] != '=' && pattern[i + 2] != '!') {
                return "\"(?" + std::string(1, pattern[i + 2]) +
                       "\": look-behind, named groups and inline modifiers are not supported";
            }
            if (groups.size() == RegexMatcher::MAX_GROUP_DEPTH) {
                return TooDeep();
            }
            groups.push_back(false);
        }
        if (c == '^' && !groups.empty()) {
            groups.back() = true;
        }
        if (c == ')' && !groups.empty()) {
            const bool anchored = groups.back();
            groups.pop_back();
            // The engine would not let an earlier repetition match nothing
            // so that a later one can start at the anchor.
            if (anchored && i + 1 < pattern.size() && pattern[i + 1] == '{' &&
                IsQuantifierStart(pattern, i + 1)) {
                return "a \"^\" in a group repeated by a count is not supported";
            }
            if (anchored && !groups.empty()) {
                groups.back() = true;
            }
        }
        if (c == '.') {
            translated += "[^\\n\\r]";
            continue;
        }
        if (quantifier) {
            size_t end = i;
            if (c == '{') {
                for (size_t at = i + 1; at < pattern.size() && pattern[at] != '}';) {
                    const size_t digits = DigitsAt(pattern, at);
                    if (digits > RegexMatcher::MAX_NUMBER_DIGITS) {
                        return TooManyDigits(pattern, at);
                    }
                    at += digits > 0 ? digits : 1;
                }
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
    std::string translated = pattern;
    const std::string refusal = IsEcmaScript(options) ? Translate(pattern, translated) : CheckBounds(pattern);
    if (!refusal.empty()) {
        throw std::regex_error(rc::error_complexity);
    }
    CheckWithStandardEngine(pattern, options);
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
    if (m_overLimit.load(std::memory_order_relaxed)) {
        // Once past the limit, the same work would be spent on every text.
        if (limitHit != nullptr) {
            *limitHit = true;
        }
        return false;
    }
    m_engineRuns.fetch_add(1, std::memory_order_relaxed);
    try {
        return boost::regex_match(text, m_regex->regex);
    } catch (const std::runtime_error&) {
        // Too complex, or out of the engine's memory: no match.
        m_overLimit.store(true, std::memory_order_relaxed);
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
