/*
 * Compiles a pattern with RE2 under a memory limit and tests whole texts against it, reporting a
 * refused pattern as a null pointer plus a message.
 */
#include "ZubUtils/text/LinearEngine.h"

#include <cstdint>

#include <re2/re2.h>

namespace zub {
namespace pattern {

std::unique_ptr<LinearEngine> LinearEngine::Compile(const std::string& pattern, size_t memory, std::string& error) {
    re2::RE2::Options options;
    // Latin-1 makes each byte one character, so bytes from 0x80 up need not form valid UTF-8.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    options.set_never_capture(true);
    options.set_max_mem(static_cast<int64_t>(memory));
    auto compiled = std::make_unique<re2::RE2>(pattern, options);
    if (!compiled->ok()) {
        error = "the pattern engine refuses it: " + compiled->error();
        return nullptr;
    }
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<LinearEngine>(new LinearEngine(std::move(compiled)));
}

LinearEngine::LinearEngine(std::unique_ptr<re2::RE2> compiled) : m_compiled(std::move(compiled)) {}

LinearEngine::~LinearEngine() = default;

bool LinearEngine::Match(const std::string& text) const {
    return re2::RE2::FullMatch(text, *m_compiled);
}

size_t LinearEngine::GetProgramSize() const {
    return static_cast<size_t>(m_compiled->ProgramSize());
}

}  // namespace pattern
}  // namespace zub
