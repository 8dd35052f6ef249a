#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ZubUtils/text/PatternSpelling.h"

// Glushkov's construction over the nodes of a pattern, for
// PositionAutomaton: the positions, which may follow which, and the word
// edges resolved by splitting positions.
namespace zub {
namespace pattern {

// Nodes built, copies included: patterns of empty groups repeated make no
// positions but still cost work.
constexpr size_t MAX_STEPS = 20000;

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
                Union(out.first, out.firstMasks, part.first, part.firstMasks);
                Union(out.last, out.lastMasks, part.last, part.lastMasks);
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

}  // namespace pattern
}  // namespace zub
