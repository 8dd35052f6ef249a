#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ZubUtils/string/IPrintable.h"
#include "ZubUtils/string/Parsable.h"

namespace zub {

// A file-system path held as UTF-8 text. Copyable value.
class Path : public IPrintable, public Parsable<Path> {
public:
    // As a base of ToAbsolutePath: the working directory at the time of the
    // call. Empty.
    static const Path CURRENT_DIRECTORY_TAG;

    Path() = default;
    Path(const boost::filesystem::path& path);
    // Throw std::range_error when the text is not valid UTF-8.
    Path(const std::string& utf8);
    Path(const char* utf8);
    // UTF-32 text; throw std::range_error for a value that is no code point.
    Path(const std::wstring& wide);
    Path(const wchar_t* wide);

    // out = Path(text); false, out untouched, when the text is not valid
    // UTF-8. Never throws.
    [[nodiscard]] static bool Parse(const std::string& text, Path& out);
    // Throws boost::filesystem::filesystem_error when it cannot be read.
    static Path CurrentDirectory();

    std::string ToString() const override;
    bool Empty() const;
    // Whether the path has a root directory.
    bool IsAbsolute() const;
    bool IsRelative() const;
    // The elements in order; a leading root directory is one of them.
    std::vector<Path> Split() const;
    // An existing regular file (links followed); false on any error.
    bool IsRegularFile() const;
    operator boost::filesystem::path() const;

    // Absolute against base (CURRENT_DIRECTORY_TAG: the working directory; a
    // relative base is made absolute against it first), normalised lexically,
    // without a trailing "." element. Throws boost::filesystem::filesystem_error
    // when the working directory cannot be read.
    Path ToAbsolutePath(const Path& base) const;
    // The same on this platform.
    Path ToAbsolutePathWithLongPrefix(const Path& base) const;

    bool HasFilename() const;
    // The last element.
    Path GetFilename() const;
    bool HasParentPath() const;
    // The path without its last element.
    Path GetParentPath() const;
    // Links, "." and ".." resolved; throws boost::filesystem::filesystem_error
    // when the path does not exist.
    Path ToCanonicalPath() const;

    // Appends with one separator.
    Path& operator/=(const Path& other);

private:
    boost::filesystem::path m_path;
};

Path operator/(const Path& left, const Path& right);

// The platform form of a UTF-8 path: on this platform the text itself.
class NativePath {
public:
    NativePath() = delete;
    static std::string Utf8ToNativePath(const std::string& utf8);
};

}  // namespace zub
