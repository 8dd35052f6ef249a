#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// A fresh folder under /tmp ("/tmp/<prefix>-XXXXXX"), removed with
// everything in it. path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "morvia-test") {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(&name[0]) != nullptr)
            m_path = name;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace testsupport
