/*
 * Holds a path as UTF-8 text and derives other paths from it. Text is checked on the way in by the
 * string constructors, and the wide ones convert it first; Parse turns their exception into false.
 * Most derived paths come from the text alone, while the absolute and canonical forms also consult
 * the system.
 */
#include "ZubUtils/filesystem/Path.h"

#include <iterator>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <utf8.h>

namespace fs = boost::filesystem;

namespace zub {
namespace {

// Returns the text so that the check can run inside a member initialiser, before m_path is built.
std::string CheckedUtf8(const std::string& text) {
    if (!utf8::is_valid(text.begin(), text.end())) {
        throw std::range_error("path text is not valid UTF-8");
    }
    return text;
}

std::string Utf32ToUtf8(const std::wstring& wide) {
    static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32");
    std::string text;
    try {
        utf8::utf32to8(wide.begin(), wide.end(), std::back_inserter(text));
    } catch (const utf8::exception&) {
        throw std::range_error("path text is not valid UTF-32");
    }
    return text;
}

}  // namespace

const Path Path::CURRENT_DIRECTORY_TAG;

// Taken as it is, without the UTF-8 check.
Path::Path(const fs::path& path) : m_path(path) {}

Path::Path(const std::string& utf8) : m_path(CheckedUtf8(utf8)) {}

Path::Path(const char* utf8) : Path(std::string(utf8)) {}

Path::Path(const std::wstring& wide) : m_path(Utf32ToUtf8(wide)) {}

Path::Path(const wchar_t* wide) : Path(std::wstring(wide)) {}

bool Path::Parse(const std::string& text, Path& out) {
    try {
        out = Path(text);
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

Path Path::CurrentDirectory() {
    return Path(fs::current_path());
}

std::string Path::ToString() const {
    return m_path.string();
}

bool Path::Empty() const {
    return m_path.empty();
}

bool Path::IsAbsolute() const {
    return m_path.has_root_directory();
}

bool Path::IsRelative() const {
    return !IsAbsolute();
}

std::vector<Path> Path::Split() const {
    std::vector<Path> elements;
    for (const fs::path& element : m_path) {
        elements.emplace_back(element);
    }
    return elements;
}

bool Path::IsRegularFile() const {
    // ToAbsolutePath can throw even though the query itself reports through error.
    try {
        boost::system::error_code error;
        return fs::is_regular_file(ToAbsolutePath(CURRENT_DIRECTORY_TAG).m_path, error);
    } catch (const std::exception&) {
        return false;
    }
}

Path::operator fs::path() const {
    return m_path;
}

Path Path::ToAbsolutePath(const Path& base) const {
    // Any empty base acts like CURRENT_DIRECTORY_TAG, since only emptiness is tested.
    const fs::path absoluteBase = base.Empty() ? fs::current_path() : fs::absolute(base.m_path);
    // Works on text without looking at links: "x/../y" against "/a" gives "/a/y", even if x is a
    // link.
    fs::path result = fs::absolute(m_path, absoluteBase).lexically_normal();
    // "/a/b/" can normalise to "/a/b/."; its parent path is then "/a/b".
    if (result.string().size() >= 2 && result.filename() == ".") {
        result = result.parent_path();
    }
    return Path(result);
}

Path Path::ToAbsolutePathWithLongPrefix(const Path& base) const {
    return ToAbsolutePath(base);
}

bool Path::HasFilename() const {
    return !m_path.empty();
}

Path Path::GetFilename() const {
    return Path(m_path.filename());
}

bool Path::HasParentPath() const {
    return m_path.has_parent_path();
}

Path Path::GetParentPath() const {
    return Path(m_path.parent_path());
}

Path Path::ToCanonicalPath() const {
    // A relative path is resolved against the working directory of the moment.
    return Path(fs::canonical(m_path));
}

Path& Path::operator/=(const Path& other) {
    m_path /= other.m_path;
    return *this;
}

Path operator/(const Path& left, const Path& right) {
    Path result = left;
    result /= right;
    return result;
}

std::string NativePath::Utf8ToNativePath(const std::string& utf8) {
    return utf8;
}

}  // namespace zub
