#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"

namespace testsupport {

// An output that keeps every entry it is given. Safe on any thread.
class CaptureLoggerOutput : public zub::AbstractLoggerOutput {
public:
    explicit CaptureLoggerOutput(zub::LogLevel level = zub::LogLevel::TRACE, std::string signature = "");

    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override;
    bool Initialize() override;

    // Waits until at least count entries have arrived; false after a guard
    // time-out (30 s), which only keeps a broken test from hanging.
    bool WaitFor(size_t count) const;
    std::vector<std::shared_ptr<const zub::LogEntry>> GetEntries() const;
    std::vector<std::string> GetMessages() const;
    // The definition given with the last entry's host name and instance id.
    std::string GetLastHostName() const;
    std::string GetLastInstanceId() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::shared_ptr<const zub::LogEntry>> m_entries;
    std::string m_hostName;
    std::string m_instanceId;
};

}  // namespace testsupport
