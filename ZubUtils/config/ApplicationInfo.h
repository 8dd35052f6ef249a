#pragma once

#include <string>
#include <vector>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

class ConfigReader;
class ContextLogger;
class JsonObject;

// The application's name and version with its extensions.
class ApplicationInfo {
public:
    class Extension : public IPrintable {
    public:
        Extension(const std::string& name, const std::string& version);
        ~Extension() override = default;
        // "name/version", or the name alone when the version is empty.
        std::string ToString() const override;

    private:
        std::string m_name;
        std::string m_version;
    };

    ApplicationInfo(const std::string& name, const std::string& version,
                    const std::vector<Extension>& extensions);

    const std::string& GetName() const { return m_name; }
    const std::string& GetVersion() const { return m_version; }
    const std::vector<Extension>& GetExtensions() const { return m_extensions; }

    // "name" and "version", both optional; they replace the fields only
    // when both are there. False when a read fails.
    bool ReadFromConfig(const ConfigReader& reader);
    // "name" and "version" of content, each optional and on its own. A
    // value that is no text is logged as a warning; false unless tolerant.
    bool ReadFromJson(JsonObject& content, const ContextLogger& logger, bool tolerant);

private:
    std::string m_name;
    std::string m_version;
    std::vector<Extension> m_extensions;
};

}  // namespace zub
