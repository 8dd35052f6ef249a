#include "ZubUtils/text/PositionAutomaton.h"

#include <array>
#include <bitset>
#include <cctype>
#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace zub {

namespace {

using Bytes = std::bitset<256>;

constexpr size_t UNBOUNDED = SIZE_MAX;
// Groups inside groups the reader follows (the walk allows 32).
constexpr size_t MAX_DEPTH = 64;
// Counts at most (the walk allows 1 000).
constexpr size_t MAX_COUNT = 1000;
// Nodes built, copies included: patterns of empty groups repeated make no
// positions but still cost work.
constexpr size_t MAX_STEPS = 20000;

// Assertions a path passes, as a mask: conditions on where it is.
enum Condition : unsigned {
    WORD_EDGE = 1,      // "\b"
    NOT_WORD_EDGE = 2,  // "\B"
    TEXT_START = 4,     // "^"
    TEXT_END = 8,       // "$"
};
constexpr unsigned CONDITIONS = 16;

bool Possible(unsigned conditions) {
    return (conditions & (WORD_EDGE | NOT_WORD_EDGE)) != (WORD_EDGE | NOT_WORD_EDGE);
}

struct Node {
    enum class Kind { Class, Assertion, Sequence, Alternation, Repeat } kind;
    Bytes bytes;  // of a class
    std::vector<size_t> children;
    size_t min = 0;  // of a repeat; of an assertion, its condition
    size_t max = 0;
};

Bytes Range(unsigned char low, unsigned char high) {
    Bytes out;
    for (unsigned value = low; value <= high; ++value) {
        out.set(value);
    }
    return out;
}

Bytes Digits() {
    return Range('0', '9');
}

Bytes WordCharacters() {
    Bytes out = Digits() | Range('A', 'Z') | Range('a', 'z');
    out.set('_');
    return out;
}

// The named classes of the linear engine, ASCII only; false for a name it
// would not take.
bool NamedClass(const std::string& name, Bytes& out) {
    const Bytes upper = Range('A', 'Z');
    const Bytes lower = Range('a', 'z');
    if (name == "alnum") {
        out = Digits() | upper | lower;
    } else if (name == "alpha") {
        out = upper | lower;
    } else if (name == "ascii") {
        out = Range(0x00, 0x7F);
    } else if (name == "blank") {
        out = Range('\t', '\t') | Range(' ', ' ');
    } else if (name == "cntrl") {
        out = Range(0x00, 0x1F) | Range(0x7F, 0x7F);
    } else if (name == "digit") {
        out = Digits();
    } else if (name == "graph") {
        out = Range('!', '~');
    } else if (name == "lower") {
        out = lower;
    } else if (name == "print") {
        out = Range(' ', '~');
    } else if (name == "punct") {
        out = Range('!', '/') | Range(':', '@') | Range('[', '`') | Range('{', '~');
    } else if (name == "space") {
        out = Range('\t', '\r') | Range(' ', ' ');
    } else if (name == "upper") {
        out = upper;
    } else if (name == "word") {
        out = WordCharacters();
    } else if (name == "xdigit") {
        out = Digits() | Range('A', 'F') | Range('a', 'f');
    } else {
        return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the spelling into nodes, as the linear engine reads it. Each step
// returns false for anything it does not take; the caller then leaves the
// pattern to that engine.
class SpellingReader {
public:
    SpellingReader(const std::string& spelled, std::vector<Node>& nodes) : m_text(spelled), m_nodes(nodes) {}

    bool Run(size_t& root) {
        m_end = m_text.size();
        return Alternation(root, 0) && m_at == m_end;
    }

private:
    size_t Add(Node node) {
        m_nodes.push_back(std::move(node));
        return m_nodes.size() - 1;
    }

    bool Alternation(size_t& out, size_t depth) {
        if (depth > MAX_DEPTH) {
            return false;
        }
        Node alternation{Node::Kind::Alternation, Bytes(), {}, 0, 0};
        // Alternatives of one class each are one class.
        bool classes = true;
        Bytes merged;
        for (;;) {
            size_t branch = 0;
            if (!Sequence(branch, depth)) {
                return false;
            }
            alternation.children.push_back(branch);
            const Node& read = m_nodes[branch];
            classes = classes && read.kind == Node::Kind::Class;
            if (classes) {
                merged |= read.bytes;
            }
            if (m_at >= m_end || m_text[m_at] != '|') {
                break;
            }
            ++m_at;
        }
        if (alternation.children.size() == 1) {
            out = alternation.children.front();
        } else if (classes) {
            out = Add(Node{Node::Kind::Class, merged, {}, 0, 0});
        } else {
            out = Add(std::move(alternation));
        }
        return true;
    }

    bool Sequence(size_t& out, size_t depth) {
        Node sequence{Node::Kind::Sequence, Bytes(), {}, 0, 0};
        while (m_at < m_end && m_text[m_at] != '|' && m_text[m_at] != ')') {
            size_t atom = 0;
            if (!Atom(atom, depth)) {
                return false;
            }
            size_t min = 0;
            size_t max = 0;
            if (Quantifier(min, max)) {
                if (m_at < m_end && m_text[m_at] == '?') {
                    ++m_at;  // lazy: the same texts match
                }
                size_t ignored = 0;
                if (Quantifier(ignored, ignored)) {
                    return false;  // the engine refuses a repeated repeat
                }
                atom = Add(Node{Node::Kind::Repeat, Bytes(), {atom}, min, max});
            }
            sequence.children.push_back(atom);
        }
        out = sequence.children.size() == 1 ? sequence.children.front() : Add(std::move(sequence));
        return true;
    }

    // A count "{n}", "{n,}" or "{n,m}" from m_at on, without moving; its
    // end in end.
    bool Count(size_t& min, size_t& max, size_t& end) const {
        size_t at = m_at + 1;
        // As the linear engine reads a count: no leading zeros, or it is text.
        const auto number = [&](size_t& value) {
            const size_t start = at;
            if (at + 1 < m_end && m_text[at] == '0' && std::isdigit(static_cast<unsigned char>(m_text[at + 1]))) {
                return false;
            }
            value = 0;
            while (at < m_end && std::isdigit(static_cast<unsigned char>(m_text[at])) && at - start < 9) {
                value = value * 10 + static_cast<size_t>(m_text[at++] - '0');
            }
            return at > start && (at >= m_end || !std::isdigit(static_cast<unsigned char>(m_text[at])));
        };
        if (!number(min)) {
            return false;
        }
        max = min;
        if (at < m_end && m_text[at] == ',') {
            ++at;
            max = UNBOUNDED;
            if (at < m_end && m_text[at] != '}' && !number(max)) {
                return false;
            }
        }
        if (at >= m_end || m_text[at] != '}') {
            return false;
        }
        end = at + 1;
        return true;
    }

    bool Quantifier(size_t& min, size_t& max) {
        if (m_at >= m_end) {
            return false;
        }
        switch (m_text[m_at]) {
        case '*':
            min = 0;
            max = UNBOUNDED;
            break;
        case '+':
            min = 1;
            max = UNBOUNDED;
            break;
        case '?':
            min = 0;
            max = 1;
            break;
        case '{': {
            size_t end = 0;
            if (!Count(min, max, end)) {
                return false;
            }
            m_at = end;
            return true;
        }
        default:
            return false;
        }
        ++m_at;
        return true;
    }

    bool Atom(size_t& out, size_t depth) {
        const char c = m_text[m_at];
        Bytes bytes;
        switch (c) {
        case '(':
            ++m_at;
            if (m_at < m_end && m_text[m_at] == '?') {
                if (m_at + 1 >= m_end || m_text[m_at + 1] != ':') {
                    return false;
                }
                m_at += 2;
            }
            if (!Alternation(out, depth + 1) || m_at >= m_end || m_text[m_at] != ')') {
                return false;
            }
            ++m_at;
            return true;
        case '[':
            if (!Bracket(bytes)) {
                return false;
            }
            break;
        case '\\':
            if (m_at + 1 < m_end && (m_text[m_at + 1] == 'b' || m_text[m_at + 1] == 'B')) {
                out = Assertion(m_text[m_at + 1] == 'b' ? WORD_EDGE : NOT_WORD_EDGE, 2);
                return true;
            }
            if (!Escape(bytes, false)) {
                return false;
            }
            break;
        case '{': {
            size_t min = 0;
            size_t max = 0;
            size_t end = 0;
            if (Count(min, max, end)) {
                return false;  // a count with nothing to repeat
            }
            bytes.set('{');
            ++m_at;
            break;
        }
        case '^':
            out = Assertion(TEXT_START, 1);
            return true;
        case '$':
            out = Assertion(TEXT_END, 1);
            return true;
        case '*':
        case '+':
        case '?':
        case '.':
            return false;
        default:
            bytes.set(static_cast<unsigned char>(c));
            ++m_at;
        }
        out = Add(Node{Node::Kind::Class, bytes, {}, 0, 0});
        return true;
    }

    size_t Assertion(Condition condition, size_t length) {
        m_at += length;
        return Add(Node{Node::Kind::Assertion, Bytes(), {}, condition, 0});
    }

    // An escape from m_at on: one character, or outside a bracket also a
    // class escape.
    bool Escape(Bytes& out, bool inBracket) {
        if (m_at + 1 >= m_end) {
            return false;
        }
        const char escaped = m_text[m_at + 1];
        m_at += 2;
        switch (escaped) {
        case 'x': {
            if (m_at + 2 > m_end) {
                return false;
            }
            const int high = HexValue(m_text[m_at]);
            const int low = HexValue(m_text[m_at + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            m_at += 2;
            out.set(static_cast<size_t>(high * 16 + low));
            return true;
        }
        case 'f':
            out.set('\f');
            return true;
        case 'n':
            out.set('\n');
            return true;
        case 'r':
            out.set('\r');
            return true;
        case 't':
            out.set('\t');
            return true;
        default:
            break;
        }
        if (inBracket) {
            return false;
        }
        return ClassEscape(escaped, out);
    }

    static bool ClassEscape(char escaped, Bytes& out) {
        switch (escaped) {
        case 'd':
            out = Digits();
            return true;
        case 'D':
            out = ~Digits();
            return true;
        case 'w':
            out = WordCharacters();
            return true;
        case 'W':
            out = ~WordCharacters();
            return true;
        default:
            return false;
        }
    }

    // One character of a bracket expression.
    bool BracketCharacter(unsigned char& out) {
        if (m_at >= m_end) {
            return false;
        }
        if (m_text[m_at] != '\\') {
            out = static_cast<unsigned char>(m_text[m_at++]);
            return true;
        }
        Bytes one;
        if (!Escape(one, true)) {
            return false;
        }
        out = static_cast<unsigned char>(one._Find_first());
        return true;
    }

    bool Bracket(Bytes& out) {
        ++m_at;
        const bool negated = m_at < m_end && m_text[m_at] == '^';
        if (negated) {
            ++m_at;
        }
        bool first = true;
        while (m_at < m_end && (m_text[m_at] != ']' || first)) {
            first = false;
            if (m_text.compare(m_at, 2, "[:") == 0) {
                const size_t end = m_text.find(":]", m_at + 2);
                Bytes named;
                if (end == std::string::npos || end >= m_end ||
                    !NamedClass(m_text.substr(m_at + 2, end - m_at - 2), named)) {
                    return false;
                }
                out |= named;
                m_at = end + 2;
                continue;
            }
            if (m_text[m_at] == '\\' && m_at + 1 < m_end && std::strchr("dDwW", m_text[m_at + 1]) != nullptr &&
                m_text[m_at + 1] != '\0') {
                Bytes escaped;
                ClassEscape(m_text[m_at + 1], escaped);
                out |= escaped;
                m_at += 2;
                continue;
            }
            unsigned char low = 0;
            if (!BracketCharacter(low)) {
                return false;
            }
            unsigned char high = low;
            if (m_at + 1 < m_end && m_text[m_at] == '-' && m_text[m_at + 1] != ']') {
                ++m_at;
                if (!BracketCharacter(high) || high < low) {
                    return false;
                }
            }
            out |= Range(low, high);
        }
        if (m_at >= m_end) {
            return false;
        }
        ++m_at;
        if (negated) {
            out = ~out;
        }
        return true;
    }

    const std::string& m_text;
    std::vector<Node>& m_nodes;
    size_t m_at = 0;
    size_t m_end = 0;
};

// The positions of the nodes, copies made for each repeat, and which may
// follow which, each link under the assertions passed on the way. Position
// 0 is the start. Its sets hold N positions.
template <size_t N>
class PositionBuilder {
public:
    using Positions = std::bitset<N>;
    using Followers = std::vector<Positions>;
    using Sets = std::vector<Positions>;

    // Of one node: the positions a path through it may start and end on,
    // and the empty paths, each per mask of the assertions passed before
    // (first), after (last) or on (empty) it. The masks bits say which
    // entries hold any.
    struct Fragment {
        Sets first = Sets(CONDITIONS);
        Sets last = Sets(CONDITIONS);
        uint16_t firstMasks = 0;
        uint16_t lastMasks = 0;
        uint16_t empty = 1;  // bit m: an empty path passing the assertions m
    };

    explicit PositionBuilder(const std::vector<Node>& nodes) : m_nodes(nodes) { NewPosition(Bytes()); }

    bool Build(size_t node, Fragment& out) {
        if (++m_steps > MAX_STEPS) {
            return false;
        }
        const Node& read = m_nodes[node];
        Reset(out);
        switch (read.kind) {
        case Node::Kind::Class: {
            if (m_taking.size() >= N) {
                return false;
            }
            const size_t position = NewPosition(read.bytes);
            out.first[0].set(position);
            out.last[0].set(position);
            out.firstMasks = out.lastMasks = 1;
            out.empty = 0;
            return true;
        }
        case Node::Kind::Assertion:
            out.empty = static_cast<uint16_t>(1u << read.min);
            return true;
        case Node::Kind::Sequence: {
            Fragment part;
            for (const size_t child : read.children) {
                if (!Build(child, part)) {
                    return false;
                }
                Concatenate(out, part);
            }
            return true;
        }
        case Node::Kind::Alternation: {
            out.empty = 0;
            Fragment part;
            for (const size_t child : read.children) {
                if (!Build(child, part)) {
                    return false;
                }
                for (unsigned m = 0; m < CONDITIONS; ++m) {
                    if ((part.firstMasks & (1u << m)) != 0) {
                        out.first[m] |= part.first[m];
                    }
                    if ((part.lastMasks & (1u << m)) != 0) {
                        out.last[m] |= part.last[m];
                    }
                }
                out.firstMasks |= part.firstMasks;
                out.lastMasks |= part.lastMasks;
                out.empty |= part.empty;
            }
            return true;
        }
        case Node::Kind::Repeat:
            return Repeat(read, out);
        }
        return false;
    }

    size_t Count() const { return m_taking.size(); }
    const std::vector<Bytes>& Taking() const { return m_taking; }
    // The positions that may follow p under the assertions m.
    const Positions& Follow(unsigned m, size_t p) const {
        static const Positions none;
        return p < m_follow[m].size() ? m_follow[m][p] : none;
    }
    bool AnyFollow(unsigned m) const { return !m_follow[m].empty(); }

private:
    static void Reset(Fragment& fragment) {
        for (unsigned m = 0; m < CONDITIONS; ++m) {
            if ((fragment.firstMasks & (1u << m)) != 0) {
                fragment.first[m].reset();
            }
            if ((fragment.lastMasks & (1u << m)) != 0) {
                fragment.last[m].reset();
            }
        }
        fragment.firstMasks = fragment.lastMasks = 0;
        fragment.empty = 1;
    }

    size_t NewPosition(const Bytes& bytes) {
        m_taking.push_back(bytes);
        return m_taking.size() - 1;
    }

    // Between two bytes the text neither starts nor ends.
    void Link(const Fragment& from, const Fragment& to) {
        for (unsigned a = 0; a < CONDITIONS; ++a) {
            if ((from.lastMasks & (1u << a)) == 0) {
                continue;
            }
            const Positions& sources = from.last[a];
            for (unsigned b = 0; b < CONDITIONS; ++b) {
                const unsigned m = a | b;
                if ((to.firstMasks & (1u << b)) == 0 || !Possible(m) || (m & (TEXT_START | TEXT_END)) != 0) {
                    continue;
                }
                Followers& links = m_follow[m];
                for (size_t p = sources._Find_first(); p < sources.size(); p = sources._Find_next(p)) {
                    if (links.size() <= p) {
                        links.resize(m_taking.size());
                    }
                    links[p] |= to.first[b];
                }
            }
        }
    }

    // The entries of given (with givenMasks), each behind the assertions
    // of an empty path (bits of empty) as well.
    static void AddBehind(Sets& into, uint16_t& intoMasks, uint16_t empty, const Sets& given, uint16_t givenMasks) {
        for (unsigned n = 0; n < CONDITIONS; ++n) {
            if ((empty & (1u << n)) == 0) {
                continue;
            }
            for (unsigned m = 0; m < CONDITIONS; ++m) {
                if ((givenMasks & (1u << m)) != 0 && Possible(n | m)) {
                    into[n | m] |= given[m];
                    intoMasks = static_cast<uint16_t>(intoMasks | (1u << (n | m)));
                }
            }
        }
    }

    // into, then next; next is left undefined.
    void Concatenate(Fragment& into, Fragment& next) {
        Link(into, next);
        AddBehind(into.first, into.firstMasks, into.empty, next.first, next.firstMasks);
        AddBehind(next.last, next.lastMasks, next.empty, into.last, into.lastMasks);
        std::swap(into.last, next.last);
        std::swap(into.lastMasks, next.lastMasks);
        uint16_t empty = 0;
        for (unsigned a = 0; a < CONDITIONS; ++a) {
            for (unsigned b = 0; b < CONDITIONS; ++b) {
                if ((into.empty & (1u << a)) != 0 && (next.empty & (1u << b)) != 0 && Possible(a | b)) {
                    empty = static_cast<uint16_t>(empty | (1u << (a | b)));
                }
            }
        }
        into.empty = empty;
    }

    // min copies, the last of them looping when max is unbounded, or else
    // max - min optional ones after them, nested: each is entered only
    // through the one before it, and the text may end after any.
    bool Repeat(const Node& read, Fragment& out) {
        if (read.min > MAX_COUNT || (read.max != UNBOUNDED && (read.max > MAX_COUNT || read.max < read.min))) {
            return false;
        }
        const size_t child = read.children.front();
        const bool loops = read.max == UNBOUNDED;
        const size_t copies = loops ? std::max<size_t>(read.min, 1) : read.max;
        Fragment part;
        Fragment exits;
        for (size_t i = 0; i < copies; ++i) {
            if (!loops && i == read.min) {
                Union(exits.last, exits.lastMasks, out.last, out.lastMasks);
                exits.empty = out.empty;
            }
            if (!Build(child, part)) {
                return false;
            }
            if (loops && i + 1 == copies) {
                Link(part, part);
                if (read.min == 0) {
                    part.empty |= 1;
                }
            }
            Concatenate(out, part);
            if (!loops && i >= read.min) {
                Union(exits.last, exits.lastMasks, out.last, out.lastMasks);
                exits.empty |= out.empty;
            }
        }
        if (!loops && read.max > read.min) {
            std::swap(out.last, exits.last);
            std::swap(out.lastMasks, exits.lastMasks);
            out.empty = exits.empty;
        }
        return true;
    }

    static void Union(Sets& into, uint16_t& intoMasks, const Sets& given, uint16_t givenMasks) {
        for (unsigned m = 0; m < CONDITIONS; ++m) {
            if ((givenMasks & (1u << m)) != 0) {
                into[m] |= given[m];
            }
        }
        intoMasks |= givenMasks;
    }

    const std::vector<Node>& m_nodes;
    std::vector<Bytes> m_taking;
    // Per mask of assertions, per position: the positions that may follow;
    // sized when first linked.
    std::array<Followers, CONDITIONS> m_follow;
    size_t m_steps = 0;
};

// The automaton without assertions: a position next to a word edge is split
// into its word and its other characters, so that each link can say which
// of the two it joins; the start and the end of the text count as other
// characters. Position 0 stays the start.
template <size_t N>
struct Resolved {
    using Positions = std::bitset<N>;
    using Followers = std::vector<Positions>;
    std::vector<Bytes> taking;
    Followers follow;
    Positions first;
    Positions accepting;
    bool emptyMatches = false;
};

template <size_t N>
bool Resolve(const PositionBuilder<N>& builder, const typename PositionBuilder<N>::Fragment& whole, Resolved<N>& out) {
    using Positions = std::bitset<N>;
    const std::vector<Bytes>& taking = builder.Taking();
    const size_t count = builder.Count();
    const unsigned edges = WORD_EDGE | NOT_WORD_EDGE;
    // Which positions a word edge touches.
    std::vector<bool> split(count, false);
    for (unsigned m = 0; m < CONDITIONS; ++m) {
        if ((m & edges) == 0) {
            continue;
        }
        for (size_t p = 1; builder.AnyFollow(m) && p < count; ++p) {
            const Positions& followers = builder.Follow(m, p);
            if (followers.any()) {
                split[p] = true;
            }
            for (size_t q = followers._Find_first(); q < count; q = followers._Find_next(q)) {
                split[q] = true;
            }
        }
        for (size_t q = whole.first[m]._Find_first(); q < count; q = whole.first[m]._Find_next(q)) {
            split[q] = true;
        }
        for (size_t p = whole.last[m]._Find_first(); p < count; p = whole.last[m]._Find_next(p)) {
            split[p] = true;
        }
    }
    // The parts of each position: 1 word characters, 2 the others, 3 both.
    const Bytes word = WordCharacters();
    std::vector<std::vector<std::pair<size_t, unsigned>>> parts(count);
    out.taking.assign(1, Bytes());
    for (size_t p = 1; p < count; ++p) {
        const Bytes kinds[2] = {taking[p] & word, taking[p] & ~word};
        for (unsigned kind = 1; kind <= 2; ++kind) {
            if (split[p] && kinds[kind - 1].any()) {
                parts[p].emplace_back(out.taking.size(), kind);
                out.taking.push_back(kinds[kind - 1]);
            }
        }
        if (!split[p]) {
            parts[p].emplace_back(out.taking.size(), 3);
            out.taking.push_back(taking[p]);
        }
        if (out.taking.size() > N) {
            return false;
        }
    }
    // Whether a link under the conditions m may join kinds a and b.
    const auto joins = [](unsigned m, unsigned a, unsigned b) {
        if ((m & WORD_EDGE) != 0) {
            return a != 3 && b != 3 && a != b;
        }
        if ((m & NOT_WORD_EDGE) != 0) {
            return a != 3 && b != 3 && a == b;
        }
        return true;
    };
    const unsigned other = 2;
    out.follow.assign(out.taking.size(), Positions());
    for (unsigned m = 0; m < CONDITIONS; ++m) {
        for (size_t p = 1; builder.AnyFollow(m) && p < count; ++p) {
            const Positions& followers = builder.Follow(m, p);
            for (size_t q = followers._Find_first(); q < count; q = followers._Find_next(q)) {
                for (const auto& from : parts[p]) {
                    for (const auto& to : parts[q]) {
                        if (joins(m, from.second, to.second)) {
                            out.follow[from.first].set(to.first);
                        }
                    }
                }
            }
        }
        // Nothing is read before the start or after the end.
        if ((m & TEXT_END) == 0) {
            for (size_t q = whole.first[m]._Find_first(); q < count; q = whole.first[m]._Find_next(q)) {
                for (const auto& to : parts[q]) {
                    if (joins(m, other, to.second)) {
                        out.first.set(to.first);
                    }
                }
            }
        }
        if ((m & TEXT_START) == 0) {
            for (size_t p = whole.last[m]._Find_first(); p < count; p = whole.last[m]._Find_next(p)) {
                for (const auto& from : parts[p]) {
                    if (joins(m, from.second, other)) {
                        out.accepting.set(from.first);
                    }
                }
            }
        }
        // The empty text is no word edge.
        if ((whole.empty & (1u << m)) != 0 && (m & WORD_EDGE) == 0) {
            out.emptyMatches = true;
        }
    }
    return true;
}

// Upper bound of the positions the nodes make, the start included: each
// word edge may split them in two.
size_t CountPositions(const std::vector<Node>& nodes, size_t node, bool& wordEdges) {
    const Node& read = nodes[node];
    size_t count = 0;
    switch (read.kind) {
    case Node::Kind::Class:
        return 1;
    case Node::Kind::Assertion:
        wordEdges = wordEdges || (read.min & (WORD_EDGE | NOT_WORD_EDGE)) != 0;
        return 0;
    case Node::Kind::Sequence:
    case Node::Kind::Alternation:
        for (const size_t child : read.children) {
            count = std::min<size_t>(count + CountPositions(nodes, child, wordEdges), UNBOUNDED / 2);
        }
        return count;
    case Node::Kind::Repeat: {
        const size_t copies = read.max == UNBOUNDED ? std::max<size_t>(read.min, 1) : read.max;
        const size_t each = CountPositions(nodes, read.children.front(), wordEdges);
        return copies != 0 && each > UNBOUNDED / 2 / copies ? UNBOUNDED / 2 : each * copies;
    }
    }
    return 0;
}

}  // namespace

// Builds the automaton with sets of N positions.
struct PositionAutomaton::Assembly {
    template <size_t N>
    static std::unique_ptr<PositionAutomaton> Run(const std::vector<Node>& nodes, size_t root, size_t memoryLimit) {
        using Positions = std::bitset<N>;
        PositionBuilder<N> builder(nodes);
        typename PositionBuilder<N>::Fragment whole;
        Resolved<N> resolved;
        if (!builder.Build(root, whole) || !Resolve(builder, whole, resolved)) {
            return nullptr;
        }
        const std::vector<Bytes>& taking = resolved.taking;
        std::vector<Positions>& follow = resolved.follow;

        std::unique_ptr<PositionAutomaton> out(new PositionAutomaton());
        const size_t positions = taking.size();
        const size_t words = (positions + 63) / 64;
        out->m_positions = positions;
        out->m_words = words;
        out->m_nullable = resolved.emptyMatches;
        out->m_first.assign(words, 0);
        out->m_shifted.assign(words, 0);
        out->m_looping.assign(words, 0);
        out->m_accepting.assign(words, 0);
        out->m_taking.assign(256 * words, 0);
        for (size_t p = 0; p < positions; ++p) {
            const uint64_t bit = uint64_t{1} << (p % 64);
            if (resolved.first.test(p)) {
                out->m_first[p / 64] |= bit;
            }
            if (p + 1 < positions && follow[p].test(p + 1)) {
                out->m_shifted[p / 64] |= bit;
                follow[p].reset(p + 1);
            }

            if (follow[p].test(p)) {
                out->m_looping[p / 64] |= bit;
                follow[p].reset(p);
            }
            if (resolved.accepting.test(p)) {
                out->m_accepting[p / 64] |= bit;
            }
            for (size_t value = taking[p]._Find_first(); value < 256; value = taking[p]._Find_next(value)) {
                out->m_taking[value * words + p / 64] |= bit;
            }
        }
        SelectShifts<N>(follow, *out);
        for (size_t chunk = 0; chunk * 8 < positions; ++chunk) {
            if (NeedsTable(follow, chunk)) {
                out->m_tableChunks.push_back(static_cast<uint32_t>(chunk));
            }
        }
#ifdef POSITION_AUTOMATON_DEBUG
        std::fprintf(stderr, "positions %zu words %zu tables %zu tests %zu work %zu memory %zu\n", positions, words,
                     out->m_tableChunks.size(), out->m_tests.size() / (2 * words), out->GetWork(), out->GetMemory());
#endif
        if (out->GetWork() > MAX_WORK || out->GetMemory() > memoryLimit) {
            return nullptr;
        }
        out->m_tables.assign(out->m_tableChunks.size() * 256 * words, 0);
        for (size_t t = 0; t < out->m_tableChunks.size(); ++t) {
            const size_t base = out->m_tableChunks[t] * 8;
            uint64_t* const table = &out->m_tables[t * 256 * words];
            for (size_t value = 1; value < 256; ++value) {
                // The entry of value is the one without its lowest bit, with that
                // bit's followers added.
                const size_t lowest = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(value)));
                const uint64_t* const rest = table + (value & (value - 1)) * words;
                uint64_t* const entry = table + value * words;
                for (size_t w = 0; w < words; ++w) {
                    entry[w] = rest[w];
                }
                if (base + lowest >= positions) {
                    continue;
                }
                const Positions& followers = follow[base + lowest];
                for (size_t p = followers._Find_first(); p < positions; p = followers._Find_next(p)) {
                    entry[p / 64] |= uint64_t{1} << (p % 64);
                }
            }
        }
        return out;
    }

    template <size_t N>
    static bool NeedsTable(const std::vector<std::bitset<N>>& follow, size_t chunk) {
        for (size_t p = chunk * 8; p < chunk * 8 + 8 && p < follow.size(); ++p) {
            if (follow[p].any()) {
                return true;
            }
        }
        return false;
    }

    // Moves the links to the position a few ahead (as from a position split
    // at a word edge, or into the second of two alternatives) out of follow
    // into a shift by that distance. Tests are chosen after, and each shift
    // that then spares no table goes back (it costs the words of one).
    template <size_t N>
    static void SelectShifts(std::vector<std::bitset<N>>& follow, PositionAutomaton& out) {
        const size_t positions = out.m_positions;
        const size_t words = out.m_words;
        const size_t chunks = (positions + 7) / 8;
        std::vector<std::vector<size_t>> moved(MAX_SHIFT + 1);
        for (size_t distance = 2; distance <= MAX_SHIFT; ++distance) {
            for (size_t p = 0; p + distance < positions; ++p) {
                if (follow[p].test(p + distance)) {
                    follow[p].reset(p + distance);
                    moved[distance].push_back(p);
                }
            }
        }
        SelectTestedTargets<N>(follow, out);
        for (size_t distance = 2; distance <= MAX_SHIFT; ++distance) {
            if (moved[distance].empty()) {
                continue;
            }
            std::vector<bool> before(chunks);
            for (size_t chunk = 0; chunk < chunks; ++chunk) {
                before[chunk] = NeedsTable(follow, chunk);
            }
            bool spares = false;
            for (const size_t p : moved[distance]) {
                spares = spares || !before[p / 8];
            }
            if (!spares) {
                for (const size_t p : moved[distance]) {
                    follow[p].set(p + distance);
                }
                continue;
            }
            std::vector<uint64_t> mask(words, 0);
            for (const size_t p : moved[distance]) {
                mask[p / 64] |= uint64_t{1} << (p % 64);
            }
            out.m_shifts.push_back(static_cast<uint8_t>(distance));
            out.m_shiftMasks.insert(out.m_shiftMasks.end(), mask.begin(), mask.end());
        }
    }

    // Moves the links to each position whose predecessors lie in several
    // chunks out of follow into one test of them all, where that spares a
    // table.
    template <size_t N>
    static void SelectTestedTargets(std::vector<std::bitset<N>>& follow, PositionAutomaton& out) {
        using Positions = std::bitset<N>;
        const size_t positions = out.m_positions;
        const size_t words = out.m_words;
        const size_t chunks = (positions + 7) / 8;
        // Links each chunk still needs its table for.
        std::vector<size_t> chunkLinks(chunks, 0);
        std::vector<Positions> predecessors(positions);
        for (size_t p = 1; p < positions; ++p) {
            for (size_t q = follow[p]._Find_first(); q < positions; q = follow[p]._Find_next(q)) {
                predecessors[q].set(p);
                ++chunkLinks[p / 8];
            }
        }
        // Targets with the same predecessors are tested together; a group
        // whose predecessors lie in one chunk stays in its table.
        std::unordered_map<Positions, Positions> groups;
        for (size_t q = 1; q < positions; ++q) {
            if (predecessors[q].any()) {
                groups[predecessors[q]].set(q);
            }
        }
        struct Group {
            size_t spread;  // chunks
            const Positions* from;
            const Positions* to;
        };
        std::vector<Group> spread;
        for (const auto& group : groups) {
            size_t count = 0;
            size_t last = SIZE_MAX;
            for (size_t p = group.first._Find_first(); p < positions; p = group.first._Find_next(p)) {
                count += p / 8 != last ? 1 : 0;
                last = p / 8;
            }
            if (count >= 2) {
                spread.push_back({count, &group.first, &group.second});
            }
        }
        // Tested: every group whose predecessors lie in at least some
        // number of chunks, that number chosen for the least work.
        const auto work = [&](size_t least) {
            std::vector<size_t> remaining = chunkLinks;
            size_t tests = 0;
            for (const Group& group : spread) {
                if (group.spread < least) {
                    continue;
                }
                ++tests;
                const size_t targets = group.to->count();
                for (size_t p = group.from->_Find_first(); p < positions; p = group.from->_Find_next(p)) {
                    remaining[p / 8] -= targets;
                }
            }
            const size_t tables =
                static_cast<size_t>(std::count_if(remaining.begin(), remaining.end(), [](size_t n) { return n > 0; }));
            return words * (2 + tables + 2 * tests);
        };
        size_t least = SIZE_MAX;
        for (const size_t candidate : {2, 3, 4, 6, 8, 12, 16, 24, 32, 64}) {
            if (work(candidate) < work(least)) {
                least = candidate;
            }
        }
        for (const Group& group : spread) {
            if (group.spread < least) {
                continue;
            }
            const Positions& from = *group.from;
            const size_t base = out.m_tests.size();
            out.m_tests.resize(base + 2 * words, 0);
            for (size_t p = from._Find_first(); p < positions; p = from._Find_next(p)) {
                follow[p] &= ~*group.to;
                out.m_tests[base + p / 64] |= uint64_t{1} << (p % 64);
            }
            for (size_t q = group.to->_Find_first(); q < positions; q = group.to->_Find_next(q)) {
                out.m_tests[base + words + q / 64] |= uint64_t{1} << (q % 64);
            }
        }
    }
};

std::unique_ptr<PositionAutomaton> PositionAutomaton::Build(const std::string& spelled, size_t memoryLimit) {
    std::vector<Node> nodes;
    size_t root = 0;
    if (!SpellingReader(spelled, nodes).Run(root)) {
        return nullptr;
    }
    bool wordEdges = false;
    size_t count = CountPositions(nodes, root, wordEdges);
    count = (wordEdges ? 2 * count : count) + 1;
    if (count <= 64) {
        return Assembly::Run<64>(nodes, root, memoryLimit);
    }
    if (count <= 256) {
        return Assembly::Run<256>(nodes, root, memoryLimit);
    }
    return Assembly::Run<MAX_POSITIONS>(nodes, root, memoryLimit);
}

size_t PositionAutomaton::GetMemory() const {
    return (m_tableChunks.size() * 256 + 256 + 4) * m_words * sizeof(uint64_t) +
           (m_shiftMasks.size() + m_tests.size()) * sizeof(uint64_t) + m_shifts.size();
}

template <size_t Words>
bool PositionAutomaton::MatchWith(const std::string& text) const {
    if (text.empty()) {
        return m_nullable;
    }
    const unsigned char* byte = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = byte + text.size();
    uint64_t live[Words];
    uint64_t any = 0;
    for (size_t w = 0; w < Words; ++w) {
        live[w] = m_first[w] & m_taking[*byte * Words + w];
        any |= live[w];
    }
    const uint64_t* const tables = m_tables.data();
    const uint32_t* const chunks = m_tableChunks.data();
    const size_t chunkCount = m_tableChunks.size();
    const uint64_t* const tests = m_tests.data();
    const uint8_t* const shifts = m_shifts.data();
    const uint64_t* const shiftMasks = m_shiftMasks.data();
    const size_t shiftCount = m_shifts.size();
    const size_t testCount = m_tests.size() / (2 * m_words);
    while (any != 0 && ++byte != end) {
        uint64_t next[Words];
        uint64_t carry = 0;
        for (size_t w = 0; w < Words; ++w) {
            const uint64_t moved = live[w] & m_shifted[w];
            next[w] = (moved << 1) | carry | (live[w] & m_looping[w]);
            carry = moved >> 63;
        }
        for (size_t k = 0; k < shiftCount; ++k) {
            const unsigned distance = shifts[k];
            const uint64_t* const mask = shiftMasks + k * Words;
            carry = 0;
            for (size_t w = 0; w < Words; ++w) {
                const uint64_t moved = live[w] & mask[w];
                next[w] |= (moved << distance) | carry;
                carry = moved >> (64 - distance);
            }
        }
        for (size_t t = 0; t < chunkCount; ++t) {
            const uint32_t chunk = chunks[t];
            const size_t value = (live[chunk / 8] >> (chunk % 8 * 8)) & 0xFF;
            const uint64_t* const entry = tables + (t * 256 + value) * Words;
            for (size_t w = 0; w < Words; ++w) {
                next[w] |= entry[w];
            }
        }
        for (size_t t = 0; t < testCount; ++t) {
            const uint64_t* const from = tests + 2 * t * Words;
            uint64_t hit = 0;
            for (size_t w = 0; w < Words; ++w) {
                hit |= live[w] & from[w];
            }
            const uint64_t all = uint64_t{0} - static_cast<uint64_t>(hit != 0);
            for (size_t w = 0; w < Words; ++w) {
                next[w] |= from[Words + w] & all;
            }
        }
        const uint64_t* const taking = &m_taking[*byte * Words];
        any = 0;
        for (size_t w = 0; w < Words; ++w) {
            live[w] = next[w] & taking[w];
            any |= live[w];
        }
    }
    if (any == 0) {
        return false;
    }
    for (size_t w = 0; w < Words; ++w) {
        if ((live[w] & m_accepting[w]) != 0) {
            return true;
        }
    }
    return false;
}

bool PositionAutomaton::MatchAnyWidth(const std::string& text) const {
    const size_t Words = m_words;
    if (text.empty()) {
        return m_nullable;
    }
    const unsigned char* byte = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = byte + text.size();
    std::vector<uint64_t> live(Words);
    std::vector<uint64_t> next(Words);
    uint64_t any = 0;
    for (size_t w = 0; w < Words; ++w) {
        live[w] = m_first[w] & m_taking[*byte * Words + w];
        any |= live[w];
    }
    const uint64_t* const tables = m_tables.data();
    const uint32_t* const chunks = m_tableChunks.data();
    const size_t chunkCount = m_tableChunks.size();
    const uint64_t* const tests = m_tests.data();
    const uint8_t* const shifts = m_shifts.data();
    const uint64_t* const shiftMasks = m_shiftMasks.data();
    const size_t shiftCount = m_shifts.size();
    const size_t testCount = m_tests.size() / (2 * m_words);
    while (any != 0 && ++byte != end) {
        uint64_t carry = 0;
        for (size_t w = 0; w < Words; ++w) {
            const uint64_t moved = live[w] & m_shifted[w];
            next[w] = (moved << 1) | carry | (live[w] & m_looping[w]);
            carry = moved >> 63;
        }
        for (size_t k = 0; k < shiftCount; ++k) {
            const unsigned distance = shifts[k];
            const uint64_t* const mask = shiftMasks + k * Words;
            carry = 0;
            for (size_t w = 0; w < Words; ++w) {
                const uint64_t moved = live[w] & mask[w];
                next[w] |= (moved << distance) | carry;
                carry = moved >> (64 - distance);
            }
        }
        for (size_t t = 0; t < chunkCount; ++t) {
            const uint32_t chunk = chunks[t];
            const size_t value = (live[chunk / 8] >> (chunk % 8 * 8)) & 0xFF;
            const uint64_t* const entry = tables + (t * 256 + value) * Words;
            for (size_t w = 0; w < Words; ++w) {
                next[w] |= entry[w];
            }
        }
        for (size_t t = 0; t < testCount; ++t) {
            const uint64_t* const from = tests + 2 * t * Words;
            uint64_t hit = 0;
            for (size_t w = 0; w < Words; ++w) {
                hit |= live[w] & from[w];
            }
            const uint64_t all = uint64_t{0} - static_cast<uint64_t>(hit != 0);
            for (size_t w = 0; w < Words; ++w) {
                next[w] |= from[Words + w] & all;
            }
        }
        const uint64_t* const taking = &m_taking[*byte * Words];
        any = 0;
        for (size_t w = 0; w < Words; ++w) {
            live[w] = next[w] & taking[w];
            any |= live[w];
        }
    }
    if (any == 0) {
        return false;
    }
    for (size_t w = 0; w < Words; ++w) {
        if ((live[w] & m_accepting[w]) != 0) {
            return true;
        }
    }
    return false;
}

bool PositionAutomaton::Match(const std::string& text) const {
    switch (m_words) {
    case 1:
        return MatchWith<1>(text);
    case 2:
        return MatchWith<2>(text);
    case 3:
        return MatchWith<3>(text);
    case 4:
        return MatchWith<4>(text);
    case 5:
        return MatchWith<5>(text);
    case 6:
        return MatchWith<6>(text);
    case 7:
        return MatchWith<7>(text);
    case 8:
        return MatchWith<8>(text);
    case 9:
        return MatchWith<9>(text);
    case 10:
        return MatchWith<10>(text);
    case 11:
        return MatchWith<11>(text);
    case 12:
        return MatchWith<12>(text);
    case 13:
        return MatchWith<13>(text);
    case 14:
        return MatchWith<14>(text);
    case 15:
        return MatchWith<15>(text);
    case 16:
        return MatchWith<16>(text);
    default:
        return MatchAnyWidth(text);
    }
}

}  // namespace zub
