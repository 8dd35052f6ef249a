#include "ZubUtils/json/JsonConfigReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "ZubUtils/filesystem/ConfigFile.h"
#include "ZubUtils/json/JsonObject.h"

namespace zub {

namespace {

// Device and inode.
using FileId = std::pair<unsigned long long, unsigned long long>;

bool IdOf(const std::string& nativePath, FileId& id) {
    struct stat status {};
    if (::stat(nativePath.c_str(), &status) != 0) {
        return false;
    }
    id = FileId(status.st_dev, status.st_ino);
    return true;
}

// Links resolved where the file exists, so that two names of one file are
// one link of the chain.
std::string Identity(const Path& path) {
    try {
        return path.ToCanonicalPath().ToString();
    } catch (const std::exception&) {
        return path.ToString();
    }
}

}  // namespace

// The files being read, outermost first, by their resolved names; the files
// read so far, each read once however often it is named; how many files
// this read has opened and how many bytes they held.
struct JsonConfigReader::Walk {
    std::vector<std::string> chain;
    std::map<FileId, JsonObject> read;
    size_t opened = 0;
    uint64_t bytes = 0;
};

JsonConfigReader::JsonConfigReader(const std::shared_ptr<ILoggerRoot>& loggerRoot)
    : m_logger("JsonConfigReader", loggerRoot) {}

bool JsonConfigReader::Read(const Path& path, JsonObject& out, bool* ownContent) const {
    try {
        Walk walk;
        return ReadFile(path.ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG), out, walk, ownContent);
    } catch (const std::exception& error) {
        m_logger.Warning("Failed to read config %s: %s", path.ToString().c_str(), error.what());
        return false;
    }
}

bool JsonConfigReader::ReadFile(const Path& path, JsonObject& out, Walk& walk, bool* ownContent) const {
    const std::string name = path.ToString();
    const std::string identity = Identity(path);
    if (std::find(walk.chain.begin(), walk.chain.end(), identity) != walk.chain.end()) {
        m_logger.Warning("Base configs lead back to a config being read: %s", name.c_str());
        return false;
    }
    const std::string nativePath = NativePath::Utf8ToNativePath(name);
    FileId id;
    const bool known = IdOf(nativePath, id);
    if (known) {
        const auto it = walk.read.find(id);
        if (it != walk.read.end()) {
            out = it->second;
            return true;
        }
    }
    if (walk.opened == MAX_FILES) {
        m_logger.Warning("More than %zu config files to read at %s", MAX_FILES, name.c_str());
        return false;
    }
    ++walk.opened;

    std::string text;
    std::string why;
    ConfigFile file;
    if (!file.Open(nativePath, why)) {
        if (file.WasRefused()) {
            m_logger.Warning("Refusing config file %s: %s", name.c_str(), why.c_str());
        }
        m_logger.Warning("Failed to open file: %s", name.c_str());
        return false;
    }
    if (!file.ReadAll(text, why) || !ConfigFile::CountRead(walk.bytes, text.size(), why)) {
        m_logger.Warning("Refusing config file %s: %s", name.c_str(), why.c_str());
        return false;
    }
    if (!JsonObject::Parse(text, out)) {
        m_logger.Warning("%s", out.GetErrorMessage().c_str());
        return false;
    }

    JsonObject merged;
    walk.chain.push_back(identity);
    const bool basesRead = MergeBases(path, out, merged, walk);
    walk.chain.pop_back();
    if (!basesRead) {
        return false;
    }

    boost::optional<JsonObject> content;
    if (!out.Get("content", content, false)) {
        m_logger.Warning("Failed to parse root config's content as object: %s", name.c_str());
        return false;
    }
    if (ownContent != nullptr) {
        *ownContent = static_cast<bool>(content);
    }
    if (!content) {
        out.InsertObject("content").Patch(merged);
    } else {
        merged.Patch(*content);
        content->Patch(merged);
    }
    if (known) {
        walk.read.emplace(id, out);
    }
    return true;
}

bool JsonConfigReader::MergeBases(const Path& path, const JsonObject& document, JsonObject& merged,
                                  Walk& walk) const {
    boost::optional<JsonArray> bases;
    if (!document.Get("bases", bases, false)) {
        m_logger.Warning("Failed to parse bases as array: %s", path.ToString().c_str());
        return false;
    }
    if (!bases) {
        return true;
    }
    // Last to first, so that an earlier base wins over a later one.
    for (unsigned index = bases->GetLength(); index-- > 0;) {
        Path base;
        if (!bases->Get(index, base)) {
            m_logger.Warning("%s", document.GetErrorMessage().c_str());
            return false;
        }
        if (base.IsRelative()) {
            base = path.GetParentPath() / base;
        }
        base = base.ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG);
        const std::string baseName = base.ToString();

        JsonObject baseDocument;
        if (!ReadFile(base, baseDocument, walk)) {
            m_logger.Warning("Failed to parse base config: %s", baseName.c_str());
            return false;
        }
        boost::optional<JsonObject> content;
        if (!baseDocument.Get("content", content, false)) {
            m_logger.Warning("Failed to parse base config's content as object: %s", baseName.c_str());
            return false;
        }
        if (content) {
            merged.Patch(*content);
        }
    }
    return true;
}

}  // namespace zub
