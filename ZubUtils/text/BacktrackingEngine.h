#pragma once

#include <cstddef>
#include <memory>
#include <regex>
#include <string>

namespace zub {
namespace pattern {

struct CompiledBacktracking;

// A pattern matched by backtracking (Boost.Regex), for back-references and
// look-ahead, with a bound on the work of one match: each step of the
// engine over the text (a character read, or a move back or forth) counts,
// and a match that would take more is given up, whatever the text's length.
class BacktrackingEngine {
public:
    enum class Result { MATCH, NO_MATCH, GIVEN_UP };

    // Null, and why in error, when the engine refuses the pattern. Options
    // as the standard library's, each mapped to the engine's own flag; an
    // ECMAScript pattern is read with "." stopping at a line feed.
    static std::unique_ptr<BacktrackingEngine> Compile(const std::string& pattern,
                                                       std::regex_constants::syntax_option_type options,
                                                       std::string& error);
    ~BacktrackingEngine();

    // Whether the pattern matches the whole text, in at most maxSteps; the
    // steps taken are added to steps.
    Result Match(const std::string& text, size_t maxSteps, size_t& steps) const;

private:
    explicit BacktrackingEngine(std::unique_ptr<CompiledBacktracking> compiled);

    std::unique_ptr<CompiledBacktracking> m_compiled;
};

}  // namespace pattern
}  // namespace zub
