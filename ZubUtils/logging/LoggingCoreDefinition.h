#pragma once

#include <string>
#include <utility>

namespace zub {

// The four process-wide texts handed to every output with every entry,
// fixed when the logging core is built.
class LoggingCoreDefinition {
public:
    LoggingCoreDefinition(std::string appName, std::string appVersion, std::string hostName,
                          std::string instanceId)
        : m_appName(std::move(appName)),
          m_appVersion(std::move(appVersion)),
          m_hostName(std::move(hostName)),
          m_instanceId(std::move(instanceId)) {}

    const std::string& GetAppName() const { return m_appName; }
    const std::string& GetAppVersion() const { return m_appVersion; }
    const std::string& GetHostName() const { return m_hostName; }
    // Eight lower-case hexadecimal digits unless given.
    const std::string& GetInstanceId() const { return m_instanceId; }

private:
    std::string m_appName;
    std::string m_appVersion;
    std::string m_hostName;
    std::string m_instanceId;
};

}  // namespace zub
