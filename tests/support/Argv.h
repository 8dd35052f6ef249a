// A command line as main() receives it: argc, and argv with a null after the
// last word. The words live as long as the Argv.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class Argv {
public:
    // program first, then the arguments.
    Argv(const std::string& program, const std::vector<std::string>& arguments);
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    int argc() const { return static_cast<int>(m_words.size()); }
    char** argv() { return m_pointers.data(); }
    const char* const* constArgv() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_pointers;
};

}  // namespace testsupport
