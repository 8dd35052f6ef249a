#include "MorviaCommon/config/ConfigurationSource.h"

#include <sys/stat.h>

#include <cerrno>

#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/json/JsonConfigReader.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace morvia {
namespace common {

namespace {

const char kIniSection[] = "DEFAULT";

// Whatever is at the name counts, even what cannot be opened (a socket, a
// file the user may not read, a link to a missing file): the reader refuses
// it with its reason, and start-up fails, instead of going on without the
// configuration.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

ConfigurationSource::ConfigurationSource() : m_type(CONFIGURATION_NONE) {}

ConfigurationSource::~ConfigurationSource() = default;

bool ConfigurationSource::ReadFromFile(const std::string& folder, const std::string& baseName,
                                       zub::ContextLogger& logger) {
    std::string stem = folder;
    if (stem.empty() || stem.back() != '/') {
        stem += '/';
    }
    stem += baseName;
    const std::string jsonPath = stem + ".json";
    const std::string iniPath = stem + ".ini";

    if (Exists(jsonPath)) {
        logger.Info("Found configuration file %s; Reading its contents", jsonPath.c_str());
        zub::Path path;
        if (!zub::Path::Parse(jsonPath, path)) {
            logger.Warning("Invalid configuration file name: %s", jsonPath.c_str());
            return false;
        }
        zub::JsonObject document;
        bool ownContent = false;
        if (!zub::JsonConfigReader(logger.GetLoggerRoot()).Read(path, document, &ownContent)) {
            return false;
        }
        // The reader puts an empty "content" into a file that has none; the
        // file itself must hold one.
        if (!ownContent) {
            logger.Warning("There is no field called \"content\" in configuration file %s", jsonPath.c_str());
            return false;
        }
        zub::JsonObject content;
        if (!document.Get("content", content, true)) {
            logger.Warning("%s", document.GetErrorMessage().c_str());
            return false;
        }
        m_json = content;
        m_type = CONFIGURATION_JSON;
        return true;
    }

    if (Exists(iniPath)) {
        logger.Info("Found configuration file %s; reading its contents", iniPath.c_str());
        const auto parser = zub::ConfigParser::Create(logger.GetLoggerRoot(), iniPath, kIniSection);
        if (!parser) {
            return false;
        }
        m_type = CONFIGURATION_INI;
        m_ini.reset(new zub::ConfigReader(logger.GetLoggerRoot(), parser, kIniSection, "", "."));
        return true;
    }
    return true;
}

zub::JsonObject& ConfigurationSource::GetJsonConfiguration() {
    return *m_json;
}

const zub::ConfigReader& ConfigurationSource::GetIniConfiguration() const {
    return *m_ini;
}

}  // namespace common
}  // namespace morvia
