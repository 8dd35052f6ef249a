#include "ZubUtils/json/JsonConfigReader.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "ZubUtils/filesystem/ConfigFile.h"
#include "ZubUtils/json/JsonObject.h"

namespace zub {

// The files being read, outermost first, by their resolved names, and how
// many files this read has opened.
struct JsonConfigReader::Walk {
    std::vector<std::string> chain;
    size_t opened = 0;
};

namespace {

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
    if (walk.opened == MAX_FILES) {
        m_logger.Warning("More than %zu config files to read at %s", MAX_FILES, name.c_str());
        return false;
    }
    ++walk.opened;

    std::string text;
    std::string why;
    ConfigFile file;
    if (!file.Open(NativePath::Utf8ToNativePath(name), why)) {
        if (file.WasRefused()) {
            m_logger.Warning("Refusing config file %s: %s", name.c_str(), why.c_str());
        }
        m_logger.Warning("Failed to open file: %s", name.c_str());
        return false;
    }
    if (!file.ReadAll(text, why)) {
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
