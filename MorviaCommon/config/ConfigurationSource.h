#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "ZubUtils/json/JsonObject.h"

namespace zub {
class ConfigReader;
class ContextLogger;
}  // namespace zub

namespace morvia {
namespace common {

// One configuration file of a folder and a base name: "<base>.json" when it
// can be opened, else "<base>.ini", else none.
class ConfigurationSource {
public:
    enum Type : uint32_t {
        CONFIGURATION_NONE = 0,
        CONFIGURATION_INI = 1,
        CONFIGURATION_JSON = 2,
    };

    ConfigurationSource();
    ~ConfigurationSource();
    ConfigurationSource(const ConfigurationSource&) = delete;
    ConfigurationSource& operator=(const ConfigurationSource&) = delete;

    // The folder, "/" unless it ends with one, then the base name. A JSON
    // file (its bases merged) must hold the object "content"; an INI file
    // must parse. False when the file found cannot be read that way (the
    // reasons are logged, the type stays); true also when there is no file.
    bool ReadFromFile(const std::string& folder, const std::string& baseName, zub::ContextLogger& logger);

    Type GetDetectedConfigurationType() const { return m_type; }
    // requires: the type is CONFIGURATION_JSON.
    zub::JsonObject& GetJsonConfiguration();
    // requires: the type is CONFIGURATION_INI. Section "DEFAULT", no prefix,
    // separator ".".
    const zub::ConfigReader& GetIniConfiguration() const;
    // The source is skipped from now on.
    void ClearDetectedConfigurationType() { m_type = CONFIGURATION_NONE; }

private:
    Type m_type;
    boost::optional<zub::JsonObject> m_json;
    std::unique_ptr<zub::ConfigReader> m_ini;
};

}  // namespace common
}  // namespace morvia
