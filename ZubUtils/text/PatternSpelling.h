#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pattern as the matcher's walk spells it for the linear engine, read
// into nodes for PositionAutomaton.
namespace zub {
namespace pattern {

using Bytes = std::bitset<256>;

constexpr size_t UNBOUNDED = SIZE_MAX;
// Groups inside groups the reader follows (the walk allows 32).
constexpr size_t MAX_DEPTH = 64;
// Counts at most (the walk allows 1 000).
constexpr size_t MAX_COUNT = 1000;

// Assertions a path passes, as a mask: conditions on where it is.
enum Condition : unsigned {
    WORD_EDGE = 1,      // "\b"
    NOT_WORD_EDGE = 2,  // "\B"
    TEXT_START = 4,     // "^"
    TEXT_END = 8,       // "$"
};
constexpr unsigned CONDITIONS = 16;

inline bool Possible(unsigned conditions) {
    return (conditions & (WORD_EDGE | NOT_WORD_EDGE)) != (WORD_EDGE | NOT_WORD_EDGE);
}

struct Node {
    enum class Kind { Class, Assertion, Sequence, Alternation, Repeat } kind;
    Bytes bytes;  // of a class
    std::vector<size_t> children;
    size_t min = 0;  // of a repeat; of an assertion, its condition
    size_t max = 0;
};

// [0-9A-Za-z_], as "\w" and "\b" read it.
Bytes WordCharacters();

// Reads the spelling into nodes, root the whole, as the linear engine reads
// it; false for anything it does not take (look-ahead, back-references,
// escapes and classes it would read otherwise), which is left to that
// engine.
bool ReadSpelling(const std::string& spelled, std::vector<Node>& nodes, size_t& root);

// Upper bound of the positions the nodes make, the start included: each
// word edge may split them in two.
size_t CountPositions(const std::vector<Node>& nodes, size_t root);

}  // namespace pattern
}  // namespace zub
