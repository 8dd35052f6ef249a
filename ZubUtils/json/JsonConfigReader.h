#pragma once

#include <cstddef>
#include <memory>

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace zub {

class JsonObject;

// Reads a JSON configuration file with the base files it names ("bases", an
// array of paths relative to the naming file's folder, or absolute) and
// merges their "content" objects: the file's own members win over its bases,
// an earlier base over a later one; the merge is shallow, and a null member
// removes the bases' member of that name. Failures are logged as warnings;
// nothing throws. A chain of bases that leads back to a file being read
// fails, and so does a read that would open more than MAX_FILES files or
// read more than ConfigFile::MAX_READ_BYTES. Each distinct file is read once
// per read, however often it is named.
class JsonConfigReader {
public:
    // Files one Read may open, bases included.
    static constexpr size_t MAX_FILES = 64;

    explicit JsonConfigReader(const std::shared_ptr<ILoggerRoot>& loggerRoot);

    // path is made absolute against the working folder. On success out is the
    // file's whole document, its "content" member the merged configuration.
    // ownContent, when given, tells whether the file named (not a base) holds
    // a "content" object of its own; without one, out gets an empty one.
    bool Read(const Path& path, JsonObject& out, bool* ownContent = nullptr) const;

private:
    struct Walk;

    // path: absolute and normalised.
    bool ReadFile(const Path& path, JsonObject& out, Walk& walk, bool* ownContent = nullptr) const;
    // The bases' contents, last base first, patched into merged.
    bool MergeBases(const Path& path, const JsonObject& document, JsonObject& merged, Walk& walk) const;

    ContextLogger m_logger;
};

}  // namespace zub
