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
// fails, and so does a read that would open more than MAX_FILES files, read
// more than ConfigFile::MAX_READ_BYTES or build more than MAX_VALUES values.
// Each distinct file is read once per read, however often it is named; its
// merged content is kept for a later naming, and the members it takes from
// its bases are shared with them, not copied.
class JsonConfigReader {
public:
    // Files one Read may open, bases included.
    static constexpr size_t MAX_FILES = 64;
    // Values one Read may build: every value written in its files (see
    // JsonObject::CountValues), and one for each member that a file's merged
    // content takes from a base, each time the base is named.
    static constexpr size_t MAX_VALUES = 1u << 16;

    explicit JsonConfigReader(const std::shared_ptr<ILoggerRoot>& loggerRoot);

    // path is made absolute against the working folder. On success out is the
    // file's whole document, its "content" member the merged configuration.
    // ownContent, when given, tells whether the file named (not a base) holds
    // a "content" object of its own; without one, out gets an empty one.
    // values, when given, gets the values the read built (also a failed one,
    // up to where it stopped).
    bool Read(const Path& path, JsonObject& out, bool* ownContent = nullptr, size_t* values = nullptr) const;

private:
    struct Walk;
    struct Members;

    // path: absolute and normalised. content: the file's merged content.
    // document, when given, gets the file's whole document, whose "content"
    // is then left to the caller.
    bool ReadFile(const Path& path, Walk& walk, std::shared_ptr<const Members>& content,
                  JsonObject* document = nullptr, bool* ownContent = nullptr) const;
    // The bases' contents, last base first, patched into merged.
    bool MergeBases(const Path& path, const JsonObject& document, Members& merged, Walk& walk) const;

    ContextLogger m_logger;
};

}  // namespace zub
