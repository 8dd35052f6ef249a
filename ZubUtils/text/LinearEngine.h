#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace zub {
namespace pattern {

// A pattern matched in linear time (RE2, Latin-1, no captures), with the
// memory it is given for its program and its state cache.
class LinearEngine {
public:
    // Null, and why in error, when the engine refuses the pattern.
    static std::unique_ptr<LinearEngine> Compile(const std::string& pattern, size_t memory, std::string& error);
    ~LinearEngine();

    // True when the pattern matches the whole text.
    bool Match(const std::string& text) const;
    // Instructions of its program.
    size_t GetProgramSize() const;

private:
    explicit LinearEngine(std::unique_ptr<re2::RE2> compiled);

    std::unique_ptr<re2::RE2> m_compiled;
};

}  // namespace pattern
}  // namespace zub
