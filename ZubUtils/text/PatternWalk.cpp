#include "ZubUtils/text/PatternWalk.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ZubUtils/text/RegexMatcher.h"

namespace zub {
namespace pattern {

namespace {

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

}  // namespace

std::string CheckBounds(const std::string& pattern) {
    // Read by no walk, these are kept short.
    constexpr size_t MAX_LENGTH = 64;
    if (pattern.size() > MAX_LENGTH) {
        return "a pattern of more than " + std::to_string(MAX_LENGTH) +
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

namespace {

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

// The bytes an atom spelled for the linear engine may match.
using CharSet = std::bitset<256>;

CharSet AllBytes() {
    return CharSet().set();
}

CharSet ClassEscapeSet(char escaped) {
    CharSet out;
    for (int c = 0; c < 128; ++c) {
        const bool digit = c >= '0' && c <= '9';
        const bool word = digit || std::isalpha(c) || c == '_';
        out[c] = escaped == 'd' || escaped == 'D' ? digit : word;
    }
    return escaped == 'D' || escaped == 'W' ? ~out : out;
}

CharSet NamedClassSet(const std::string& name) {
    static const struct {
        const char* name;
        int (*test)(int);
    } kTests[] = {
        {"alnum", [](int c) { return std::isalnum(c); }}, {"alpha", [](int c) { return std::isalpha(c); }},
        {"blank", [](int c) { return std::isblank(c); }}, {"cntrl", [](int c) { return std::iscntrl(c); }},
        {"digit", [](int c) { return std::isdigit(c); }}, {"graph", [](int c) { return std::isgraph(c); }},
        {"lower", [](int c) { return std::islower(c); }}, {"print", [](int c) { return std::isprint(c); }},
        {"punct", [](int c) { return std::ispunct(c); }}, {"space", [](int c) { return std::isspace(c); }},
        {"upper", [](int c) { return std::isupper(c); }}, {"xdigit", [](int c) { return std::isxdigit(c); }}};
    CharSet out;
    for (const auto& test : kTests) {
        if (name == test.name) {
            for (int c = 0; c < 128; ++c) {
                out[c] = test.test(c) != 0;
            }
            return out;
        }
    }
    return AllBytes();
}

// One element of a spelling from at on, which it moves past: a byte (its
// value), or a class (-1, its bytes in set).
int SpelledElement(const std::string& spelled, size_t& at, CharSet& set) {
    const char c = spelled[at];
    if (c == '[' && spelled.compare(at, 2, "[:") == 0) {
        const size_t end = spelled.find(":]", at);
        const size_t stop = end == std::string::npos ? spelled.size() : end;
        set = NamedClassSet(spelled.substr(at + 2, stop - at - 2));
        at = end == std::string::npos ? spelled.size() : end + 2;
        return -1;
    }
    if (c != '\\' || at + 1 >= spelled.size()) {
        ++at;
        return static_cast<unsigned char>(c);
    }
    const char escaped = spelled[at + 1];
    at += 2;
    if (escaped == 'x' && at + 2 <= spelled.size()) {
        at += 2;
        return std::stoi(spelled.substr(at - 2, 2), nullptr, 16);
    }
    if (std::strchr("dDwW", escaped) != nullptr) {
        set = ClassEscapeSet(escaped);
        return -1;
    }
    const char* const controls = "f\fn\nr\rt\t";
    const char* const found = std::strchr(controls, escaped);
    return found != nullptr && (found - controls) % 2 == 0 ? static_cast<unsigned char>(found[1])
                                                           : static_cast<unsigned char>(escaped);
}

// What the walk spells for a character or a class, both engines' way.
CharSet SpelledSet(const std::string& spelled) {
    if (spelled.empty()) {
        return AllBytes();
    }
    CharSet out;
    size_t at = 0;
    if (spelled[0] != '[') {
        const int value = SpelledElement(spelled, at, out);
        if (value >= 0) {
            out[value] = true;
        }
        return out;
    }
    at = 1;
    const bool negated = spelled.size() > 1 && spelled[1] == '^';
    at += negated ? 1 : 0;
    const size_t end = spelled.size() - 1;  // the closing "]"
    int previous = -1;
    while (at < end) {
        if (spelled[at] == '-' && previous >= 0 && at + 1 < end) {
            ++at;
            CharSet unused;
            const int last = SpelledElement(spelled, at, unused);
            for (int c = previous; c <= last; ++c) {
                out[c] = true;
            }
            previous = -1;
            continue;
        }
        CharSet element;
        previous = SpelledElement(spelled, at, element);
        if (previous >= 0) {
            out[previous] = true;
        } else {
            out |= element;
        }
    }
    return negated ? ~out : out;
}

// Each letter with its other case.
CharSet Folded(CharSet set) {
    for (int c = 'a'; c <= 'z'; ++c) {
        const int upper = c - 'a' + 'A';
        const bool either = set[c] || set[upper];
        set[c] = either;
        set[upper] = either;
    }
    return set;
}

// One class of a run, and whether every path takes it at one place.
struct RunAtom {
    CharSet set;
    bool fixed;
};

// Classes kept per item: more are refused by the expansion bound anyway.
constexpr size_t TRACKED_CLASSES = 2 * RegexMatcher::MAX_EXPANSION;

void AppendClasses(std::vector<RunAtom>& to, const std::vector<RunAtom>& from, bool fixed = true) {
    for (const RunAtom& atom : from) {
        if (to.size() >= TRACKED_CLASSES) {
            return;
        }
        to.push_back({atom.set, atom.fixed && fixed});
    }
}

// A run of classes after a loop, entered after a byte of entry: how many
// of its classes the live places record. An anchor, the entry or a class
// every path takes at one place, that matches nothing the fixed classes
// after it can match, starts a copy of them only by ending the copy
// before: at most one copy after it is live, and it records nothing.
class ClassRun {
public:
    void Start(const CharSet& entry) {
        m_entry = entry;
        m_atoms.clear();
        m_history.clear();
        m_anchor = 0;
        m_checkedAnchor = 0;
        m_checkedTo = 0;
        m_most = 0;
    }

    // Whether all of atoms lie after an anchor.
    bool Append(const std::vector<RunAtom>& atoms) {
        const size_t first = m_atoms.size() + 1;
        for (const RunAtom& atom : atoms) {
            m_atoms.push_back(atom);
            const size_t end = m_atoms.size();
            // An anchor that fails for a run fails for every longer one.
            while (m_anchor <= end && !Holds(end)) {
                ++m_anchor;
            }
            const size_t history = m_anchor > end  ? HistoryAt(end - 1) + 1
                                   : m_anchor == 0 ? 0
                                                   : HistoryAt(m_anchor - 1) + 1;
            m_history.push_back(history);
            m_most = std::max(m_most, history);
        }
        return m_anchor < first;
    }

    size_t Most() const { return m_most; }

private:
    size_t HistoryAt(size_t position) const { return position == 0 ? 0 : m_history[position - 1]; }

    // Whether m_anchor anchors the classes after it up to end.
    bool Holds(size_t end) {
        if (m_anchor != m_checkedAnchor || m_checkedTo < m_anchor) {
            m_checkedAnchor = m_anchor;
            m_checkedTo = m_anchor;
        }
        if (m_anchor > 0 && !m_atoms[m_anchor - 1].fixed) {
            return false;
        }
        const CharSet& anchor = m_anchor == 0 ? m_entry : m_atoms[m_anchor - 1].set;
        while (m_checkedTo < end) {
            const RunAtom& next = m_atoms[m_checkedTo];
            if (!next.fixed || (anchor & next.set).any()) {
                return false;
            }
            ++m_checkedTo;
        }
        return true;
    }

    CharSet m_entry;
    std::vector<RunAtom> m_atoms;
    // Of each class: what the live places record up to it.
    std::vector<size_t> m_history;
    // The first anchor that may hold, and how far it was checked.
    size_t m_anchor = 0;
    size_t m_checkedAnchor = 0;
    size_t m_checkedTo = 0;
    size_t m_most = 0;
};

// The pattern's structure as the linear engine's automaton sees it. Its
// width: how many positions may be live at once. A run of atoms that
// starts at one known offset keeps one position live; an atom that may
// start at s + 1 offsets, s + 1 of its positions; after a loop, all of
// them, but a run of characters no more than its prefixes that end in one
// another. Its history: the longest run of classes one after the other
// (each copy of a count counts; a character, an anchor or a loop ends it)
// that may be live at many offsets at once, but not what follows an anchor
// of it (see ClassRun), which keeps one copy live. Live positions that
// record that much of the text cannot all be held as cached states: the
// engine then does work in proportion to the width for each character.
class PatternShape {
public:
    PatternShape() { m_levels.emplace_back(); }

    // A character, a class or an anchor (length 0): its live weight (see
    // LiveWeight), for a character its spelling, and the bytes it matches.
    void Atom(size_t weight, size_t length, std::string literal, const CharSet& set) {
        const size_t pure = literal.empty() && length > 0 ? 1 : 0;
        Item item{length, length, weight, weight, pure, 0, pure, std::move(literal)};
        if (pure > 0) {
            item.classes.push_back({set, true});
        }
        item.last = set;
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
        m_levels.back().branch.push_back(std::move(group));
    }

    // Repeats the last item from min to max (UNBOUNDED) times.
    void Repeat(size_t min, size_t max) {
        std::vector<Item>& branch = m_levels.back().branch;
        if (branch.empty()) {
            return;  // refused by the walk
        }
        Item& item = branch.back();
        const Item once = item;
        // The copies the compilers make: a loop is one more.
        const size_t copies = std::max<size_t>(max == UNBOUNDED ? Add(min, 1) : max, 1);
        item.minLength = Multiply(once.minLength, min);
        item.maxLength = max == UNBOUNDED && once.maxLength > 0 ? UNBOUNDED : Multiply(once.maxLength, max);
        item.once = Repeated(once, min, max);
        item.anchored = 0;
        item.any = Multiply(once.any, copies);
        // A loop ends a run of classes; copies of a class that may vary in
        // length start at many offsets after the first.
        item.classes.clear();
        if (max == UNBOUNDED || once.pure == 0) {
            item.pure = 0;
        } else {
            item.pure = Multiply(once.pure, copies);
            const bool fixed = min == max && min > 0 && Variation(once) == 0;
            for (size_t k = 0; k < copies && item.classes.size() < TRACKED_CLASSES; ++k) {
                AppendClasses(item.classes, once.classes, fixed);
            }
            item.historyAny = item.pure;
            if (Variation(once) > 0) {
                item.historyOnce = std::max(once.historyOnce, Multiply(once.pure, copies - 1));
            }
        }
        item.literal.clear();
    }

    // The longest text the last item may match (UNBOUNDED for a loop); 0
    // when there is none.
    size_t LastMaxLength() const {
        const std::vector<Item>& branch = m_levels.back().branch;
        return branch.empty() ? 0 : branch.back().maxLength;
    }

    struct Measures {
        size_t width;
        size_t history;
        size_t anchored;
    };

    Measures Finish() {
        while (m_levels.size() > 1) {
            Close();  // refused by the walk
        }
        const Item whole = Group();
        return {whole.once, whole.historyOnce, whole.anchored};
    }

private:
    struct Item {
        size_t minLength;
        size_t maxLength;
        // Live positions when it starts at one offset, and at most,
        // whatever the offsets it starts at.
        size_t once;
        size_t any;
        // Classes it is made of, one after the other (0 when it holds
        // anything else).
        size_t pure;
        // Its history, the same two ways.
        size_t historyOnce;
        size_t historyAny;
        // A character's spelling.
        std::string literal;
        // Of once, the places after an anchor of a run of classes.
        size_t anchored = 0;
        // Its classes in order, when it is made of classes.
        std::vector<RunAtom> classes{};
        // The bytes its last character may be.
        CharSet last = AllBytes();
    };

    struct Level {
        std::vector<Item> alternatives;
        std::vector<Item> branch;
    };

    static size_t Variation(const Item& item) {
        return item.maxLength == UNBOUNDED ? UNBOUNDED : item.maxLength - item.minLength;
    }

    // What an item adds when it may start at spread + 1 offsets.
    static size_t Spread(const Item& item, size_t spread) {
        return std::min(item.any, Multiply(Add(spread, 1), item.once));
    }

    // Positions of a run of characters live at once however it is entered:
    // one at its start, and for the deepest, each prefix that ends it.
    static size_t RunLive(const std::vector<std::string>& run) {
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
            out.push_back(Item{run.size(), run.size(), 1, RunLive(run), 0, 0, 0, std::string()});
            out.back().last = items[end - 1].last;
            i = end;
        }
        return out;
    }

    static Item Sequence(const std::vector<Item>& given) {
        const std::vector<Item> items = JoinRuns(given);
        Item out{0, 0, 0, 0, items.empty() ? 0u : 1u, 0, 0, std::string()};
        size_t spread = 0;
        size_t single = 0;
        size_t spreadOut = 0;
        size_t pure = 0;
        // The bytes the character before the item may be.
        CharSet entry = AllBytes();
        // The run of classes the item belongs to, and its part after a
        // loop or a varying length.
        ClassRun anyRun;
        ClassRun onceRun;
        bool inAnyRun = false;
        bool inOnceRun = false;
        for (const Item& item : items) {
            out.minLength = Add(out.minLength, item.minLength);
            out.maxLength = Add(out.maxLength, item.maxLength);
            out.any = Add(out.any, item.any);
            pure = item.pure == 0 ? 0 : Add(pure, item.pure);
            out.pure = item.pure == 0 ? 0 : out.pure;
            AppendClasses(out.classes, item.classes);
            inAnyRun = inAnyRun && item.pure > 0;
            inOnceRun = inOnceRun && item.pure > 0;
            // A run counts the history of a fixed item made of classes.
            const bool runCovers = item.pure > 0 && Variation(item) == 0;
            if (item.pure > 0) {
                if (!inAnyRun) {
                    anyRun.Start(entry);
                    inAnyRun = true;
                }
                anyRun.Append(item.classes);
                out.historyAny = std::max(out.historyAny, anyRun.Most());
            }
            out.historyAny = std::max(out.historyAny, runCovers ? 0 : item.historyAny);
            if (spread == 0) {
                single = std::max(single, item.once);
                out.historyOnce = std::max(out.historyOnce, item.historyOnce);
            } else {
                bool anchored = false;
                if (item.pure > 0) {
                    if (!inOnceRun) {
                        onceRun.Start(entry);
                        inOnceRun = true;
                    }
                    anchored = onceRun.Append(item.classes);
                    out.historyOnce = std::max(out.historyOnce, onceRun.Most());
                }
                // After an anchor one copy of it is live.
                spreadOut = Add(spreadOut, anchored ? item.once : Spread(item, spread));
                out.anchored = anchored ? Add(out.anchored, item.once) : out.anchored;
                out.historyOnce = std::max(out.historyOnce, runCovers ? 0 : item.historyAny);
            }
            if (item.maxLength > 0) {
                entry = item.minLength > 0 ? item.last : entry | item.last;
            }
            spread = Add(spread, Variation(item));
        }
        out.pure = out.pure == 0 ? 0 : pure;
        if (out.pure == 0) {
            out.classes.clear();
        }
        out.last = entry;
        out.once = Add(single, spreadOut);
        return out;
    }

    // The open level's alternatives: each may be live at once. Several
    // alternatives are a class at least.
    Item Group() {
        Alternative();
        const std::vector<Item>& alternatives = m_levels.back().alternatives;
        Item out = alternatives.front();
        for (size_t i = 1; i < alternatives.size(); ++i) {
            const Item& next = alternatives[i];
            out.minLength = std::min(out.minLength, next.minLength);
            out.maxLength = std::max(out.maxLength, next.maxLength);
            out.once = Add(out.once, next.once);
            out.anchored = Add(out.anchored, next.anchored);
            out.any = Add(out.any, next.any);
            out.historyOnce = std::max(out.historyOnce, next.historyOnce);
            out.historyAny = std::max(out.historyAny, next.historyAny);
        }
        // Alternatives of classes or single characters are a class.
        bool pure = alternatives.size() > 1;
        for (const Item& alternative : alternatives) {
            pure = pure && (alternative.pure > 0 || !alternative.literal.empty() ||
                            (alternative.minLength == 1 && alternative.maxLength == 1 && alternative.pure == 0 &&
                             alternative.any <= 1));
        }
        CharSet any;
        out.last = CharSet();
        for (const Item& alternative : alternatives) {
            out.last |= alternative.last;
            any |= alternative.last;
            for (const RunAtom& atom : alternative.classes) {
                any |= atom.set;
            }
        }
        if (pure) {
            out.pure = 1;
            out.historyAny = std::max<size_t>(out.historyAny, 1);
            out.classes.assign(1, RunAtom{any, out.minLength == 1 && out.maxLength == 1});
        } else if (alternatives.size() > 1) {
            // Counted as classes before, but no anchor.
            out.classes.assign(std::min(out.pure, TRACKED_CLASSES), RunAtom{AllBytes(), false});
        }
        return out;
    }

    // Copies of once one after the other, a loop after them when max is
    // UNBOUNDED. The copies past min are nested (each only after the one
    // before it), so a copy starts at no more offsets than the copies
    // before it allow.
    static size_t Repeated(const Item& once, size_t min, size_t max) {
        const size_t copies = max == UNBOUNDED ? min : max;
        size_t live = copies == 0 ? 0 : once.once;
        size_t spread = 0;
        for (size_t k = 1; k < copies; ++k) {
            spread = Add(spread, Variation(once));
            if (spread == 0) {
                continue;
            }
            const size_t added = Spread(once, spread);
            if (added == once.any) {
                // Every later copy adds as much.
                live = Add(live, Multiply(added, copies - k));
                break;
            }
            live = Add(live, added);
        }
        if (max == UNBOUNDED) {
            live = Add(live, once.any);
        }
        return live;
    }

    std::vector<Level> m_levels;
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
class Walk {
public:
    Walk(const std::string& pattern, WalkedPattern& out, bool ignoreCase)
        : m_pattern(pattern), m_out(out), m_ignoreCase(ignoreCase) {}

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
        const PatternShape::Measures measures = m_shape.Finish();
        m_out.width = measures.width;
        m_out.history = measures.history;
        m_out.anchored = measures.anchored;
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

    // A character, class or anchor (expansion 0).
    void Atom(size_t expansion, bool literal = false) {
        std::string spelled = m_out.linear.substr(m_itemStart);
        const size_t weight = expansion == 0 ? 0 : LiveWeight(spelled);
        const CharSet set = expansion == 0 ? AllBytes() : SpelledSet(spelled);
        m_shape.Atom(weight, expansion == 0 ? 0 : 1, literal ? Character(spelled) : std::string(),
                     m_ignoreCase ? Folded(set) : set);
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
            Atom(1, true);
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
            Atom(1, true);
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
        m_shape.Repeat(least, most);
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
            Atom(0);
            break;
        case '$':
            Emit("$");
            Atom(0);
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
            Atom(1, true);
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
    WalkedPattern& m_out;
    const bool m_ignoreCase;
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

}  // namespace

std::string WalkPattern(const std::string& pattern, WalkedPattern& out, bool ignoreCase) {
    return Walk(pattern, out, ignoreCase).Run();
}

}  // namespace pattern
}  // namespace zub
