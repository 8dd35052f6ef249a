#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/file_status.hpp>

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/security/Hash.h"
#include "ZubUtils/time/Time.h"

namespace zub {

// File-system operations. Unless noted, each makes the path absolute
// against the working directory first, reports failure by its result and
// throws nothing. None of them logs. Safe on any thread.
class Filesystem {
public:
    // POSIX permission bits as Boost.Filesystem reports them.
    using Permissions = boost::filesystem::perms;

    Filesystem() = delete;

    // Links followed.
    static bool DirectoryExists(const Path& path);
    static bool FileExists(const Path& path);
    // True at once when a directory is there; false when anything else is
    // there (left untouched); else creates it (and missing parents when
    // recursive).
    static bool CreateDirectory(const Path& path, bool recursive);
    // False, out untouched, when dir is not a directory. Otherwise out holds
    // the entries (all below dir, depth first, links to directories not
    // descended, when recursive), absolute or relative to dir. Throws
    // boost::filesystem::filesystem_error on an error while iterating.
    static bool ListDirectory(const Path& dir, std::vector<Path>& out, bool recursive, bool relative);
    // Delete, Move, Copy and SetFilePermissions refuse the empty path.
    // A file or a whole tree; true also when nothing was there.
    static bool Delete(const Path& path);
    static bool Move(const Path& from, const Path& to);
    // A regular file is copied (failing when the target exists), a directory
    // created without its contents, a link copied as a link.
    static bool Copy(const Path& from, const Path& to);
    // mode: std::ios_base::openmode bits. Clears the stream's state on
    // success, sets its fail bit otherwise.
    static void OpenFilestream(std::fstream& stream, const Path& path, unsigned mode);
    static bool ReadFileContent(const Path& path, std::string& out);
    // Up to size bytes; read is what was read.
    static bool ReadFileBinaryContent(const Path& path, void* buffer, unsigned size, unsigned& read);
    static bool ReadFileBinaryContent(const Path& path, std::string& out);
    // Replaces the content; false unless every byte reached the file.
    static bool WriteFileBinaryContent(const Path& path, const void* data, unsigned size);
    static bool FileSize(const Path& path, uint64_t& size);
    static bool FileSha256(const Path& path, security::Hash<32>& hash);
    static bool FileMd5(const Path& path, security::Hash<16>& hash);
    // Whole seconds.
    static bool FileModificationTimestamp(const Path& path, Time& time);
    static bool SetFileModificationTimestamp(const Path& path, const Time& time);
    // The path exactly as passed; throws boost::filesystem::filesystem_error.
    static uint64_t GetFileSize(const Path& path);
    // fopen of the path exactly as passed; null on failure.
    static FILE* FopenFilestream(const Path& path, const std::string& mode);
    // Regular files only.
    static bool GetFilePermissions(const Path& path, Permissions& permissions);
    static bool SetFilePermissions(const Path& path, Permissions permissions);
};

}  // namespace zub
