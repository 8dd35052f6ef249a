/*
 * Wraps Boost.Filesystem, the standard file streams and the digest classes in static calls that
 * mostly answer true or false. Most calls first turn the path into an absolute one through a
 * shared helper, then use the Boost overload that fills an error code instead of throwing. Nothing
 * is kept between calls, so each result reflects the disk only at that moment. Results are mostly
 * handed to the caller's variable after the last check, which leaves it as it was on failure.
 */
#include "ZubUtils/filesystem/Filesystem.h"

#include <ctime>
#include <iterator>

#include <boost/filesystem/operations.hpp>

#include "ZubUtils/security/OpensslDigest.h"

namespace fs = boost::filesystem;

namespace zub {
namespace {

constexpr uint64_t MICROSECONDS_PER_SECOND = 1000000;

// The absolute form; false when the working directory cannot be read.
// The empty path is made the working directory here; operations that change
// what is there refuse it through AbsoluteTarget.
bool Absolute(const Path& path, fs::path& out) {
    // Making the path absolute can throw when the working directory is unreadable; the catch turns
    // that into a plain false for the callers.
    try {
        out = path.ToAbsolutePathWithLongPrefix(Path::CURRENT_DIRECTORY_TAG);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// As Absolute, but false for the empty path (the failure value of the path
// helpers), which must never stand for the working directory in an
// operation that removes, moves, copies or changes files.
bool AbsoluteTarget(const Path& path, fs::path& out) {
    return !path.Empty() && Absolute(path, out);
}

// Opens the absolute path for input.
bool OpenInput(const Path& path, std::ifstream& in, std::ios::openmode mode) {
    fs::path absolute;
    if (!Absolute(path, absolute)) {
        return false;
    }
    in.open(absolute.string(), mode);
    return static_cast<bool>(in);
}

// Feeds the file to the digest in pieces, so memory use does not grow with the file. Digest needs
// Update, and a Finish that accepts HashType.
template <class Digest, class HashType>
bool DigestFile(const Path& path, HashType& hash) {
    std::ifstream in;
    if (!OpenInput(path, in, std::ios::in | std::ios::binary)) {
        return false;
    }
    Digest digest;
    char piece[256];
    // The last short read fails but still delivers bytes, hence the gcount test. A file of 600
    // bytes gives pieces of 256, 256 and 88; the next read delivers 0 and ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        if (!digest.Update(piece, static_cast<size_t>(in.gcount()))) {
            return false;
        }
    }
    return digest.Finish(hash);
}

// Runs operation on both absolute paths; true when it reported no error.
template <class Operation>
bool OnBothAbsolute(const Path& from, const Path& to, Operation operation) {
    fs::path source;
    fs::path target;
    // Both paths are resolved before operation runs, so a bad target is found while the source is
    // still untouched.
    if (!AbsoluteTarget(from, source) || !AbsoluteTarget(to, target)) {
        return false;
    }
    boost::system::error_code error;
    operation(source, target, error);
    return !error;
}

}  // namespace

bool Filesystem::DirectoryExists(const Path& path) {
    fs::path absolute;
    boost::system::error_code error;
    // The error argument is there to select the overload that does not throw; a failed query
    // simply reads as false.
    return Absolute(path, absolute) && fs::is_directory(absolute, error);
}

bool Filesystem::FileExists(const Path& path) {
    fs::path absolute;
    boost::system::error_code error;
    return Absolute(path, absolute) && fs::is_regular_file(absolute, error);
}

bool Filesystem::CreateDirectory(const Path& path, bool recursive) {
    fs::path absolute;
    if (!Absolute(path, absolute)) {
        return false;
    }
    boost::system::error_code error;
    if (fs::is_directory(absolute, error)) {
        return true;
    }
    // Something else there (a file, a device, a dangling link) stays.
    if (fs::exists(fs::symlink_status(absolute, error))) {
        return false;
    }
    // The queries above may leave an error for a missing path; only the creation below should
    // decide the result.
    error.clear();
    if (recursive) {
        fs::create_directories(absolute, error);
    } else {
        fs::create_directory(absolute, error);
    }
    return !error;
}

bool Filesystem::ListDirectory(const Path& dir, std::vector<Path>& out, bool recursive, bool relative) {
    fs::path absolute;
    boost::system::error_code error;
    if (!Absolute(dir, absolute) || !fs::is_directory(absolute, error)) {
        return false;
    }
    // Collected apart from out, so an exception from the iterators leaves the caller's list
    // unchanged.
    std::vector<Path> entries;
    auto add = [&](const fs::path& entry) {
        // With dir "/a", the entry "/a/b/c" becomes "b/c" when relative is set.
        entries.emplace_back(relative ? entry.lexically_relative(absolute) : entry);
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(absolute), end; it != end; ++it) {
            add(it->path());
        }
    } else {
        for (fs::directory_iterator it(absolute), end; it != end; ++it) {
            add(it->path());
        }
    }
    out.swap(entries);
    return true;
}

bool Filesystem::Delete(const Path& path) {
    fs::path absolute;
    boost::system::error_code error;
    if (!AbsoluteTarget(path, absolute)) {
        return false;
    }
    fs::remove_all(absolute, error);
    return !error;
}

bool Filesystem::Move(const Path& from, const Path& to) {
    return OnBothAbsolute(
        from, to, [](const fs::path& source, const fs::path& target, boost::system::error_code& error) {
            // As with POSIX rename, an existing target file is replaced, and a move to another
            // file system fails.
            fs::rename(source, target, error);
        });
}

bool Filesystem::Copy(const Path& from, const Path& to) {
    return OnBothAbsolute(
        from, to, [](const fs::path& source, const fs::path& target, boost::system::error_code& error) {
            fs::copy(source, target, error);
        });
}

void Filesystem::OpenFilestream(std::fstream& stream, const Path& path, unsigned mode) {
    fs::path absolute;
    // The buffer is opened directly, which does not touch the stream's state, so both branches set
    // it by hand. A stream that already has a file open fails here and must be closed first.
    if (Absolute(path, absolute) &&
        stream.rdbuf()->open(absolute.string(), static_cast<std::ios_base::openmode>(mode)) != nullptr) {
        stream.clear();
    } else {
        stream.setstate(std::ios_base::failbit);
    }
}

bool Filesystem::ReadFileContent(const Path& path, std::string& out) {
    std::ifstream in;
    if (!OpenInput(path, in, std::ios::in)) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool Filesystem::ReadFileBinaryContent(const Path& path, void* buffer, unsigned size, unsigned& read) {
    std::ifstream in;
    if (!OpenInput(path, in, std::ios::in | std::ios::binary)) {
        return false;
    }
    // buffer must have room for size bytes. Meeting the end of the file early is no failure: a
    // file of 10 bytes read with size 64 sets read to 10 and returns true.
    in.read(static_cast<char*>(buffer), size);
    read = static_cast<unsigned>(in.gcount());
    return true;
}

bool Filesystem::ReadFileBinaryContent(const Path& path, std::string& out) {
    std::ifstream in;
    if (!OpenInput(path, in, std::ios::in | std::ios::binary)) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, which must not reach the size_t cast below.
    if (length < 0 || !in) {
        return false;
    }
    std::string content(static_cast<size_t>(length), '\0');
    in.read(&content[0], length);
    // Drops the unused tail if the file became shorter after it was measured.
    content.resize(static_cast<size_t>(in.gcount()));
    out.swap(content);
    return true;
}

bool Filesystem::WriteFileBinaryContent(const Path& path, const void* data, unsigned size) {
    fs::path absolute;
    if (!Absolute(path, absolute)) {
        return false;
    }
    // trunc empties an existing file on opening, so the old content is gone even when a later
    // write fails.
    std::ofstream file(absolute.string(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(static_cast<const char*>(data), size);
    file.flush();
    file.close();
    // Tested after close, because buffered bytes may fail to reach the file only at flush or
    // close.
    return !file.fail();
}

bool Filesystem::FileSize(const Path& path, uint64_t& size) {
    fs::path absolute;
    boost::system::error_code error;
    if (!Absolute(path, absolute)) {
        return false;
    }
    const uintmax_t result = fs::file_size(absolute, error);
    if (error) {
        return false;
    }
    size = result;
    return true;
}

bool Filesystem::FileSha256(const Path& path, security::Hash<32>& hash) {
    return DigestFile<security::openssl::Sha256>(path, hash);
}

bool Filesystem::FileMd5(const Path& path, security::Hash<16>& hash) {
    return DigestFile<security::openssl::Md5>(path, hash);
}

bool Filesystem::FileModificationTimestamp(const Path& path, Time& time) {
    fs::path absolute;
    boost::system::error_code error;
    if (!Absolute(path, absolute)) {
        return false;
    }
    const std::time_t seconds = fs::last_write_time(absolute, error);
    // Times before 1970 are negative and would wrap in the unsigned cast, so they count as
    // failure.
    if (error || seconds < 0) {
        return false;
    }
    // 5 seconds become 5000000 microseconds.
    time = Time(static_cast<uint64_t>(seconds) * MICROSECONDS_PER_SECOND);
    return true;
}

bool Filesystem::SetFileModificationTimestamp(const Path& path, const Time& time) {
    fs::path absolute;
    boost::system::error_code error;
    if (!Absolute(path, absolute)) {
        return false;
    }
    // The division drops the fraction: 5999999 microseconds are stored as 5 seconds.
    fs::last_write_time(absolute, static_cast<std::time_t>(time.GetMicroseconds() / MICROSECONDS_PER_SECOND),
                        error);
    return !error;
}

uint64_t Filesystem::GetFileSize(const Path& path) {
    return fs::file_size(fs::path(path));
}

FILE* Filesystem::FopenFilestream(const Path& path, const std::string& mode) {
    // The caller owns the returned stream and must close it with fclose.
    return std::fopen(path.ToString().c_str(), mode.c_str());
}

bool Filesystem::GetFilePermissions(const Path& path, Permissions& permissions) {
    fs::path absolute;
    boost::system::error_code error;
    if (!Absolute(path, absolute)) {
        return false;
    }
    // status follows links, so a link to a regular file yields the permissions of its target.
    const fs::file_status status = fs::status(absolute, error);
    if (error || !fs::is_regular_file(status)) {
        return false;
    }
    permissions = status.permissions();
    return true;
}

bool Filesystem::SetFilePermissions(const Path& path, Permissions permissions) {
    fs::path absolute;
    boost::system::error_code error;
    if (!AbsoluteTarget(path, absolute)) {
        return false;
    }
    // The given bits replace the old ones unless permissions carries add_perms or remove_perms.
    // There is no test for a regular file here, so directories can be changed too.
    fs::permissions(absolute, permissions, error);
    return !error;
}

}  // namespace zub
