/*
 * Runs the file helpers against real files in a temporary folder made anew for each test. Content
 * goes in through Write and comes back through Read, so most tests also rely on the binary read
 * and write helpers being right. Besides the plain results, the tests pin down what a failed call
 * leaves behind: an existing target, an output list or a file must keep its old content. Digests
 * are compared with ones computed in memory from the same bytes.
 */
#include "ZubUtils/filesystem/Filesystem.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <gtest/gtest.h>

#include "ZubUtils/security/OpensslDigest.h"
#include "tests/support/TempFolder.h"

namespace {

using zub::Filesystem;
using zub::Path;

class FilesystemTest : public ::testing::Test {
protected:
    Path At(const std::string& name) const { return Path(folder.Join(name)); }
    // An ASSERT in a helper returns from the helper only. The test itself runs on after a failed
    // Write, with the failure recorded.
    void Write(const std::string& name, const std::string& content) {
        ASSERT_TRUE(Filesystem::WriteFileBinaryContent(At(name), content.data(), content.size()));
    }
    std::string Read(const std::string& name) {
        std::string content;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(Filesystem::ReadFileBinaryContent(At(name), content));
        return content;
    }

    testsupport::TempFolder folder;
};

// Directory entries come in no fixed order, so listings are sorted before they are compared with
// an expected list.
std::vector<std::string> Sorted(const std::vector<Path>& paths) {
    std::vector<std::string> texts;
    for (const Path& path : paths) {
        texts.push_back(path.ToString());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(FilesystemTest, CreateDirectory) {
    EXPECT_TRUE(Filesystem::CreateDirectory(At("d"), false));
    Write("d/inside", "x");
    EXPECT_TRUE(Filesystem::CreateDirectory(At("d"), false));  // existing: untouched
    EXPECT_EQ("x", Read("d/inside"));

    Write("file", "content");
    // A file in the way is a failure even when parents may be created, and the file must survive
    // it.
    EXPECT_FALSE(Filesystem::CreateDirectory(At("file"), true));
    EXPECT_TRUE(Filesystem::FileExists(At("file")));
    EXPECT_EQ("content", Read("file"));

    // Without the flag a missing parent is an error, and no part of the chain "a", "a/b", "a/b/c"
    // may be left behind. With the flag the whole chain is made.
    EXPECT_FALSE(Filesystem::CreateDirectory(At("a/b/c"), false));
    EXPECT_FALSE(Filesystem::DirectoryExists(At("a")));
    EXPECT_TRUE(Filesystem::CreateDirectory(At("a/b/c"), true));
    EXPECT_TRUE(Filesystem::DirectoryExists(At("a/b/c")));
    EXPECT_FALSE(Filesystem::FileExists(At("a/b/c")));
    // A regular file cannot serve as a parent, whatever the flag says.
    EXPECT_FALSE(Filesystem::CreateDirectory(At("file/sub"), true));
}

TEST_F(FilesystemTest, ListDeleteMoveCopy) {
    ASSERT_TRUE(Filesystem::CreateDirectory(At("top/sub"), true));
    Write("top/one", "1");
    Write("top/sub/two", "22");

    // The stale entry shows that a successful listing replaces the output and does not append to
    // it.
    std::vector<Path> out = {Path("stale")};
    ASSERT_TRUE(Filesystem::ListDirectory(At("top"), out, true, true));
    // With both flags set, the entries of subfolders are included and the paths are relative to
    // the listed folder. With both clear, only the direct entries come, with their full paths. The
    // flags are not tried apart here.
    EXPECT_EQ((std::vector<std::string>{"one", "sub", "sub/two"}), Sorted(out));
    ASSERT_TRUE(Filesystem::ListDirectory(At("top"), out, false, false));
    EXPECT_EQ((std::vector<std::string>{folder.Join("top/one"), folder.Join("top/sub")}), Sorted(out));
    EXPECT_FALSE(Filesystem::ListDirectory(At("top/one"), out, false, false));
    // The two entries of the last good listing remain after the failed call.
    EXPECT_EQ(2u, out.size());  // untouched

    EXPECT_TRUE(Filesystem::Move(At("top/one"), At("moved")));
    EXPECT_FALSE(Filesystem::FileExists(At("top/one")));
    EXPECT_EQ("1", Read("moved"));
    EXPECT_FALSE(Filesystem::Move(At("missing"), At("elsewhere")));

    EXPECT_TRUE(Filesystem::Copy(At("moved"), At("copy")));
    EXPECT_EQ("1", Read("copy"));
    Write("other", "other");
    EXPECT_FALSE(Filesystem::Copy(At("other"), At("copy")));  // target exists
    EXPECT_EQ("1", Read("copy"));

    // Deleting something that does not exist counts as success, so callers need not check first.
    EXPECT_TRUE(Filesystem::Delete(At("nothing here")));
    // "top" still holds "sub/two" here, so Delete has to remove a folder with its contents.
    EXPECT_TRUE(Filesystem::Delete(At("top")));
    EXPECT_FALSE(Filesystem::DirectoryExists(At("top")));
}

// The empty path is the path helpers' failure value; the helpers that change
// files must not take it for the working folder. Run inside the temporary
// folder, so a fault costs only its contents.
TEST_F(FilesystemTest, EmptyPathRefusedByChangingHelpers) {
    Write("kept", "k");
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(folder.GetPath().c_str()));
    // The results are only stored while the working folder is changed, and checked after it is set
    // back. The working folder belongs to the whole process, so later tests would otherwise run
    // inside a folder that is about to go.
    const bool deleted = Filesystem::Delete(Path());
    const bool movedFrom = Filesystem::Move(Path(), At("moved"));
    const bool movedTo = Filesystem::Move(At("kept"), Path());
    const bool copiedFrom = Filesystem::Copy(Path(), At("copied"));
    const bool copiedTo = Filesystem::Copy(At("kept"), Path());
    const bool permissions = Filesystem::SetFilePermissions(Path(), boost::filesystem::perms::no_perms);
    ASSERT_EQ(0, chdir(previous));
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(movedFrom);
    EXPECT_FALSE(movedTo);
    EXPECT_FALSE(copiedFrom);
    EXPECT_FALSE(copiedTo);
    EXPECT_FALSE(permissions);
    EXPECT_EQ("k", Read("kept"));
    EXPECT_FALSE(Filesystem::FileExists(At("moved")));
    EXPECT_FALSE(Filesystem::DirectoryExists(At("copied")));
    Filesystem::Permissions mode;
    ASSERT_TRUE(Filesystem::GetFilePermissions(At("kept"), mode));
    // The refused call asked for no permissions at all, so a mode of none here would mean that it
    // had reached this file.
    EXPECT_NE(boost::filesystem::perms::no_perms, mode);
}

TEST_F(FilesystemTest, ReadAndWriteContents) {
    Write("empty", "");
    // Reading an empty file succeeds and must clear the old text.
    std::string text = "stale";
    EXPECT_TRUE(Filesystem::ReadFileContent(At("empty"), text));
    EXPECT_EQ("", text);
    EXPECT_EQ("", Read("empty"));

    // Every byte value once, so that any text translation or stop at a zero byte would show.
    std::string binary;
    for (int i = 0; i < 256; ++i) {
        binary.push_back(static_cast<char>(i));
    }
    // The explicit length is needed because the literal begins with a zero byte; without it the
    // string would be empty. The content is now 256 + 4 = 260 bytes.
    binary += std::string("\0\r\n\0", 4);
    Write("binary", binary);
    EXPECT_EQ(binary, Read("binary"));
    EXPECT_TRUE(Filesystem::ReadFileContent(At("binary"), text));
    EXPECT_EQ(binary, text);

    char buffer[10];
    unsigned read = 0;
    // A buffer smaller than the file is no error: the first 10 of 260 bytes are read and counted.
    EXPECT_TRUE(Filesystem::ReadFileBinaryContent(At("binary"), buffer, sizeof buffer, read));
    EXPECT_EQ(10u, read);
    EXPECT_EQ(binary.substr(0, 10), std::string(buffer, read));
    char big[1000];
    // A buffer larger than the file is no error either. The count, 260, tells how much of it is
    // valid.
    EXPECT_TRUE(Filesystem::ReadFileBinaryContent(At("binary"), big, sizeof big, read));
    EXPECT_EQ(binary.size(), read);

    // Five bytes over 260: the old tail must not remain after the new content.
    Write("binary", "short");  // replaces
    EXPECT_EQ("short", Read("binary"));

    uint64_t size = 0;
    EXPECT_TRUE(Filesystem::FileSize(At("binary"), size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(5u, Filesystem::GetFileSize(At("binary")));
    EXPECT_FALSE(Filesystem::FileSize(At("missing"), size));
    // The two size helpers differ in how they fail: FileSize returns false, GetFileSize throws.
    EXPECT_THROW(Filesystem::GetFileSize(At("missing")), boost::filesystem::filesystem_error);

    EXPECT_FALSE(Filesystem::ReadFileContent(At("missing"), text));
    EXPECT_FALSE(Filesystem::ReadFileBinaryContent(At("missing"), text));
    EXPECT_FALSE(Filesystem::ReadFileBinaryContent(At("missing"), buffer, sizeof buffer, read));
    // Writing does not create missing parent folders.
    EXPECT_FALSE(Filesystem::WriteFileBinaryContent(At("no/such/folder/file"), "x", 1));
    // The device refuses the final write: only the close reports it.
    EXPECT_FALSE(Filesystem::WriteFileBinaryContent(Path("/dev/full"), "x", 1));
}

TEST_F(FilesystemTest, StreamsTimestampsAndPermissions) {
    std::fstream stream;
    Filesystem::OpenFilestream(stream, At("stream"), std::ios::out | std::ios::app);
    ASSERT_TRUE(stream.good());
    stream << "line";
    stream.close();
    EXPECT_EQ("line", Read("stream"));
    std::fstream failed;
    Filesystem::OpenFilestream(failed, At("no/such/file"), std::ios::out);
    // A failed open shows only in the state of the stream, so callers have to test it.
    EXPECT_TRUE(failed.fail());

    FILE* file = Filesystem::FopenFilestream(At("stream"), "rb");
    ASSERT_NE(nullptr, file);
    std::fclose(file);
    EXPECT_EQ(nullptr, Filesystem::FopenFilestream(At("missing"), "rb"));

    EXPECT_TRUE(Filesystem::SetFileModificationTimestamp(At("stream"), zub::Time(1570194309999999ull)));
    zub::Time time;
    EXPECT_TRUE(Filesystem::FileModificationTimestamp(At("stream"), time));
    // The time is set with 999999 microseconds and read back without them: it is cut to whole
    // seconds, not rounded up to the next one.
    EXPECT_EQ(1570194309000000ull, time.GetMicroseconds());
    EXPECT_FALSE(Filesystem::FileModificationTimestamp(At("missing"), time));

    // The leading zero makes this octal: read and write for the owner, read for the group, nothing
    // for others.
    EXPECT_TRUE(Filesystem::SetFilePermissions(At("stream"), static_cast<Filesystem::Permissions>(0640)));
    Filesystem::Permissions permissions{};
    EXPECT_TRUE(Filesystem::GetFilePermissions(At("stream"), permissions));
    EXPECT_EQ(0640, static_cast<int>(permissions));
    // Permissions are read for regular files only, so an existing folder is refused just as a
    // missing path is.
    EXPECT_FALSE(Filesystem::GetFilePermissions(Path(folder.GetPath()), permissions));
    EXPECT_FALSE(Filesystem::GetFilePermissions(At("missing"), permissions));
    EXPECT_TRUE(At("stream").IsRegularFile());
    EXPECT_FALSE(Path(folder.GetPath()).IsRegularFile());
}

TEST_F(FilesystemTest, FileDigestsMatchInMemoryDigests) {
    // Empty input, the lengths on both sides of 256, and one that is several times 256 but no
    // multiple of it. These are where reading a file in blocks could lose or repeat bytes.
    for (size_t length : {0, 255, 256, 257, 1000}) {
        SCOPED_TRACE(length);
        std::string content;
        for (size_t i = 0; i < length; ++i) {
            // Steps of 7 run through all 256 byte values before repeating, so the data holds zero
            // bytes and bytes above 127 once it is long enough.
            content.push_back(static_cast<char>(i * 7 + 3));
        }
        Write("data", content);

        zub::security::openssl::Md5 md5;
        zub::security::Hash<16> expectedMd5;
        // For length 0 this is an update with no bytes, which must succeed as well.
        ASSERT_TRUE(md5.Update(content.data(), content.size()));
        ASSERT_TRUE(md5.Finish(expectedMd5));
        zub::security::Hash<16> fileMd5;
        EXPECT_TRUE(Filesystem::FileMd5(At("data"), fileMd5));
        EXPECT_EQ(expectedMd5, fileMd5);

        zub::security::openssl::Sha256 sha;
        zub::security::Hash<32> expectedSha;
        ASSERT_TRUE(sha.Update(content.data(), content.size()));
        ASSERT_TRUE(sha.Finish(expectedSha));
        zub::security::Hash<32> fileSha;
        EXPECT_TRUE(Filesystem::FileSha256(At("data"), fileSha));
        EXPECT_EQ(expectedSha, fileSha);
    }
    zub::security::Hash<16> md5;
    EXPECT_FALSE(Filesystem::FileMd5(At("missing"), md5));
}

}  // namespace
