/*
 * Compiles a spelled pattern into bit masks and tables, then runs texts through them one byte at a
 * time. Build reads the nodes and picks a set size; Assembly::Run has PositionBuilder link the
 * positions and Resolve remove the word edges, then shares the links out among shifts, tests and
 * tables. The set of links, follow, is used up on the way: a link handed to a mask, shift or test
 * leaves it, and what remains at the end fills the tables. MatchWith ORs the results of all these
 * mechanisms, so a link lost between two steps would be a missed match.
 */
#include "ZubUtils/text/PositionAutomaton.h"

#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "ZubUtils/text/PatternSpelling.h"
#include "ZubUtils/text/PositionBuilder.h"

namespace zub {

using pattern::Bytes;
using pattern::Node;

// Builds the automaton with sets of N positions.
struct PositionAutomaton::Assembly {
    // Returns null on any refusal: a construct or size the builder rejects, more than N positions
    // after splitting, or work or memory over the bounds. N only sizes the sets during
    // construction; the result is laid out by the positions really used.
    template <size_t N>
    static std::unique_ptr<PositionAutomaton> Run(const std::vector<Node>& nodes, size_t root, size_t memoryLimit) {
        using Positions = std::bitset<N>;
        pattern::PositionBuilder<N> builder(nodes);
        typename pattern::PositionBuilder<N>::Fragment whole;
        pattern::Resolved<N> resolved;
        if (!builder.Build(root, whole) || !pattern::Resolve(builder, whole, resolved)) {
            return nullptr;
        }
        // The positions are those after splitting, with the start at 0. The start takes no byte
        // and has no links here: what may come first is held in resolved.first instead.
        const std::vector<Bytes>& taking = resolved.taking;
        std::vector<Positions>& follow = resolved.follow;

        // The constructor is private, so std::make_unique could not call it; this nested struct
        // can.
        std::unique_ptr<PositionAutomaton> out(new PositionAutomaton());
        const size_t positions = taking.size();
        // Rounded up: 64 positions fit one word, 65 need two. Every mask and table row below is
        // this many words long.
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
            // A link to the next position goes into the mask and out of follow, so that a plain
            // run of characters leaves nothing behind that would call for a table.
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
            // _Find_next gives the size of the set, 256, when no bit is left, which ends the loop.
            // Each row holds all positions for one byte value, so matching filters the live set
            // with one AND per word.
            for (size_t value = taking[p]._Find_first(); value < 256; value = taking[p]._Find_next(value)) {
                out->m_taking[value * words + p / 64] |= bit;
            }
        }
        // Links a few ahead become shifts, tests are chosen, and each shift
        // that then spares no table goes back (it costs the words of one).
        std::vector<std::vector<size_t>> moved = TakeShortLinks<N>(follow, positions);
        // The order matters: the tests are chosen from the links that are no short shifts, and
        // whether a shift spares a table can be told only once the tests have taken their links
        // away.
        SelectTestedTargets<N>(follow, *out);
        KeepSparingShifts<N>(follow, moved, *out);
        for (size_t chunk = 0; chunk * 8 < positions; ++chunk) {
            if (NeedsTable(follow, chunk)) {
                out->m_tableChunks.push_back(static_cast<uint32_t>(chunk));
            }
        }
        // Both figures depend on the list of chunks and not on the tables themselves, so the
        // bounds are checked before the largest allocation is made.
        if (out->GetWork() > MAX_WORK || out->GetMemory() > memoryLimit) {
            return nullptr;
        }
        // Entry 0 of each table stays zero: no live position in the chunk adds no follower.
        out->m_tables.assign(out->m_tableChunks.size() * 256 * words, 0);
        for (size_t t = 0; t < out->m_tableChunks.size(); ++t) {
            const size_t base = out->m_tableChunks[t] * 8;
            uint64_t* const table = &out->m_tables[t * 256 * words];
            // Ascending order guarantees that the entry built upon is complete. For value 6
            // (binary 110) the lowest bit is 1, so the entry is that of 4 plus the followers of
            // position base + 1.
            for (size_t value = 1; value < 256; ++value) {
                // The entry of value is the one without its lowest bit, with that
                // bit's followers added.
                const size_t lowest = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(value)));
                const uint64_t* const rest = table + (value & (value - 1)) * words;
                uint64_t* const entry = table + value * words;
                for (size_t w = 0; w < words; ++w) {
                    entry[w] = rest[w];
                }
                // The last chunk may be partly filled: with 10 positions, chunk 1 starts at 8 and
                // its bits 2 to 7 stand for nothing. Reading follow for them would run past its
                // end.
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

    // Whether any link from the chunk's positions is still in follow. The answer changes as links
    // are taken out, so it holds only for the moment of the call.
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
    // at a word edge, or into the second of two alternatives) out of follow:
    // per distance, the positions they leave.
    template <size_t N>
    static std::vector<std::vector<size_t>> TakeShortLinks(std::vector<std::bitset<N>>& follow, size_t positions) {
        // Indexed by distance, so entries 0 and 1 stay empty: links to the position itself and to
        // the next one have already left follow for their own masks.
        std::vector<std::vector<size_t>> moved(MAX_SHIFT + 1);
        for (size_t distance = 2; distance <= MAX_SHIFT; ++distance) {
            for (size_t p = 0; p + distance < positions; ++p) {
                if (follow[p].test(p + distance)) {
                    follow[p].reset(p + distance);
                    moved[distance].push_back(p);
                }
            }
        }
        return moved;
    }

    // A shift by each distance whose links spare a table; the others go
    // back into follow.
    template <size_t N>
    static void KeepSparingShifts(std::vector<std::bitset<N>>& follow, const std::vector<std::vector<size_t>>& moved,
                                  PositionAutomaton& out) {
        const size_t words = out.m_words;
        for (size_t distance = 2; distance <= MAX_SHIFT; ++distance) {
            const std::vector<size_t>& from = moved[distance];
            if (from.empty()) {
                continue;
            }
            // If every source lies in a chunk that needs a table anyway, the shift would add work
            // and save none. Putting its links back gives no further chunk a table, so the choice
            // for one distance does not alter that for the next.
            if (std::all_of(from.begin(), from.end(), [&](size_t p) { return NeedsTable(follow, p / 8); })) {
                for (const size_t p : from) {
                    follow[p].set(p + distance);
                }
                continue;
            }
            std::vector<uint64_t> mask(words, 0);
            for (const size_t p : from) {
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
            // Both views of the links are built together: predecessors by target, to find groups,
            // and a count per chunk, to tell when a chunk's last link is gone.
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
        // The pointers refer to the keys and values of groups, which must not be changed while
        // spread is in use.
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
                // Positions come in ascending order, so a chunk is counted once, when it first
                // differs from the last. SIZE_MAX is no chunk, which makes the first position
                // count.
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
                    // Each target has one set of predecessors and so belongs to one group; no link
                    // is subtracted twice and the count cannot wrap below zero.
                    remaining[p / 8] -= targets;
                }
            }
            const size_t tables =
                static_cast<size_t>(std::count_if(remaining.begin(), remaining.end(), [](size_t n) { return n > 0; }));
            // Counted in words per byte, shifts left out. With one word, a target 40 reached only
            // from 1, 9 and 17 costs 2 + 3 = 5 through three tables, but 2 + 2 = 4 through one
            // test.
            return words * (2 + tables + 2 * tests);
        };
        // SIZE_MAX means that no group is tested. A candidate must be strictly better to replace
        // it, so a tie keeps the tables.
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
                // All targets of the group share these predecessors, so each bit cleared here is a
                // link that the test now carries.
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
    if (!pattern::ReadSpelling(spelled, nodes, root)) {
        return nullptr;
    }
    // The smallest set that holds the count keeps construction cheap. A count over the chosen size
    // is refused inside Run, which is why the last case needs no check of its own.
    const size_t count = pattern::CountPositions(nodes, root);
    if (count <= 64) {
        return Assembly::Run<64>(nodes, root, memoryLimit);
    }
    if (count <= 256) {
        return Assembly::Run<256>(nodes, root, memoryLimit);
    }
    return Assembly::Run<MAX_POSITIONS>(nodes, root, memoryLimit);
}

size_t PositionAutomaton::GetMemory() const {
    // The 256 is for the rows of m_taking, the 4 for the first, shifted, looping and accepting
    // masks. With one word and two tables this part is (512 + 260) * 8 = 6176 bytes.
    return (m_tableChunks.size() * 256 + 256 + 4) * m_words * sizeof(uint64_t) +
           (m_shiftMasks.size() + m_tests.size()) * sizeof(uint64_t) + m_shifts.size();
}

// Words must equal m_words, since the rows are found by multiplying with it. As a constant it
// gives the live sets a fixed size on the stack, so matching allocates nothing.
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
        // The first byte has no live set to move from: the positions that may come first are
        // filtered by the byte itself.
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
    // Once no position is live none can come back, so the rest of the text is left unread. The
    // test of any comes first, and byte moves on only if it passes.
    while (any != 0 && ++byte != end) {
        uint64_t next[Words];
        uint64_t carry = 0;
        for (size_t w = 0; w < Words; ++w) {
            const uint64_t moved = live[w] & m_shifted[w];
            next[w] = (moved << 1) | carry | (live[w] & m_looping[w]);
            // A position at the top of a word moves into the next one: 63 goes to 64, bit 0 of
            // word 1.
            carry = moved >> 63;
        }
        for (size_t k = 0; k < shiftCount; ++k) {
            const unsigned distance = shifts[k];
            const uint64_t* const mask = shiftMasks + k * Words;
            carry = 0;
            for (size_t w = 0; w < Words; ++w) {
                const uint64_t moved = live[w] & mask[w];
                next[w] |= (moved << distance) | carry;
                // The distance lies between 2 and MAX_SHIFT, so neither shift reaches 64, which
                // would be undefined. At distance 3, position 62 gives 1 << 62 >> 61 = 2, bit 1 of
                // the next word, which is position 65.
                carry = moved >> (64 - distance);
            }
        }
        for (size_t t = 0; t < chunkCount; ++t) {
            const uint32_t chunk = chunks[t];
            // Chunk 9 holds positions 72 to 79: word 1, bits 8 to 15.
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
            // All ones on a hit and zero otherwise, so the targets are added without a branch that
            // depends on the text.
            const uint64_t all = uint64_t{0} - static_cast<uint64_t>(hit != 0);
            for (size_t w = 0; w < Words; ++w) {
                next[w] |= from[Words + w] & all;
            }
        }
        const uint64_t* const taking = &m_taking[*byte * Words];
        any = 0;
        for (size_t w = 0; w < Words; ++w) {
            // The moves give every position that may follow; only those that take the current byte
            // stay live.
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
    // The words follow from the positions used, not from the set size of Build: 300 positions are
    // built with the largest sets but matched with 5 words. The start alone already needs one
    // word, so 0 does not occur.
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
    default:
        static_assert(MAX_POSITIONS <= 16 * 64, "one case per word");
        return MatchWith<16>(text);
    }
}

}  // namespace zub
