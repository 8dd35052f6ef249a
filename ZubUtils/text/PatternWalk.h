#pragma once

#include <cstddef>
#include <string>

namespace zub {
namespace pattern {

// What the walk of an ECMAScript pattern gives.
struct WalkedPattern {
    // The pattern as the linear engine and as the backtracking one read it.
    std::string linear;
    std::string backtracking;
    // It has back-references or look-ahead.
    bool needsBacktracking = false;
    // See RegexMatcher::MAX_EXPANSION.
    size_t expansion = 0;
    // Bracket expressions and class escapes written.
    size_t classes = 0;
    // Positions of the linear engine's automaton that may be live at once
    // (each byte range of a class counts, so "." counts 3): everything
    // after a loop, only the prefixes of a run of characters that end in one
    // another, s + 1 times an atom that may start at s + 1 offsets.
    size_t width = 0;
    // Atoms other than characters and loops that may be live at many
    // offsets, one after the other (each copy of a count counts), but none
    // after an atom that every path takes and that matches nothing they
    // match (the key of a masked id): how much of the text the live
    // positions record.
    size_t history = 0;
    // Of the width, the positions after such an atom: one copy of them is
    // live, so they make no subsets of their own.
    size_t anchored = 0;
};

// Reads an ECMAScript pattern once, before any engine sees it: the text of
// its refusal (empty when it is taken), and out. Malformed patterns are
// refused here, each with its own reason, and so are patterns past the
// bounds of RegexMatcher. With ignoreCase, a letter stands for both its
// cases where the measures compare what atoms match.
std::string WalkPattern(const std::string& pattern, WalkedPattern& out, bool ignoreCase = false);

// The bounds alone, for the grammars other than ECMAScript, which the
// backtracking engine matches. Every parenthesis counts as a group, every
// digit run after a brace, a comma or a backslash as a number, and the
// numbers after braces multiply as counts: this may refuse more than needed.
std::string CheckBounds(const std::string& pattern);

}  // namespace pattern
}  // namespace zub
