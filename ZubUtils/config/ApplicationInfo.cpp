/*
 * Holds an application's identity and refreshes its name and version from a config or a JSON
 * object. The config reader replaces both fields together or neither, while the JSON reader takes
 * each key separately. The extensions come from the constructor and neither reader touches them.
 */
#include "ZubUtils/config/ApplicationInfo.h"

#include <boost/optional.hpp>

#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace zub {

ApplicationInfo::Extension::Extension(const std::string& name, const std::string& version)
    : m_name(name), m_version(version) {}

std::string ApplicationInfo::Extension::ToString() const {
    return m_version.empty() ? m_name : m_name + "/" + m_version;
}

ApplicationInfo::ApplicationInfo(const std::string& name, const std::string& version,
                                 const std::vector<Extension>& extensions)
    : m_name(name), m_version(version), m_extensions(extensions) {}

bool ApplicationInfo::ReadFromConfig(const ConfigReader& reader) {
    boost::optional<std::string> name;
    boost::optional<std::string> version;
    if (!reader.Get("name", name, false) || !reader.Get("version", version, false)) {
        return false;
    }
    // A lone name or version is ignored yet still counts as success, so true does not mean the
    // fields changed.
    if (name && version) {
        m_name = *name;
        m_version = *version;
    }
    return true;
}

bool ApplicationInfo::ReadFromJson(JsonObject& content, const ContextLogger& logger, bool tolerant) {
    // Each key on its own: a bad "name" does not keep "version" from being read.
    const auto passes = [&](bool result) {
        if (!result) {
            logger.Warning("%s", content.GetErrorMessage().c_str());
        }
        return result || tolerant;
    };
    // Both results are stored before they are combined, since && on the calls themselves would
    // skip the version after a bad name.
    const bool name = passes(content.Get("name", m_name, false));
    const bool version = passes(content.Get("version", m_version, false));
    return name && version;
}

}  // namespace zub
