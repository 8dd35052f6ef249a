/*
 * Keeps log lines in memory so that a test can ask for them afterwards. Log and LogRaw append
 * under m_mutex, and the queries by text go through GetLines, so they search a copy and do not
 * hold up threads that log meanwhile.
 */
#include "tests/support/RecordingLoggerRoot.h"

#include "ZubUtils/logging/IContextLogger.h"

namespace testsupport {

RecordingLoggerRoot::RecordingLoggerRoot(zub::LogLevel lowestLevel) : m_lowestLevel(lowestLevel) {}

void RecordingLoggerRoot::Log(const zub::IContextLogger* logger, zub::LogLevel level,
                              const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({level, logger->GetContextName(), text, false});
}

void RecordingLoggerRoot::LogRaw(const zub::IContextLogger* logger, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({zub::LogLevel::DEBUG, logger->GetContextName(), text, true});
}

void RecordingLoggerRoot::RegisterContextLogger(zub::IContextLogger* logger) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_registered;
    }
    // Called with the lock released: m_mutex is not recursive, so a logger that called back into
    // this root from here would deadlock.
    logger->SetLowestLogLevel(m_lowestLevel);
}

void RecordingLoggerRoot::UnregisterContextLogger(zub::IContextLogger* /*logger*/) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Needs an earlier registration to match, since the count is unsigned and would wrap below 0.
    --m_registered;
}

std::shared_ptr<zub::IScopedLoggerRoot> RecordingLoggerRoot::CreateScopedCopy(
    const std::string& /*scopeName*/) const {
    // The copy shares the level but starts with no lines, and what is logged through it does not
    // appear in this root.
    return std::make_shared<RecordingLoggerRoot>(m_lowestLevel);
}

void RecordingLoggerRoot::SetScopeName(const std::string& /*scopeName*/) {}

std::vector<RecordingLoggerRoot::Line> RecordingLoggerRoot::GetLines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingLoggerRoot::GetTexts() const {
    std::vector<std::string> texts;
    for (const Line& line : GetLines()) {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<std::string> RecordingLoggerRoot::GetTexts(zub::LogLevel level) const {
    std::vector<std::string> texts;
    for (const Line& line : GetLines()) {
        if (line.level == level) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

bool RecordingLoggerRoot::Contains(const std::string& part) const {
    for (const Line& line : GetLines()) {
        // An empty part is found in any text, so it gives true as soon as one line is recorded.
        if (line.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void RecordingLoggerRoot::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count of registered loggers stays as it is.
    m_lines.clear();
}

size_t RecordingLoggerRoot::GetRegisteredCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registered;
}

}  // namespace testsupport
