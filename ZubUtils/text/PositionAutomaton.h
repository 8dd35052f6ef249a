#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zub {

// A whole-text matcher that keeps the live positions of a pattern (one per
// character or class that each copy of an atom puts in it) as bits. Each
// byte of the text moves every live position to the positions that may
// follow it: to itself and to one up to MAX_SHIFT ahead by masks and
// shifts, to those that many reach (after a list of words) by one test of
// them all, and to any other through a table per eight positions, built
// only for the eight that have such a follower. Its work per byte is fixed
// when it is built and does not depend on the text: no text makes it
// slower than GetWork() words a byte.
//
// It reads a pattern as the walk of RegexMatcher spells it for the linear
// engine (Latin-1, groups not captured, "^" and "$" only at the ends of the
// text, "\b" and "\B" with the outside of the text as no word character).
// Immutable once built: Match may be called from any thread.
class PositionAutomaton {
public:
    // Positions, the start included (its tables as it is built grow with
    // the square of this).
    static constexpr size_t MAX_POSITIONS = 1024;
    // Words of 64 bits read or written per byte of text.
    static constexpr size_t MAX_WORK = 256;
    // The farthest a shift moves a position.
    static constexpr size_t MAX_SHIFT = 8;

    // Null when the pattern holds a construct it does not take, or needs
    // more than MAX_POSITIONS positions, more work a byte than its bound or
    // more than memoryLimit bytes of tables. Never throws for a bad
    // pattern.
    static std::unique_ptr<PositionAutomaton> Build(const std::string& spelled, size_t memoryLimit);

    PositionAutomaton(const PositionAutomaton&) = delete;
    PositionAutomaton& operator=(const PositionAutomaton&) = delete;

    // True when the pattern matches the whole text.
    bool Match(const std::string& text) const;
    size_t GetPositions() const { return m_positions; }
    // Words of 64 bits read or written per byte of text.
    size_t GetWork() const {
        return m_words * (m_tableChunks.size() + 2) + m_shiftMasks.size() + m_tests.size();
    }
    // Bytes of its tables.
    size_t GetMemory() const;

private:
    PositionAutomaton() = default;

    template <size_t Words>
    bool MatchWith(const std::string& text) const;
    struct Assembly;

    size_t m_positions = 0;
    size_t m_words = 0;
    // Whether the empty text matches.
    bool m_nullable = false;
    // Per word: the positions the first byte may take.
    std::vector<uint64_t> m_first;
    // Per word: the positions whose next one may follow them.
    std::vector<uint64_t> m_shifted;
    // Further shifts: their distances, and per each, then word, the
    // positions that one that far ahead may follow.
    std::vector<uint8_t> m_shifts;
    std::vector<uint64_t> m_shiftMasks;
    // Per word: the positions that may follow themselves.
    std::vector<uint64_t> m_looping;
    // Per word: the positions the whole text may end on.
    std::vector<uint64_t> m_accepting;
    // Per byte value, then word: the positions that take that byte.
    std::vector<uint64_t> m_taking;
    // The eight-position chunks that have a table, and for each, per value
    // of its eight bits, then word: the followers no mask, shift or test
    // reaches.
    std::vector<uint32_t> m_tableChunks;
    std::vector<uint64_t> m_tables;
    // Tests of positions reached from several chunks: per test, the words
    // of the positions that lead to them, then the words of the positions.
    std::vector<uint64_t> m_tests;
};

}  // namespace zub
