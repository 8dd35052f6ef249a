#include "ZubUtils/text/RegexMatcher.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <boost/regex.hpp>
#include <re2/re2.h>

#include "ZubUtils/text/PositionAutomaton.h"

namespace zub {

// One of the three.
struct RegexMatcher::Compiled {
    std::unique_ptr<re2::RE2> linear;
    // The linear pattern is spelled backwards and matches the text read
    // backwards.
    bool backwards = false;
    std::unique_ptr<const PositionAutomaton> positions;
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

// Outside a bracket expression "{" always starts a count.
bool IsQuantifierStart(const std::string& pattern, size_t at) {
    const char c = pattern[at];
    return c == '*' || c == '+' || c == '?' || c == '{';
}

// The known names of "[[:name:]]", in lower case.
bool IsClassName(const std::string& name) {
    static const char* const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                                        "punct", "space", "upper", "xdigit", "d", "w", "s"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool IsHexDigit(const std::string& pattern, size_t at) {
    return at < pattern.size() && std::isxdigit(static_cast<unsigned char>(pattern[at]));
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

// Saturating arithmetic on lengths and widths; UNBOUNDED stays so.
constexpr size_t UNBOUNDED = SIZE_MAX;

size_t Add(size_t a, size_t b) {
    return a > UNBOUNDED - b ? UNBOUNDED : a + b;
}

size_t Multiply(size_t a, size_t b) {
    return a != 0 && b > UNBOUNDED / a ? UNBOUNDED : a * b;
}

// One spelling of a character spelled for the linear engine: "\\x41",
// "\\n" and "A" are one.
std::string Character(const std::string& spelled) {
    if (spelled.size() == 4 && spelled.compare(0, 2, "\\x") == 0) {
        return Literal(static_cast<char>(std::stoi(spelled.substr(2), nullptr, 16)));
    }
    if (spelled.size() == 2 && spelled[0] == '\\') {
        const char* const escapes = "f\fn\nr\rt\t";
        const char* const found = std::strchr(escapes, spelled[1]);
        if (found != nullptr && (found - escapes) % 2 == 0) {
            return Literal(found[1]);
        }
    }
    return spelled;
}

// Byte ranges of a class escape of the linear engine.
size_t EscapeWeight(char escaped) {
    switch (escaped) {
    case 'D':
        return 2;
    case 'w':
        return 4;
    case 'W':
        return 5;
    default:
        return 1;
    }
}

// The states of the linear engine's automaton an atom, spelled for it,
// takes: one per byte range.
size_t LiveWeight(const std::string& atom) {
    if (atom.size() == 2 && atom[0] == '\\') {
        return EscapeWeight(atom[1]);
    }
    if (atom.empty() || atom[0] != '[') {
        return 1;
    }
    size_t at = 1;
    size_t weight = 0;
    if (at < atom.size() && atom[at] == '^') {
        ++weight;  // the ranges between
        ++at;
    }
    bool range = false;
    while (at + 1 < atom.size()) {
        size_t length = 1;
        size_t element = 1;
        if (atom[at] == '\\') {
            length = atom[at + 1] == 'x' ? 4 : 2;
            element = length == 2 ? EscapeWeight(atom[at + 1]) : 1;
        } else if (atom.compare(at, 2, "[:") == 0) {
            const size_t end = atom.find(":]", at);
            length = end == std::string::npos ? atom.size() - at : end + 2 - at;
            element = 3;
        } else if (atom[at] == '-' && weight > 0 && at + 2 < atom.size()) {
            range = true;
            element = 0;
        }
        weight += range && element > 0 ? 0 : element;
        range = range && element == 0;
        at += length;
    }
    return std::max<size_t>(weight, 1);
}

// The pattern's structure as the linear engine's automaton sees it: how
// many of its positions may be live at once when a text is read forwards,
// and when it is read backwards, and the pattern spelled backwards. A run of
// atoms that starts at one known offset keeps one position live; an atom
// that may start at s + 1 offsets, s + 1 of its positions; after a loop,
// all of them, but a run of characters no more than its prefixes that end
// in one another. The engine's slowest path does work in proportion to the
// live positions for each character, and so does the growth of its state
// cache.
class PatternShape {
public:
    struct Widths {
        size_t forward = 0;
        size_t backward = 0;
        std::string reversed;
    };

    PatternShape() { m_levels.emplace_back(); }

    // A character, a class or an anchor (length 0): its live weight (see
    // LiveWeight), its spelling for the linear engine, and how that engine
    // reads it backwards. A character is literal.
    void Atom(size_t weight, size_t length, std::string spelled, std::string reversed, bool literal) {
        Item item{length, length, {{weight, weight}, {weight, weight}}, std::move(reversed), std::string()};
        if (literal) {
            item.literal = std::move(spelled);
        }
        m_levels.back().branch.push_back(std::move(item));
    }

    void Open() { m_levels.emplace_back(); }

    void Alternative() {
        Level& level = m_levels.back();
        level.alternatives.push_back(Sequence(level.branch));
        level.branch.clear();
    }

    // The group opened last becomes the last item of the one around it.
    void Close() {
        if (m_levels.size() < 2) {
            return;
        }
        Item group = Group();
        m_levels.pop_back();
        group.reversed = "(?:" + group.reversed + ")";
        m_levels.back().branch.push_back(std::move(group));
    }

    // Repeats the last item from min to max (UNBOUNDED) times; quantifier as
    // the linear engine reads it.
    void Repeat(size_t min, size_t max, const std::string& quantifier) {
        std::vector<Item>& branch = m_levels.back().branch;
        if (branch.empty()) {
            return;  // the standard engine refuses it
        }
        Item& item = branch.back();
        const Item once = item;
        // The copies the compilers make: a loop is one more.
        const size_t copies = std::max<size_t>(max == UNBOUNDED ? Add(min, 1) : max, 1);
        item.minLength = Multiply(once.minLength, min);
        item.maxLength = max == UNBOUNDED && once.maxLength > 0 ? UNBOUNDED : Multiply(once.maxLength, max);
        for (size_t way = 0; way < 2; ++way) {
            item.ways[way] = {Repeated(once, way, min, max), Multiply(once.ways[way].any, copies)};
        }
        item.reversed += quantifier;
        item.literal.clear();
    }

    // The longest text the last item may match (UNBOUNDED for a loop); 0
    // when there is none.
    size_t LastMaxLength() const {
        const std::vector<Item>& branch = m_levels.back().branch;
        return branch.empty() ? 0 : branch.back().maxLength;
    }

    Widths Finish() {
        while (m_levels.size() > 1) {
            Close();  // the standard engine refuses it
        }
        const Item whole = Group();
        return {whole.ways[0].once, whole.ways[1].once, whole.reversed};
    }

private:
    // Live positions of an item read one way: when it starts at one offset,
    // and at most, whatever the offsets it starts at.
    struct Way {
        size_t once;
        size_t any;
    };

    struct Item {
        size_t minLength;
        size_t maxLength;
        Way ways[2];  // forwards, backwards
        std::string reversed;
        // A character's spelling.
        std::string literal;
    };

    struct Level {
        std::vector<Item> alternatives;
        std::vector<Item> branch;
    };

    static size_t Variation(const Item& item) {
        return item.maxLength == UNBOUNDED ? UNBOUNDED : item.maxLength - item.minLength;
    }

    // What an item read one way adds when it may start at spread + 1
    // offsets.
    static size_t Spread(const Item& item, size_t way, size_t spread) {
        return std::min(item.ways[way].any, Multiply(Add(spread, 1), item.ways[way].once));
    }

    // Items one after the other, read from first to last.
    template <typename Iterator>
    static size_t Live(Iterator first, Iterator last, size_t way) {
        size_t spread = 0;
        size_t single = 0;
        size_t spreadOut = 0;
        for (; first != last; ++first) {
            if (spread == 0) {
                single = std::max(single, first->ways[way].once);
            } else {
                spreadOut = Add(spreadOut, Spread(*first, way, spread));
            }
            spread = Add(spread, Variation(*first));
        }
        return Add(single, spreadOut);
    }

    // Positions of a run of characters live at once however it is entered:
    // one at its start, and for the deepest, each prefix that ends it.
    template <typename Iterator>
    static size_t RunLive(Iterator first, Iterator last) {
        const std::vector<std::string> run(first, last);
        std::vector<size_t> border(run.size() + 1, 0);  // longest proper prefix ending the prefix of i
        std::vector<size_t> chain(run.size() + 1, 0);   // prefixes ending the prefix of i, itself included
        size_t most = 0;
        for (size_t i = 1; i <= run.size(); ++i) {
            size_t k = border[i - 1];
            while (i > 1 && k > 0 && run[k] != run[i - 1]) {
                k = border[k];
            }
            border[i] = i > 1 && run[k] == run[i - 1] ? k + 1 : 0;
            chain[i] = 1 + chain[border[i]];
            if (i < run.size()) {
                most = std::max(most, chain[i]);
            }
        }
        return 1 + most;
    }

    // Runs of characters as one item.
    static std::vector<Item> JoinRuns(const std::vector<Item>& items) {
        std::vector<Item> out;
        for (size_t i = 0; i < items.size();) {
            size_t end = i;
            std::vector<std::string> run;
            while (end < items.size() && !items[end].literal.empty()) {
                run.push_back(items[end++].literal);
            }
            if (run.size() < 2) {
                out.push_back(items[i++]);
                continue;
            }
            Item joined{run.size(), run.size(), {{1, 0}, {1, 0}}, std::string(), std::string()};
            joined.ways[0].any = RunLive(run.begin(), run.end());
            joined.ways[1].any = RunLive(run.rbegin(), run.rend());
            for (size_t k = end; k > i; --k) {
                joined.reversed += items[k - 1].reversed;
            }
            out.push_back(std::move(joined));
            i = end;
        }
        return out;
    }

    static Item Sequence(const std::vector<Item>& given) {
        const std::vector<Item> items = JoinRuns(given);
        Item out{0, 0, {{0, 0}, {0, 0}}, std::string(), std::string()};
        for (auto item = items.rbegin(); item != items.rend(); ++item) {
            out.minLength = Add(out.minLength, item->minLength);
            out.maxLength = Add(out.maxLength, item->maxLength);
            for (size_t way = 0; way < 2; ++way) {
                out.ways[way].any = Add(out.ways[way].any, item->ways[way].any);
            }
            out.reversed += item->reversed;
        }
        out.ways[0].once = Live(items.begin(), items.end(), 0);
        out.ways[1].once = Live(items.rbegin(), items.rend(), 1);
        return out;
    }

    // The open level's alternatives: each may be live at once.
    Item Group() {
        Alternative();
        const std::vector<Item>& alternatives = m_levels.back().alternatives;
        Item out = alternatives.front();
        for (size_t i = 1; i < alternatives.size(); ++i) {
            const Item& next = alternatives[i];
            out.minLength = std::min(out.minLength, next.minLength);
            out.maxLength = std::max(out.maxLength, next.maxLength);
            for (size_t way = 0; way < 2; ++way) {
                out.ways[way] = {Add(out.ways[way].once, next.ways[way].once),
                                 Add(out.ways[way].any, next.ways[way].any)};
            }
            out.reversed += "|" + next.reversed;
        }
        return out;
    }

    // Copies of once read one way, one after the other, a loop after them
    // when max is UNBOUNDED. The copies past min are nested (each only
    // after the one before it), so a copy starts at no more offsets than
    // the copies before it allow.
    static size_t Repeated(const Item& once, size_t way, size_t min, size_t max) {
        const size_t copies = max == UNBOUNDED ? min : max;
        size_t live = copies == 0 ? 0 : once.ways[way].once;
        size_t spread = 0;
        for (size_t k = 1; k < copies; ++k) {
            spread = Add(spread, Variation(once));
            if (spread == 0) {
                continue;
            }
            const size_t added = Spread(once, way, spread);
            if (added == once.ways[way].any) {
                // Every later copy adds as much.
                live = Add(live, Multiply(added, copies - k));
                break;
            }
            live = Add(live, added);
        }
        if (max == UNBOUNDED) {
            live = Add(live, once.ways[way].any);
        }
        return live;
    }

    std::vector<Level> m_levels;
};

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
    // See PatternShape: the live positions read each way, and the pattern
    // for the linear engine spelled backwards.
    size_t forwardWidth = 0;
    size_t backwardWidth = 0;
    std::string reversed;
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
            if (!m_inBracket) {
                m_itemStart = m_out.linear.size();
            }
            const bool quantifier = !m_inBracket && IsQuantifierStart(m_pattern, m_at);
            if (quantifier && m_afterQuantifier) {
                return "a quantifier right after a quantifier (\"" + m_pattern.substr(m_at - 1, 2) +
                       "\") is not supported";
            }
            if (quantifier && !m_notRepeatable.empty()) {
                return "a quantifier after " + m_notRepeatable + " (\"" + m_pattern.substr(0, m_at + 1) +
                       "\") is not supported";
            }
            m_afterQuantifier = false;
            m_tokenStart = m_at;
            std::string refusal;
            if (c == '\\' && m_at + 1 == m_pattern.size()) {
                refusal = "a pattern ending in a backslash is not supported";
            } else if (c == '\\') {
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
                refusal = Plain();
            }
            if (!refusal.empty()) {
                return refusal;
            }
        }
        if (m_inBracket) {
            return "an unfinished bracket expression (\"" + m_pattern.substr(m_bracketStart) + "\")";
        }
        if (m_groups.size() > 1) {
            return "a \"(\" without its \")\"";
        }
        m_out.expansion = m_groups.front().expansion;
        PatternShape::Widths widths = m_shape.Finish();
        m_out.forwardWidth = widths.forward;
        m_out.backwardWidth = widths.backward;
        m_out.reversed = std::move(widths.reversed);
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
        // Whether it is a look-ahead or inside one.
        bool lookAhead = false;
        // Its number when it captures, else 0.
        size_t capture = 0;
        // Whether it is a look-ahead itself.
        bool assertion = false;
    };

    void Emit(const std::string& both) {
        m_out.linear += both;
        m_out.backtracking += both;
    }

    // A character, class or anchor; reversed, when given, is how the linear
    // engine reads it backwards (else as forwards).
    void Atom(size_t expansion, const char* reversed = nullptr, bool literal = false) {
        std::string spelled = m_out.linear.substr(m_itemStart);
        const size_t weight = expansion == 0 ? 0 : LiveWeight(spelled);
        std::string backwards = reversed != nullptr ? reversed : spelled;
        m_shape.Atom(weight, expansion == 0 ? 0 : 1, literal ? Character(spelled) : spelled, std::move(backwards),
                     literal);
        Count(expansion);
        // An assertion cannot be repeated.
        m_notRepeatable = expansion == 0 ? "\"" + m_pattern.substr(m_tokenStart, m_at - m_tokenStart) + "\"" : "";
    }

    void Count(size_t expansion, size_t product = 1) {
        Frame& frame = m_groups.back();
        frame.expansion += expansion;
        frame.lastExpansion = expansion;
        frame.lastProduct = product;
        frame.product = std::max(frame.product, product);
    }

    std::string Escape() {
        const char escaped = m_pattern[m_at + 1];
        if (escaped == 'x' && !(IsHexDigit(m_pattern, m_at + 2) && IsHexDigit(m_pattern, m_at + 3))) {
            return "\\x without two hexadecimal digits (\"" + m_pattern.substr(m_at, 4) + "\") is not supported";
        }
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
            // reads it (the Perl syntax may read fewer), to a group closed
            // before it.
            const std::string number = m_pattern.substr(m_at - 1, digits);
            const size_t group = std::stoul(number);
            if (group > m_captures) {
                return "a back-reference to group " + number + ", which does not exist before it, is not supported";
            }
            for (const Frame& frame : m_groups) {
                if (frame.capture == group) {
                    return "a back-reference to group " + number + " inside that group is not supported";
                }
            }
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
            Atom(1, nullptr, true);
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
                break;
            }
            if (escaped == 'x') {
                // Its digits belong to it.
                Emit(m_pattern.substr(m_at, 2));
                m_at += 2;
            }
            Atom(1, nullptr, true);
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
        if (std::isdigit(static_cast<unsigned char>(escaped)) && escaped != '0') {
            return "a back-reference in a bracket expression is not supported";
        }
        if (escaped == 'B') {
            return "\\B in a bracket expression is not supported";
        }
        const char* const characters = "b\bf\fn\nr\rt\t0";
        const char* const found = std::strchr(characters, escaped);
        int value = static_cast<unsigned char>(escaped);
        if (escaped == '0') {
            value = 0;
        } else if (found != nullptr && (found - characters) % 2 == 0) {
            value = static_cast<unsigned char>(found[1]);
        } else if (escaped == 'x') {
            value = std::stoi(m_pattern.substr(m_at, 2), nullptr, 16);
        } else if (std::strchr("dDwWsS", escaped) != nullptr) {
            value = CLASS;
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
        case 'x':
            Emit("\\x" + m_pattern.substr(m_at, 2));
            m_at += 2;
            break;
        default:
            if (IsKept(escaped)) {
                Emit(std::string("\\") + escaped);
            } else {
                Emit(Hex(escaped));
            }
        }
        return BracketElement(value);
    }

    // An element of the bracket expression being read: a byte, or CLASS;
    // a range's start may also be a collating element. The second end of a
    // range after the first one and its "-".
    static constexpr int CLASS = -1;
    static constexpr int NONE = -2;

    std::string BracketElement(int value, bool collating = false) {
        if (m_rangeFrom == NONE) {
            m_previous = value;
            return std::string();
        }
        const int from = m_rangeFrom;
        m_rangeFrom = NONE;
        m_previous = NONE;
        if (value == CLASS || collating) {
            return "a class as the end of a range in a bracket expression (\"" +
                   m_pattern.substr(m_bracketStart, m_at - m_bracketStart) + "\") is not supported";
        }
        if ((value < 0x80) != (from < 0x80)) {
            // The standard engine orders bytes as signed numbers, the linear
            // engine as unsigned ones.
            return "a range in a bracket expression from a byte below \\x80 to one above or back (\"" +
                   m_pattern.substr(m_bracketStart, m_at - m_bracketStart) + "\") is not supported";
        }
        if (value < from) {
            return "a reversed range in a bracket expression (\"" +
                   m_pattern.substr(m_bracketStart, m_at - m_bracketStart) + "\") is not supported";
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
        if (c == '-' && m_previous != NONE && m_rangeFrom == NONE && m_at < m_pattern.size() &&
            m_pattern[m_at] != ']') {
            if (m_previous == CLASS) {
                return "a class as the start of a range in a bracket expression (\"" +
                       m_pattern.substr(m_bracketStart, m_at - m_bracketStart) + "\") is not supported";
            }
            m_rangeFrom = m_previous;
            Emit("-");
            return std::string();
        }
        if (c != ']') {
            Emit(Literal(c));
            return BracketElement(static_cast<unsigned char>(c));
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
            return "an unfinished \"[" + std::string(1, kind) + "\" in a bracket expression is not supported";
        }
        std::string name = m_pattern.substr(m_at + 2, end - m_at - 2);
        m_at = end + 2;
        if (kind != ':') {
            // In the C locale a letter's own collating element and
            // equivalence class are the letter; the standard engine knows
            // no others.
            if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
                return "the collating element or equivalence class \"" + name + "\" is not supported";
            }
            Emit(Hex(name[0]));
            return BracketElement(kind == '.' ? static_cast<unsigned char>(name[0]) : CLASS, kind == '.');
        }
        for (char& letter : name) {
            letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        }
        if (!IsClassName(name)) {
            return "the class name \"" + name + "\" is not known";
        }
        if (name == "d" || name == "w") {
            Emit("\\" + name);
        } else if (name == "s") {
            Emit(kSpaces);
        } else {
            Emit("[:" + name + ":]");
        }
        return BracketElement(CLASS);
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
        m_previous = NONE;
        m_rangeFrom = NONE;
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
            const bool lookAhead = m_groups.back().lookAhead || (length == 3 && m_pattern[m_at + 2] != ':');
            m_at += length;
            m_groups.emplace_back();
            m_groups.back().lookAhead = lookAhead;
            m_groups.back().assertion = length == 3 && m_pattern[m_at - 1] != ':';
            m_groups.back().capture = length == 1 ? ++m_captures : 0;
            m_shape.Open();
            m_notRepeatable = "nothing";
            return std::string();
        }
        ++m_at;
        Emit(")");
        if (m_groups.size() == 1) {
            return "a \")\" without its \"(\" is not supported";
        }
        const Frame group = m_groups.back();
        m_notRepeatable = group.assertion ? "a look-ahead" : "";
        m_groups.pop_back();
        // The backtracking engine would not let an earlier repetition match
        // nothing so that a later one can start at the anchor.
        if (group.anchored && m_at < m_pattern.size() && m_pattern[m_at] == '{' &&
            IsQuantifierStart(m_pattern, m_at)) {
            return "a \"^\" in a group repeated by a count is not supported";
        }
        m_groups.back().anchored = m_groups.back().anchored || group.anchored;
        m_shape.Close();
        Count(group.expansion, group.product);
        return std::string();
    }

    std::string Quantifier() {
        const size_t start = m_at;
        size_t end = m_at;
        // How many copies the compilers make, and what the count adds to the
        // product of the counts repeating an atom.
        size_t copies = m_pattern[m_at] == '+' ? 2 : 1;
        size_t factor = 1;
        size_t least = m_pattern[m_at] == '+' ? 1 : 0;
        size_t most = m_pattern[m_at] == '?' ? 1 : UNBOUNDED;
        std::string spelled;
        if (m_pattern[m_at] == '{') {
            // "{n}", "{n,}" or "{n,m}".
            size_t numbers[2] = {0, 0};
            size_t given = 0;
            bool range = false;
            size_t at = m_at + 1;
            for (size_t part = 0; part < 2; ++part) {
                const size_t digits = DigitsAt(m_pattern, at);
                if (digits > RegexMatcher::MAX_NUMBER_DIGITS) {
                    return TooManyDigits(m_pattern, at);
                }
                if (digits > 0) {
                    numbers[given++] = std::stoul(m_pattern.substr(at, digits));
                    at += digits;
                } else if (part == 0) {
                    return "a count without its number (\"" + m_pattern.substr(m_at, at - m_at + 1) +
                           "\") is not supported";
                }
                if (part == 1 || at >= m_pattern.size() || m_pattern[at] != ',') {
                    break;
                }
                range = true;
                ++at;
            }
            if (at >= m_pattern.size() || m_pattern[at] != '}') {
                return "a count without its end (\"" + m_pattern.substr(m_at, at - m_at + 1) +
                       "\") is not supported";
            }
            end = at;
            for (size_t i = 0; i < given; ++i) {
                if (numbers[i] > RegexMatcher::MAX_REPEAT) {
                    return "a count above " + std::to_string(RegexMatcher::MAX_REPEAT) + " (\"" +
                           m_pattern.substr(m_at, end - m_at + 1) + "\") is not supported";
                }
            }
            if (given == 2 && numbers[1] < numbers[0]) {
                return "a reversed count (\"" + m_pattern.substr(m_at, end - m_at + 1) + "\") is not supported";
            }
            factor = range && given == 2 ? numbers[1] : numbers[0];
            copies = range && given < 2 ? numbers[0] + 1 : factor;
            least = numbers[0];
            most = range && given < 2 ? UNBOUNDED : factor;
            // Without leading zeros, which the linear engine reads as text.
            spelled = "{" + std::to_string(numbers[0]) + (range ? "," : "") +
                      (given == 2 ? std::to_string(numbers[1]) : "") + "}";
        }
        if (end + 1 < m_pattern.size() && m_pattern[end + 1] == '?') {
            ++end;  // lazy
            spelled += '?';
        }
        Emit(spelled.empty() || spelled == "?" ? m_pattern.substr(start, end - start + 1) : spelled);
        Frame& frame = m_groups.back();
        if (m_shape.LastMaxLength() == 0 && frame.lastExpansion < RegexMatcher::EMPTY_COPY_COST) {
            // A copy of what matches only the empty text costs the standard
            // compiler far more than a character, the more so in a run.
            frame.expansion += RegexMatcher::EMPTY_COPY_COST - frame.lastExpansion;
            frame.lastExpansion = RegexMatcher::EMPTY_COPY_COST;
        }
        m_shape.Repeat(least, most, m_out.linear.substr(m_itemStart));
        m_at = end + 1;
        m_afterQuantifier = true;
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

    std::string Plain() {
        const char c = m_pattern[m_at++];
        switch (c) {
        case '.':
            Emit("[^\\n\\r]");
            Atom(4);
            break;
        case '^':
            if (m_groups.back().lookAhead) {
                // The standard engine reads it as the look-ahead's start.
                return "a \"^\" inside a look-ahead is not supported";
            }
            m_groups.back().anchored = true;
            Emit("^");
            Atom(0, "$");
            break;
        case '$':
            Emit("$");
            Atom(0, "^");
            break;
        case '|':
            m_notRepeatable = "nothing";
            Emit("|");
            m_shape.Alternative();
            m_groups.back().lastExpansion = 0;
            m_groups.back().lastProduct = 1;
            break;
        default:
            Emit(Literal(c));
            Atom(1, nullptr, true);
        }
        return std::string();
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
    // What stands before a quantifier read now, when it cannot be repeated.
    std::string m_notRepeatable = "nothing";
    // Where the token being read starts in the pattern.
    size_t m_tokenStart = 0;
    // Capturing groups opened so far.
    size_t m_captures = 0;
    // Of the bracket expression being read: its last element when a "-"
    // may follow it, and a range's first end after its "-" (else NONE).
    int m_previous = NONE;
    int m_rangeFrom = NONE;
    // Of the bracket expression being read.
    size_t m_bracketStart = 0;
    std::string m_negatedClasses;
    std::vector<Frame> m_groups;
    // Where the linear spelling of the item being read starts.
    size_t m_itemStart = 0;
    PatternShape m_shape;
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

// The grammars the walk does not read: the standard engine must take the
// pattern too. Its text, or nothing.
std::string CheckWithStandardEngine(const std::string& pattern, RegexSyntaxOptionType options) {
    try {
        std::regex(pattern, options);
    } catch (const std::regex_error& e) {
        return e.what();
    }
    return std::string();
}

// What the throwing constructor throws: the refusal's own text.
class Refused : public std::regex_error {
public:
    explicit Refused(std::string text) : std::regex_error(rc::error_complexity), m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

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

// text read backwards, eight bytes at a time (a filter reverses one line
// for each criterion).
void ReverseInto(const std::string& text, std::string& out) {
    const size_t size = text.size();
    out.resize(size);
    const char* const from = text.data();
    char* const to = &out[0];
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, from + size - at - 8, sizeof word);
        word = __builtin_bswap64(word);
        std::memcpy(to + at, &word, sizeof word);
    }
    for (; at < size; ++at) {
        to[at] = from[size - 1 - at];
    }
}

}  // namespace

RegexMatcher::RegexMatcher(const std::string& pattern) : RegexMatcher(pattern, std::regex::ECMAScript) {}

RegexMatcher::RegexMatcher(const std::string& pattern, RegexSyntaxOptionType options)
    : m_matchAnything(pattern.empty()) {
    std::string error;
    RegexMatcher built(pattern, options, error, nullptr);
    if (!error.empty()) {
        throw Refused(error);
    }
    m_regex = std::move(built.m_regex);
    m_pattern = pattern;
    m_compileCost = built.m_compileCost;
    m_matchCost = built.m_matchCost;
    m_width = built.m_width;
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
    const size_t width = std::min(walked.forwardWidth, walked.backwardWidth);
    m_width = linear ? width : 0;
    if (m_width > MAX_WIDTH) {
        error = "a pattern that may be matched at " + std::to_string(width) + " places at once (more than " +
                std::to_string(MAX_WIDTH) + ", read either way) is not supported";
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
    if (!IsEcmaScript(options)) {
        error = CheckWithStandardEngine(pattern, options);
        if (!error.empty()) {
            return;
        }
    }
    auto compiled = std::make_unique<Compiled>();
    if (linear) {
        if (width >= POSITION_SET_WIDTH) {
            // Too wide for the state cache to be sure of: kept as bits when
            // the automaton takes it, in the memory of what it costs.
            const size_t most = m_compileCost + PositionAutomaton::MAX_WORK * POSITION_WORK_COST;
            compiled->positions = PositionAutomaton::Build(walked.linear, most * MEMORY_PER_UNIT);
            if (compiled->positions &&
                compiled->positions->GetMemory() >
                    (m_compileCost + compiled->positions->GetWork() * POSITION_WORK_COST) * MEMORY_PER_UNIT) {
                compiled->positions.reset();
            }
            // The work each character may cost is paid for as well: the
            // automaton's words, or else the places the cache's slowest path
            // follows.
            const size_t matchCost = compiled->positions ? compiled->positions->GetWork() * POSITION_WORK_COST
                                                         : width * WIDE_MATCH_COST;
            if (budget != nullptr && !budget->Take(matchCost)) {
                error = "the compile budget of this configuration is spent (" + std::to_string(budget->GetRemaining()) +
                        " left, the pattern costs " + std::to_string(matchCost) + " more for its work per character)";
                return;
            }
            m_compileCost += matchCost;
            m_matchCost = matchCost;
        }
        // Read the way fewer places are live: a count after a loop is
        // matched from its end. Compiled also for the automaton, which
        // reads what this engine takes.
        compiled->backwards = !compiled->positions && walked.backwardWidth < walked.forwardWidth;
        compiled->linear =
            CompileLinear(compiled->backwards ? walked.reversed : walked.linear, m_compileCost, error);
        if (compiled->positions) {
            compiled->linear.reset();
        }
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
    return !m_regex || m_regex->linear || m_regex->positions;
}

bool RegexMatcher::KeepsPositionSets() const {
    return m_regex && m_regex->positions;
}

bool RegexMatcher::ReadsBackwards() const {
    return m_regex && m_regex->backwards;
}

bool RegexMatcher::Match(const std::string& text, bool* limitHit) const {
    if (m_matchAnything) {
        return true;
    }
    if (m_regex->positions) {
        m_engineRuns.fetch_add(1, std::memory_order_relaxed);
        return m_regex->positions->Match(text);
    }
    if (m_regex->linear) {
        m_engineRuns.fetch_add(1, std::memory_order_relaxed);
        if (!m_regex->backwards) {
            return re2::RE2::FullMatch(text, *m_regex->linear);
        }
        thread_local std::string reversed;
        ReverseInto(text, reversed);
        return re2::RE2::FullMatch(reversed, *m_regex->linear);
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
