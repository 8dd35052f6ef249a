#pragma once

#include <string>

namespace testsupport {

// A fresh folder of its own under the system's temporary folder (mkdtemp),
// removed with its contents on destruction. Tests run in parallel, so each
// uses its own.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& GetPath() const { return m_path; }
    // GetPath() + "/" + name.
    std::string Join(const std::string& name) const;

private:
    std::string m_path;
};

}  // namespace testsupport
