/*
 * Tables of path texts with their expected results, covering normalising against a base, splitting
 * into elements, joining and UTF-8 conversion. Paths are built from text, worked on and turned
 * back with ToString for comparison. The expected values are those of a platform with "/" as
 * separator and no drive letters. The last test also fixes how bad encoding is reported:
 * constructors throw, Parse returns false.
 */
#include "ZubUtils/filesystem/Path.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/string/String.h"

namespace {

using zub::Path;

std::vector<std::string> Texts(const std::vector<Path>& paths) {
    std::vector<std::string> texts;
    for (const Path& path : paths) {
        texts.push_back(path.ToString());
    }
    return texts;
}

TEST(PathTest, AbsoluteTable) {
    struct Case {
        std::string path;
        std::string base;
        std::string absolute;
    };
    // Dots, doubled separators and trailing separators all vanish. In the fifth row each ".."
    // takes one element off "/w/v", which leaves the root.
    const Case cases[] = {
        {"a/./b/../c", "/w", "/w/a/c"},
        {"/x/y/.", "/w", "/x/y"},
        {"/x//y/", "/w", "/x/y"},
        {"a/", "/w/", "/w/a"},
        {"../..", "/w/v", "/"},
        {"", "/w", "/w"},
        {".", "/w", "/w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " on " + c.base);
        const Path absolute = Path(c.path).ToAbsolutePath(Path(c.base));
        EXPECT_EQ(c.absolute, absolute.ToString());
        // The variant with the long prefix must give the same text here, as no prefix is added.
        EXPECT_EQ(c.absolute, Path(c.path).ToAbsolutePathWithLongPrefix(Path(c.base)).ToString());
        EXPECT_TRUE(absolute.IsAbsolute());
    }
    const std::string cwd = Path::CurrentDirectory().ToString();
    EXPECT_EQ(cwd + "/a/c", Path("a/./b/../c").ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG).ToString());
    // A relative base is itself resolved against the working folder first: "x" on "rel" becomes
    // cwd + "/rel/x".
    EXPECT_EQ(cwd + "/rel/x", Path("x").ToAbsolutePath(Path("rel")).ToString());
}

TEST(PathTest, ElementsTable) {
    struct Case {
        std::string path;
        std::vector<std::string> split;
        std::string filename;
        std::string parent;
        bool absolute;
    };
    // The root is an element of its own, so "/" splits into one element and is its own filename,
    // yet has no parent. A single name has an empty parent, and the empty path has no elements at
    // all.
    const Case cases[] = {
        {"/a/b.txt", {"/", "a", "b.txt"}, "b.txt", "/a", true},
        {"a/b", {"a", "b"}, "b", "a", false},
        {"/", {"/"}, "/", "", true},
        {"name", {"name"}, "name", "", false},
        {"", {}, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Path path(c.path);
        EXPECT_EQ(c.split, Texts(path.Split()));
        EXPECT_EQ(c.filename, path.GetFilename().ToString());
        EXPECT_EQ(c.parent, path.GetParentPath().ToString());
        EXPECT_EQ(!c.parent.empty(), path.HasParentPath());
        EXPECT_EQ(!c.path.empty(), path.HasFilename());
        EXPECT_EQ(c.path.empty(), path.Empty());
        EXPECT_EQ(c.absolute, path.IsAbsolute());
        EXPECT_EQ(!c.absolute, path.IsRelative());
    }
    EXPECT_EQ("a/b", (Path("a") / Path("b")).ToString());
    // A separator already at the end of the left side is not doubled.
    EXPECT_EQ("a/b", (Path("a/") / Path("b")).ToString());
    Path joined("/x");
    joined /= Path("y");
    EXPECT_EQ("/x/y", joined.ToString());
    EXPECT_EQ("/x/y", static_cast<boost::filesystem::path>(joined).string());
}

TEST(PathTest, Utf8Table) {
    EXPECT_EQ("a\xC3\xA4", Path("a\xC3\xA4").ToString());
    // U+00E4 as a wide character becomes the two bytes C3 A4.
    EXPECT_EQ("\xC3\xA4", Path(std::wstring(1, wchar_t(0xE4))).ToString());
    EXPECT_EQ("\xF0\x9F\x98\x80", Path(L"\U0001F600").ToString());
    // C3 opens a two-byte sequence, so a text that ends there is incomplete.
    EXPECT_THROW(Path("a\xC3"), std::range_error);
    EXPECT_THROW(Path(std::string("\xC3")), std::range_error);
    // D800 is half of a surrogate pair and has no UTF-8 form on its own.
    EXPECT_THROW(Path(std::wstring(1, wchar_t(0xD800))), std::range_error);

    Path out("keep");
    EXPECT_FALSE(Path::Parse("\xC3", out));
    // A failed Parse leaves the output as it was; the next calls expect the same through
    // String::Parse.
    EXPECT_EQ("keep", out.ToString());
    EXPECT_FALSE(zub::String::Parse("x\xC3", out));
    EXPECT_EQ("keep", out.ToString());
    EXPECT_TRUE(zub::String::Parse("dir/\xC3\xA4", out));
    EXPECT_EQ("dir/\xC3\xA4", out.ToString());
    EXPECT_EQ("any text", zub::NativePath::Utf8ToNativePath("any text"));
}

}  // namespace
