#include "ZubUtils/text/RegexMatcher.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <boost/regex.hpp>
#include <re2/re2.h>

namespace zub {

// One of the two.
struct RegexMatcher::Compiled {
    std::unique_ptr<re2::RE2> linear;
    std::unique_ptr<boost::regex> backtracking;
};

bool RegexCompileBudget::Take(size_t units) {
    if (units > m_remaining) {
        return false;
    }
    m_remaining -= units;
    return true;
}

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

std::string Hex(char c) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char byte = static_cast<unsigned char>(c);
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
}

// A character as both engines read it literally.
std::string Literal(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7F ? Hex(c) : std::string(1, c);
}

// Escapes both engines read as the standard engine does.
bool IsKept(char escaped) {
    return escaped != '\0' && std::strchr("dDwWfnrtx", escaped) != nullptr;
}

// The standard engine's "\s" (the C locale's spaces, vertical tab included),
// as bracket content.
const char kSpaces[] = "\\x09-\\x0d\\x20";
const char kNonSpaces[] = "\\x00-\\x08\\x0e-\\x1f\\x21-\\xff";

// The bounds alone, for the grammars other than ECMAScript, which the
// backtracking engine matches. Every parenthesis counts as a group, every
// digit run after a brace, a comma or a backslash as a number, and the
// numbers after braces multiply as counts: this may refuse more than needed.
std::string CheckBounds(const std::string& pattern) {
    if (pattern.size() > RegexMatcher::MAX_BACKTRACKING_LENGTH) {
        return "a pattern of more than " + std::to_string(RegexMatcher::MAX_BACKTRACKING_LENGTH) +
               " characters is not supported in this grammar";
    }
    size_t depth = 0;
    size_t product = 1;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '(' && ++depth > RegexMatcher::MAX_GROUP_DEPTH) {
            return TooDeep();
        }
        if (c == ')' && depth > 0) {
            --depth;
        }
        const size_t digits = DigitsAt(pattern, i + 1);
        if ((c == '{' || c == '\\' || c == ',') && digits > RegexMatcher::MAX_NUMBER_DIGITS) {
            return TooManyDigits(pattern, i + 1);
        }
        if (c == '{' && digits > 0) {
            product *= std::max<size_t>(std::stoul(pattern.substr(i + 1, digits)), 1);
            if (product > RegexMatcher::MAX_REPEAT) {
                return "counts multiplying to more than " + std::to_string(RegexMatcher::MAX_REPEAT) +
                       " are not supported in this grammar";
            }
        }
    }
    return std::string();
}

// What the walk of an ECMAScript pattern gives.
struct Walked {
    // The pattern for the linear engine and for the backtracking one.
    std::string linear;
    std::string backtracking;
    bool needsBacktracking = false;
    // See RegexMatcher::MAX_EXPANSION.
    size_t expansion = 0;
    // Bracket expressions and class escapes written.
    size_t classes = 0;
};

// Walks an ECMAScript pattern once: the text of a refusal (empty when it is
// taken), and the pattern for each engine. "." outside a bracket expression
// is spelled out as the standard engine reads it, and so are the escapes the
// engines read otherwise. The length, the group nesting, the numbers and
// what the counts expand to are bounded here, before any engine sees the
// pattern: the compilers recurse per group and per term, copy an atom once
// per repetition, and a long number overflows the standard one. Each step
// reads from m_at on, moves m_at past what it read and returns its refusal
// or nothing.
class PatternWalk {
public:
    PatternWalk(const std::string& pattern, Walked& out) : m_pattern(pattern), m_out(out) {}

    std::string Run() {
        if (m_pattern.size() > RegexMatcher::MAX_PATTERN_LENGTH) {
            return TooLong();
        }
        m_out.linear.reserve(m_pattern.size());
        m_out.backtracking.reserve(m_pattern.size());
        m_groups.emplace_back();
        while (m_at < m_pattern.size()) {
            const char c = m_pattern[m_at];
            const bool quantifier = !m_inBracket && IsQuantifierStart(m_pattern, m_at);
            if (quantifier && m_afterQuantifier) {
                return "a quantifier right after a quantifier (\"" + m_pattern.substr(m_at - 1, 2) +
                       "\") is not supported";
            }
            m_afterQuantifier = false;
            std::string refusal;
            if (c == '\\' && m_at + 1 < m_pattern.size()) {
                refusal = Escape();
            } else if (m_inBracket) {
                refusal = InsideBracket();
            } else if (c == '[') {
                refusal = BracketStart();
            } else if (c == '(' || c == ')') {
                refusal = Group();
            } else if (quantifier) {
                refusal = Quantifier();
            } else {
                Plain();
            }
            if (!refusal.empty()) {
                return refusal;
            }
        }
        m_out.expansion = m_groups.front().expansion;
        if (m_out.expansion > RegexMatcher::MAX_EXPANSION) {
            return "a pattern whose counts expand it to more than " +
                   std::to_string(RegexMatcher::MAX_EXPANSION) + " characters is not supported";
        }
        return std::string();
    }

private:
    // One open group (the first stands for the whole pattern).
    struct Frame {
        size_t expansion = 0;
        // The largest product of counts inside.
        size_t product = 1;
        // Of the last atom, which a quantifier repeats.
        size_t lastExpansion = 0;
        size_t lastProduct = 1;
        // Whether it holds a "^".
        bool anchored = false;
    };

    void Emit(const std::string& both) {
        m_out.linear += both;
        m_out.backtracking += both;
    }

    void Atom(size_t expansion, size_t product = 1) {
        Frame& frame = m_groups.back();
        frame.expansion += expansion;
        frame.lastExpansion = expansion;
        frame.lastProduct = product;
        frame.product = std::max(frame.product, product);
    }

    std::string Escape() {
        const char escaped = m_pattern[m_at + 1];
        if (std::strchr(kPerlOnlyEscapes, escaped) != nullptr && escaped != '\0') {
            return std::string("the escape \\") + escaped + " is not supported";
        }
        const size_t digits = DigitsAt(m_pattern, m_at + 1);
        if (digits > RegexMatcher::MAX_NUMBER_DIGITS) {
            return TooManyDigits(m_pattern, m_at + 1);
        }
        m_at += 2;
        if (m_inBracket) {
            return EscapeInBracket(escaped);
        }
        if (escaped >= '1' && escaped <= '9') {
            // A back-reference of all the digits, as the standard engine
            // reads it (the Perl syntax may read fewer).
            m_out.needsBacktracking = true;
            m_out.backtracking += "\\g{" + m_pattern.substr(m_at - 1, digits) + "}";
            m_at += digits - 1;
            Atom(1);
            return std::string();
        }
        switch (escaped) {
        case '0':
            // The null character; digits after it are digits of their own.
            Emit("\\x00");
            Atom(1);
            break;
        case 'B':
            // Also at either end of the text, where the neighbour outside
            // counts as no word character; the linear engine reads it so.
            m_out.linear += "\\B";
            m_out.backtracking += "(?:\\B|\\`(?!\\w)|\\'(?<!\\w))";
            Atom(0);
            break;
        case 'b':
            Emit("\\b");
            Atom(0);
            break;
        case 's':
        case 'S':
            Emit(std::string(escaped == 's' ? "[" : "[^") + kSpaces + "]");
            ClassAtom();
            break;
        default:
            if (IsKept(escaped)) {
                Emit(std::string("\\") + escaped);
            } else {
                Emit(Hex(escaped));  // any other character is itself
            }
            if (std::strchr("dDwW", escaped) != nullptr) {
                ClassAtom();
            } else {
                Atom(1);
            }
        }
        return std::string();
    }

    std::string EscapeInBracket(char escaped) {
        if (escaped == 'D' || escaped == 'S' || escaped == 'W') {
            // The standard engine would take only what is in none of them.
            if (m_negatedClasses.find(escaped) == std::string::npos) {
                m_negatedClasses += escaped;
            }
            if (m_negatedClasses.size() > 1) {
                return "a bracket expression with more than one of \\D, \\S and \\W is not supported";
            }
        }
        switch (escaped) {
        case 'b':
            Emit("\\x08");  // backspace
            break;
        case 's':
            Emit(kSpaces);
            break;
        case 'S':
            Emit(kNonSpaces);
            break;
        case '0':
            Emit("\\x00");
            break;
        default:
            // Digits are left for the engines to read.
            if (IsKept(escaped) || std::isdigit(static_cast<unsigned char>(escaped))) {
                Emit(std::string("\\") + escaped);
            } else {
                Emit(Hex(escaped));
            }
        }
        return std::string();
    }

    std::string InsideBracket() {
        const char c = m_pattern[m_at];
        if (c == '[' && m_at + 1 < m_pattern.size() &&
            (m_pattern[m_at + 1] == ':' || m_pattern[m_at + 1] == '.' || m_pattern[m_at + 1] == '=')) {
            return BracketName();
        }
        ++m_at;
        if (c != ']') {
            Emit(Literal(c));
            return std::string();
        }
        Emit("]");
        m_inBracket = false;
        ClassAtom(m_at - m_bracketStart);
        return std::string();
    }

    // A class name, collating element or equivalence class.
    std::string BracketName() {
        const char kind = m_pattern[m_at + 1];
        const size_t end = m_pattern.find(std::string(1, kind) + "]", m_at + 2);
        if (end == std::string::npos) {
            // The standard engine refuses it.
            Emit(m_pattern.substr(m_at));
            m_at = m_pattern.size();
            return std::string();
        }
        std::string name = m_pattern.substr(m_at + 2, end - m_at - 2);
        m_at = end + 2;
        if (kind != ':') {
            // In the C locale a character's own collating element and
            // equivalence class are the character.
            if (name.size() != 1) {
                return "the collating element or equivalence class \"" + name + "\" is not supported";
            }
            Emit(Hex(name[0]));
            return std::string();
        }
        for (char& letter : name) {
            letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        }
        if (name == "d" || name == "w") {
            Emit("\\" + name);
        } else if (name == "s") {
            Emit(kSpaces);
        } else {
            Emit("[:" + name + ":]");
        }
        return std::string();
    }

    std::string BracketStart() {
        size_t first = m_at + 1;
        if (first < m_pattern.size() && m_pattern[first] == '^') {
            ++first;
        }
        if (first < m_pattern.size() && m_pattern[first] == ']') {
            return "a \"]\" first in a bracket expression is not supported";
        }
        Emit(m_pattern.substr(m_at, first - m_at));
        m_bracketStart = m_at;
        m_at = first;
        m_inBracket = true;
        m_negatedClasses.clear();
        return std::string();
    }

    std::string Group() {
        if (m_pattern[m_at] == '(') {
            size_t length = 1;
            if (m_at + 1 < m_pattern.size() && m_pattern[m_at + 1] == '?') {
                if (m_at + 2 == m_pattern.size()) {
                    return "an unfinished \"(?\" is not supported";
                }
                const char kind = m_pattern[m_at + 2];
                if (kind != ':' && kind != '=' && kind != '!') {
                    return "\"(?" + std::string(1, kind) +
                           "\": look-behind, named groups and inline modifiers are not supported";
                }
                m_out.needsBacktracking = m_out.needsBacktracking || kind != ':';
                length = 3;
            }
            if (m_groups.size() > RegexMatcher::MAX_GROUP_DEPTH) {
                return TooDeep();
            }
            Emit(m_pattern.substr(m_at, length));
            m_at += length;
            m_groups.emplace_back();
            return std::string();
        }
        ++m_at;
        Emit(")");
        if (m_groups.size() == 1) {
            return std::string();  // the standard engine refuses it
        }
        const Frame group = m_groups.back();
        m_groups.pop_back();
        // The backtracking engine would not let an earlier repetition match
        // nothing so that a later one can start at the anchor.
        if (group.anchored && m_at < m_pattern.size() && m_pattern[m_at] == '{' &&
            IsQuantifierStart(m_pattern, m_at)) {
            return "a \"^\" in a group repeated by a count is not supported";
        }
        m_groups.back().anchored = m_groups.back().anchored || group.anchored;
        Atom(group.expansion, group.product);
        return std::string();
    }

    std::string Quantifier() {
        const size_t start = m_at;
        size_t end = m_at;
        // How many copies the compilers make, and what the count adds to the
        // product of the counts repeating an atom.
        size_t copies = m_pattern[m_at] == '+' ? 2 : 1;
        size_t factor = 1;
        std::string spelled;
        if (m_pattern[m_at] == '{') {
            end = m_pattern.find('}', m_at);
            if (end == std::string::npos) {
                end = m_pattern.size() - 1;
            }
            size_t numbers[2] = {0, 0};
            size_t given = 0;
            for (size_t at = m_at + 1; at < end;) {
                const size_t digits = DigitsAt(m_pattern, at);
                if (digits > RegexMatcher::MAX_NUMBER_DIGITS) {
                    return TooManyDigits(m_pattern, at);
                }
                if (digits > 0 && given < 2) {
                    numbers[given++] = std::stoul(m_pattern.substr(at, digits));
                    if (numbers[given - 1] > RegexMatcher::MAX_REPEAT) {
                        return "a count above " + std::to_string(RegexMatcher::MAX_REPEAT) + " (\"" +
                               m_pattern.substr(m_at, end - m_at + 1) + "\") is not supported";
                    }
                }
                at += digits > 0 ? digits : 1;
            }
            const bool range = m_pattern.find(',', m_at) < end;
            factor = range && given == 2 ? numbers[1] : numbers[0];
            copies = range && given < 2 ? numbers[0] + 1 : factor;
            if (given > 0 && end < m_pattern.size() && m_pattern[end] == '}') {
                // Without leading zeros, which the linear engine reads as
                // text; a malformed count is left for the standard engine to
                // refuse.
                spelled = "{" + std::to_string(numbers[0]) + (range ? "," : "") +
                          (given == 2 ? std::to_string(numbers[1]) : "") + "}";
            }
        }
        if (end + 1 < m_pattern.size() && m_pattern[end + 1] == '?') {
            ++end;  // lazy
            spelled += '?';
        }
        Emit(spelled.empty() || spelled == "?" ? m_pattern.substr(start, end - start + 1) : spelled);
        m_at = end + 1;
        m_afterQuantifier = true;
        Frame& frame = m_groups.back();
        frame.expansion += frame.lastExpansion * (std::max<size_t>(copies, 1) - 1);
        frame.lastExpansion *= std::max<size_t>(copies, 1);
        frame.lastProduct *= std::max<size_t>(factor, 1);
        if (frame.lastProduct > RegexMatcher::MAX_REPEAT) {
            return "counts repeating one atom " + std::to_string(frame.lastProduct) +
                   " times (more than " + std::to_string(RegexMatcher::MAX_REPEAT) + ") are not supported";
        }
        frame.product = std::max(frame.product, frame.lastProduct);
        return std::string();
    }

    void Plain() {
        const char c = m_pattern[m_at++];
        switch (c) {
        case '.':
            Emit("[^\\n\\r]");
            Atom(4);
            break;
        case '^':
            m_groups.back().anchored = true;
            Emit("^");
            Atom(0);
            break;
        case '$':
            Emit("$");
            Atom(0);
            break;
        case '|':
            Emit("|");
            m_groups.back().lastExpansion = 0;
            m_groups.back().lastProduct = 1;
            break;
        default:
            Emit(Literal(c));
            Atom(1);
        }
    }

    // A bracket expression or a class escape: the standard engine builds a
    // table for each.
    void ClassAtom(size_t expansion = 4) {
        ++m_out.classes;
        Atom(expansion);
    }

    const std::string& m_pattern;
    Walked& m_out;
    size_t m_at = 0;
    bool m_inBracket = false;
    bool m_afterQuantifier = false;
    // Of the bracket expression being read.
    size_t m_bracketStart = 0;
    std::string m_negatedClasses;
    std::vector<Frame> m_groups;
};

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
// taken now: its text, or nothing, and its error code in code.
std::string CheckWithStandardEngine(const std::string& pattern, RegexSyntaxOptionType options,
                                    rc::error_type& code) {
    try {
        std::regex(pattern, options);
    } catch (const std::regex_error& e) {
        code = e.code();
        return e.what();
    }
    return std::string();
}

std::unique_ptr<re2::RE2> CompileLinear(const std::string& pattern, size_t cost, std::string& error) {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    options.set_never_capture(true);
    options.set_max_mem(static_cast<int64_t>(cost * RegexMatcher::MEMORY_PER_UNIT));
    auto compiled = std::make_unique<re2::RE2>(pattern, options);
    if (!compiled->ok()) {
        error = "the pattern engine refuses it: " + compiled->error();
        return nullptr;
    }
    return compiled;
}

}  // namespace

RegexMatcher::RegexMatcher(const std::string& pattern) : RegexMatcher(pattern, std::regex::ECMAScript) {}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options)
    : m_matchAnything(pattern.empty()) {
    std::string error;
    RegexMatcher built(pattern, options, error, nullptr);
    if (!error.empty()) {
        // The standard engine's own error when it refused the pattern.
        throw std::regex_error(built.m_standardError);
    }
    m_regex = std::move(built.m_regex);
    m_pattern = pattern;
    m_compileCost = built.m_compileCost;
}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options, std::string& error,
                           RegexCompileBudget* budget)
    : m_matchAnything(pattern.empty()), m_pattern(pattern) {
    if (pattern.empty()) {
        return;
    }
    const bool plain = options == std::regex::ECMAScript;
    Walked walked;
    if (IsEcmaScript(options)) {
        error = PatternWalk(pattern, walked).Run();
    } else {
        walked.backtracking = pattern;
        walked.expansion = pattern.size();
        error = CheckBounds(pattern);
    }
    if (!error.empty()) {
        return;
    }
    const bool linear = plain && !walked.needsBacktracking;
    if (!linear && walked.backtracking.size() > MAX_BACKTRACKING_LENGTH) {
        error = "a pattern with back-references or look-ahead of more than " +
                std::to_string(MAX_BACKTRACKING_LENGTH) + " characters (\".\" and \"\\B\" spelled out) is not supported";
        return;
    }
    m_compileCost = walked.expansion + walked.classes * CLASS_COST + MATCHER_COST;
    if (m_compileCost > MAX_COMPILE_COST) {
        error = "a pattern of compile cost " + std::to_string(m_compileCost) + " (more than " +
                std::to_string(MAX_COMPILE_COST) + "; each bracket expression or class counts " +
                std::to_string(CLASS_COST) + ") is not supported";
        return;
    }
    if (budget != nullptr && !budget->Take(m_compileCost)) {
        error = "the compile budget of this configuration is spent (" + std::to_string(budget->GetRemaining()) +
                " left, the pattern costs " + std::to_string(m_compileCost) + ")";
        return;
    }
    error = CheckWithStandardEngine(pattern, options, m_standardError);
    if (!error.empty()) {
        return;
    }
    auto compiled = std::make_unique<Compiled>();
    if (linear) {
        compiled->linear = CompileLinear(walked.linear, m_compileCost, error);
    } else {
        try {
            compiled->backtracking = std::make_unique<boost::regex>(walked.backtracking, EngineFlags(options));
        } catch (const boost::regex_error& e) {
            error = e.what();
        }
    }
    if (error.empty()) {
        m_regex = std::move(compiled);
    }
}

RegexMatcher::~RegexMatcher() = default;

std::shared_ptr<RegexMatcher> RegexMatcher::TryCreate(const std::string& pattern, std::string& error,
                                                      RegexCompileBudget* budget) {
    std::string refusal;
    std::shared_ptr<RegexMatcher> matcher(new RegexMatcher(pattern, std::regex::ECMAScript, refusal, budget));
    if (!refusal.empty()) {
        error = refusal;
        return nullptr;
    }
    return matcher;
}

bool RegexMatcher::IsLinear() const {
    return !m_regex || m_regex->linear;
}

bool RegexMatcher::Match(const std::string& text, bool* limitHit) const {
    if (m_matchAnything) {
        return true;
    }
    if (m_regex->linear) {
        m_engineRuns.fetch_add(1, std::memory_order_relaxed);
        return re2::RE2::FullMatch(text, *m_regex->linear);
    }
    size_t givenUp = m_givenUpLength.load(std::memory_order_relaxed);
    if (text.size() >= givenUp) {
        // A text as long would pass the limit too: the limit grows with the
        // text's length.
        if (limitHit != nullptr) {
            *limitHit = true;
        }
        return false;
    }
    m_engineRuns.fetch_add(1, std::memory_order_relaxed);
    try {
        return boost::regex_match(text, *m_regex->backtracking);
    } catch (const std::runtime_error&) {
        // Too complex, or out of the engine's memory: no match.
        while (text.size() < givenUp &&
               !m_givenUpLength.compare_exchange_weak(givenUp, text.size(), std::memory_order_relaxed)) {
        }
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
