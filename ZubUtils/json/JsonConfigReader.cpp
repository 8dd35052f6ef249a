#include "ZubUtils/json/JsonConfigReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <json/value.h>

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

// The files being read, outermost first, by their resolved names; the merged
// content of each file read so far, each read once however often it is
// named; how many files this read has opened, how many bytes they held and
// how many values it has built.
struct JsonConfigReader::Walk {
    std::vector<std::string> chain;
    std::map<FileId, std::shared_ptr<const Members>> read;
    size_t opened = 0;
    uint64_t bytes = 0;
    size_t values = 0;

    // Adds values to those built so far; false, with the reason, past
    // MAX_VALUES.
    bool Count(size_t more, std::string& why) {
        values += more;
        if (values > MAX_VALUES) {
            why = "this read builds more than " + std::to_string(MAX_VALUES) + " values";
            return false;
        }
        return true;
    }
};

// A merged content, member by member. A value is never changed while the
// read runs, so that the contents of every file that takes it from a base
// share it.
struct JsonConfigReader::Members {
    std::map<std::string, std::shared_ptr<Json::Value>> values;
};

JsonConfigReader::JsonConfigReader(const std::shared_ptr<ILoggerRoot>& loggerRoot)
    : m_logger("JsonConfigReader", loggerRoot) {}

bool JsonConfigReader::Read(const Path& path, JsonObject& out, bool* ownContent, size_t* values) const {
    Walk walk;
    bool read = false;
    try {
        std::shared_ptr<const Members> content;
        JsonObject document;
        if (ReadFile(path.ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG), walk, content, &document,
                     ownContent)) {
            // Then content alone holds its values: they move into the document.
            walk.read.clear();
            Json::Value merged(Json::objectValue);
            for (const auto& member : content->values) {
                Json::Value& slot = merged[member.first];
                if (member.second.use_count() == 1) {
                    slot.swap(*member.second);
                } else {
                    slot = *member.second;
                }
            }
            document.GetRawValue()["content"].swap(merged);
            out = document;
            read = true;
        }
    } catch (const std::exception& error) {
        m_logger.Warning("Failed to read config %s: %s", path.ToString().c_str(), error.what());
    }
    if (values != nullptr) {
        *values = walk.values;
    }
    return read;
}

bool JsonConfigReader::ReadFile(const Path& path, Walk& walk, std::shared_ptr<const Members>& content,
                                JsonObject* document, bool* ownContent) const {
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
            content = it->second;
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
    if (!file.ReadAll(text, why) || !ConfigFile::CountRead(walk.bytes, text.size(), why) ||
        !walk.Count(JsonObject::CountValues(text), why)) {
        m_logger.Warning("Refusing config file %s: %s", name.c_str(), why.c_str());
        return false;
    }
    JsonObject parsed;
    if (!JsonObject::Parse(text, parsed)) {
        m_logger.Warning("%s", parsed.GetErrorMessage().c_str());
        return false;
    }
    std::string().swap(text);

    Members merged;
    walk.chain.push_back(identity);
    const bool basesRead = MergeBases(path, parsed, merged, walk);
    walk.chain.pop_back();
    if (!basesRead) {
        return false;
    }

    boost::optional<JsonObject> own;
    if (!parsed.Get("content", own, false)) {
        m_logger.Warning("Failed to parse root config's content as object: %s", name.c_str());
        return false;
    }
    if (ownContent != nullptr) {
        *ownContent = static_cast<bool>(own);
    }
    // The own members, null ones too (they remove the member from the
    // content of a file that names this one), win over the bases'.
    auto result = std::make_shared<Members>();
    if (own) {
        Json::Value& node = own->GetRawValue();
        for (auto member = node.begin(); member != node.end(); ++member) {
            auto value = std::make_shared<Json::Value>();
            value->swap(*member);
            result->values.emplace(member.name(), std::move(value));
        }
    }
    for (auto& member : merged.values) {
        result->values.try_emplace(member.first, std::move(member.second));
    }
    if (known) {
        walk.read.emplace(id, result);
    }
    content = std::move(result);
    if (document != nullptr) {
        *document = parsed;
    }
    return true;
}

bool JsonConfigReader::MergeBases(const Path& path, const JsonObject& document, Members& merged,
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

        // A base's own checks (its "content" an object) are done by then.
        std::shared_ptr<const Members> content;
        if (!ReadFile(base, walk, content)) {
            m_logger.Warning("Failed to parse base config: %s", base.ToString().c_str());
            return false;
        }
        std::string why;
        if (!walk.Count(content->values.size(), why)) {
            m_logger.Warning("Refusing config file %s: %s", path.ToString().c_str(), why.c_str());
            return false;
        }
        for (const auto& member : content->values) {
            if (member.second->isNull()) {
                merged.values.erase(member.first);
            } else {
                merged.values[member.first] = member.second;
            }
        }
    }
    return true;
}

}  // namespace zub
