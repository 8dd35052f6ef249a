/*
 * Collects log entries in memory so that a test can wait for them and look at them. Log appends
 * under m_mutex and wakes WaitFor, which sleeps on m_arrived until enough entries have come. The
 * getters take the same mutex and return copies, so a caller can go through its result while other
 * threads keep logging.
 */
#include "tests/support/CaptureLoggerOutput.h"

#include <chrono>
#include <utility>

#include "ZubUtils/logging/EntryQueue.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"

namespace testsupport {

CaptureLoggerOutput::CaptureLoggerOutput(zub::LogLevel level, std::string signature)
    : zub::AbstractLoggerOutput(level) {
    m_signature = std::move(signature);
}

void CaptureLoggerOutput::Log(const std::shared_ptr<const zub::LogEntry>& entry,
                              const zub::LoggingCoreDefinition& definition) {
    Written(*entry);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A report is kept as a copy: the report itself settles once let go.
    m_entries.push_back(entry->GetTally() ? zub::MakeReport(entry->GetTime(), entry->GetClassName().c_str(),
                                                            entry->GetMessage())
                                          : entry);
    // Overwritten with each entry, so the getters tell the latest definition only.
    m_hostName = definition.GetHostName();
    m_instanceId = definition.GetInstanceId();
    m_arrived.notify_all();
}

bool CaptureLoggerOutput::Initialize() {
    m_initialized = true;
    return true;
}

bool CaptureLoggerOutput::WaitFor(size_t count) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first sleep, so entries that came earlier count, and a
    // count of 0 returns true at once.
    return m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_entries.size() >= count; });
}

std::vector<std::shared_ptr<const zub::LogEntry>> CaptureLoggerOutput::GetEntries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<std::string> CaptureLoggerOutput::GetMessages() const {
    std::vector<std::string> messages;
    // GetEntries locks and copies; holding m_mutex here as well would deadlock, as std::mutex is
    // not recursive.
    for (const auto& entry : GetEntries()) {
        messages.push_back(entry->GetMessage());
    }
    return messages;
}

std::string CaptureLoggerOutput::GetLastHostName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostName;
}

std::string CaptureLoggerOutput::GetLastInstanceId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_instanceId;
}

}  // namespace testsupport
