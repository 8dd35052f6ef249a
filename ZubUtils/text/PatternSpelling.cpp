/*
 * Parses the text of a regular expression into a flat vector of nodes that name their children by
 * index, and bounds how many automaton positions such a tree makes. Parsing is recursive descent
 * over one shared cursor: an alternation reads sequences, a sequence reads atoms with their
 * quantifiers, and a group inside an atom starts a nested alternation. Children are added before
 * their parent, so a parent's index is the larger one. A refusal ends the whole parse and leaves
 * the nodes added so far in the vector. Counting follows the indices unchecked, so it needs the
 * root of a successful read.
 */
#include "ZubUtils/text/PatternSpelling.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zub {
namespace pattern {

namespace {

Bytes Range(unsigned char low, unsigned char high) {
    Bytes out;
    // The counter is wider than a byte so that high may be 0xFF; an unsigned char would wrap to 0
    // and the loop would not end.
    for (unsigned value = low; value <= high; ++value) {
        out.set(value);
    }
    return out;
}

Bytes Digits() {
    return Range('0', '9');
}

}  // namespace

Bytes WordCharacters() {
    Bytes out = Digits() | Range('A', 'Z') | Range('a', 'z');
    out.set('_');
    return out;
}

namespace {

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
        // Tab to carriage return is 0x09 to 0x0D, so vertical tab and form feed count as spaces
        // too.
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

// Each step returns false for anything it does not take.
class SpellingReader {
public:
    // Keeps references to both arguments, which must outlive the reader.
    SpellingReader(const std::string& spelled, std::vector<Node>& nodes) : m_text(spelled), m_nodes(nodes) {}

    bool Run(size_t& root) {
        m_end = m_text.size();
        // A stray ")" ends the outermost alternation without an error, so "a)" is refused only
        // because the cursor has not reached the end.
        return Alternation(root, 0) && m_at == m_end;
    }

private:
    size_t Add(Node node) {
        m_nodes.push_back(std::move(node));
        return m_nodes.size() - 1;
    }

    bool Alternation(size_t& out, size_t depth) {
        // Depth is the number of groups open around this point, so 64 nested groups pass and a
        // 65th is refused, which bounds the recursion.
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
            // Valid for this iteration only: the next Sequence adds nodes, and a growing vector
            // moves its elements.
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
            // A lone branch is passed up as it is, so a group around a single class still counts
            // as a class to the alternation outside.
            out = alternation.children.front();
        } else if (classes) {
            // The branches' own nodes stay in the vector with no parent: "a|b" leaves two
            // single-byte classes beside the merged one. Follow the tree from the root, not the
            // vector from front to back.
            out = Add(Node{Node::Kind::Class, merged, {}, 0, 0});
        } else {
            out = Add(std::move(alternation));
        }
        return true;
    }

    // Stops before "|" or ")" and leaves it to the caller. An empty branch, as in "a|", becomes a
    // Sequence without children.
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
                // Probes for a second repeat straight after the first, such as "a**" or "a*{2}";
                // the values it reads do not matter.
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
        // Starts past the "{" that the caller has already seen at m_at.
        size_t at = m_at + 1;
        // As the linear engine reads a count: no leading zeros, or it is text.
        const auto number = [&](size_t& value) {
            const size_t start = at;
            if (at + 1 < m_end && m_text[at] == '0' && std::isdigit(static_cast<unsigned char>(m_text[at + 1]))) {
                return false;
            }
            value = 0;
            // Nine digits at most are read, so value cannot overflow; a tenth fails the check
            // below.
            while (at < m_end && std::isdigit(static_cast<unsigned char>(m_text[at])) && at - start < 9) {
                value = value * 10 + static_cast<size_t>(m_text[at++] - '0');
            }
            return at > start && (at >= m_end || !std::isdigit(static_cast<unsigned char>(m_text[at])));
        };
        if (!number(min)) {
            return false;
        }
        // "{3}" gives 3 and 3, "{3,}" gives 3 and UNBOUNDED, and "{3,5}" gives 3 and 5.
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

    // Returns false without moving when no repeat starts here, which is no error by itself. A
    // failed count may already have changed min and max, so use them only after true.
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
            // The end already lies past the "}", so this returns before the shared step below,
            // which would skip one character more.
            m_at = end;
            return true;
        }
        default:
            return false;
        }
        ++m_at;
        return true;
    }

    // Needs a character at m_at, which the loop in Sequence checks. Cases that yield bytes break
    // to the shared Class node at the bottom, while groups and assertions return with their own
    // node.
    bool Atom(size_t& out, size_t depth) {
        const char c = m_text[m_at];
        Bytes bytes;
        switch (c) {
        case '(':
            ++m_at;
            if (m_at < m_end && m_text[m_at] == '?') {
                // Of the "(?" forms only "(?:" is taken, and it is read just like a plain group,
                // since nodes record no captures.
                if (m_at + 1 >= m_end || m_text[m_at + 1] != ':') {
                    return false;
                }
                m_at += 2;
            }
            // The nested alternation also stops at the end of the text, so an unclosed "(a" has to
            // be refused here.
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
            // Handled before Escape, because a word edge is a condition on the place and matches
            // no byte.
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
            // Anything short of a full count, such as "{x" or "{,5}", leaves the brace as an
            // ordinary byte.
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
        // The walk spells a dot out as "[^\n\r]", so a bare one is given no meaning here.
        case '.':
            return false;
        default:
            // Without the cast a negative char would become a huge index, and std::bitset::set
            // would throw.
            bytes.set(static_cast<unsigned char>(c));
            ++m_at;
        }
        out = Add(Node{Node::Kind::Class, bytes, {}, 0, 0});
        return true;
    }

    // Length is how many characters the assertion takes in the spelling; the condition travels in
    // the node's min.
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
        // Moves on before the escape is known to be valid, which does no harm since a failure ends
        // the parse.
        m_at += 2;
        switch (escaped) {
        case 'x': {
            if (m_at + 2 > m_end) {
                return false;
            }
            if (!std::isxdigit(static_cast<unsigned char>(m_text[m_at])) ||
                !std::isxdigit(static_cast<unsigned char>(m_text[m_at + 1]))) {
                return false;
            }
            // Both digits were checked above, so std::stoi cannot throw; "\x41" sets byte 65.
            out.set(static_cast<size_t>(std::stoi(m_text.substr(m_at, 2), nullptr, 16)));
            m_at += 2;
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
        // Bracket takes the class escapes itself before it asks for a single character, so what is
        // left here is refused.
        if (inBracket) {
            return false;
        }
        return ClassEscape(escaped, out);
    }

    // Replaces out rather than adding to it, so Bracket passes a temporary. The complements span
    // all 256 bytes: "\D" includes 0x80 to 0xFF.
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
        // Within a bracket a successful Escape sets exactly one bit, so the first one is the
        // character.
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
        // A "]" in first place is an ordinary member: "[]a]" holds "]" and "a".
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
            // std::strchr also finds the terminating null, so the second test keeps a backslash
            // before a null byte from passing as a class escape.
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
            // A "-" right before the closing "]" is an ordinary character, so "[a-]" holds "a" and
            // "-".
            if (m_at + 1 < m_end && m_text[m_at] == '-' && m_text[m_at + 1] != ']') {
                ++m_at;
                // Refuses a reversed range, and also a class as its upper end, since "\d" is not a
                // single character.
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
            // Done last, on the finished union, so "[^a]" holds the 255 other bytes, line feed
            // included.
            out = ~out;
        }
        return true;
    }

    const std::string& m_text;
    std::vector<Node>& m_nodes;
    size_t m_at = 0;
    size_t m_end = 0;
};

// Sums one position per class below the node. It sets wordEdges when it meets a word edge and
// never clears it, so one flag serves the whole tree.
size_t Count(const std::vector<Node>& nodes, size_t node, bool& wordEdges) {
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
            // Both terms are at most half of SIZE_MAX, so the sum cannot wrap before it is capped.
            count = std::min<size_t>(count + Count(nodes, child, wordEdges), UNBOUNDED / 2);
        }
        return count;
    case Node::Kind::Repeat: {
        // A loop reuses its last copy: "{2,}" needs 2, "*" needs 1, and "{2,5}" needs all 5.
        const size_t copies = read.max == UNBOUNDED ? std::max<size_t>(read.min, 1) : read.max;
        const size_t each = Count(nodes, read.children.front(), wordEdges);
        // Dividing first avoids an overflowing product, and "{0}" skips the division and gives 0.
        // For "(?:ab){3}", 2 positions times 3 copies make 6.
        return copies != 0 && each > UNBOUNDED / 2 / copies ? UNBOUNDED / 2 : each * copies;
    }
    }
    return 0;
}

}  // namespace

// Root is meaningful only when this returns true.
bool ReadSpelling(const std::string& spelled, std::vector<Node>& nodes, size_t& root) {
    return SpellingReader(spelled, nodes).Run(root);
}

size_t CountPositions(const std::vector<Node>& nodes, size_t root) {
    bool wordEdges = false;
    const size_t count = Count(nodes, root, wordEdges);
    // For "\bab" this gives 2 * 2 + 1 = 5. Count stops at half of SIZE_MAX, so even the doubled
    // value plus one still fits.
    return (wordEdges ? 2 * count : count) + 1;
}

}  // namespace pattern
}  // namespace zub
