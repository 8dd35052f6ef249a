/*
 * Makes a uniquely named folder when constructed, builds paths inside it, and deletes the whole
 * tree when destroyed.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace testsupport {

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/morvia-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, null-terminated copy;
    // pattern stays intact for the error text.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_path = buffer.data();
}

TempFolder::~TempFolder() {
    boost::system::error_code error;
    boost::filesystem::remove_all(m_path, error);
}

std::string TempFolder::Join(const std::string& name) const {
    return m_path + "/" + name;
}

}  // namespace testsupport
