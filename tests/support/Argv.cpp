/*
 * Copies the words in first and takes pointers to them afterwards, since growing the vector could
 * move them.
 */
#include "tests/support/Argv.h"

namespace testsupport {

Argv::Argv(const std::string& program, const std::vector<std::string>& arguments) : m_words{program} {
    m_words.insert(m_words.end(), arguments.begin(), arguments.end());
    for (std::string& word : m_words)
        m_pointers.push_back(&word[0]);
    m_pointers.push_back(nullptr);
}

}  // namespace testsupport
