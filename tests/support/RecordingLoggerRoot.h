#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZubUtils/logging/ILoggerRoot.h"

namespace testsupport {

// A logger root that records each line (raw ones at DEBUG with raw set) and
// gives every logger registered on it the level passed at construction.
// Safe on any thread.
class RecordingLoggerRoot : public zub::IScopedLoggerRoot {
public:
    struct Line {
        zub::LogLevel level;
        std::string className;
        std::string text;
        bool raw;
    };

    explicit RecordingLoggerRoot(zub::LogLevel lowestLevel = zub::LogLevel::TRACE);

    void Log(const zub::IContextLogger* logger, zub::LogLevel level, const std::string& text) override;
    void LogRaw(const zub::IContextLogger* logger, const std::string& text) override;
    void RegisterContextLogger(zub::IContextLogger* logger) override;
    void UnregisterContextLogger(zub::IContextLogger* logger) override;
    std::shared_ptr<zub::IScopedLoggerRoot> CreateScopedCopy(const std::string& scopeName) const override;
    void SetScopeName(const std::string& scopeName) override;

    std::vector<Line> GetLines() const;
    // The texts of the lines at a level (all levels when none is given).
    std::vector<std::string> GetTexts() const;
    std::vector<std::string> GetTexts(zub::LogLevel level) const;
    // True when some line's text contains part.
    bool Contains(const std::string& part) const;
    void Clear();
    size_t GetRegisteredCount() const;

private:
    const zub::LogLevel m_lowestLevel;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    size_t m_registered = 0;
};

}  // namespace testsupport
