#pragma once

#include <atomic>
#include <string>

#include "ZubUtils/logging/ILoggerOutput.h"
#include "ZubUtils/logging/LogEntry.h"

namespace zub {

// Base of every leaf output: a fixed level, no filter, no inner output,
// nothing to reopen. Derived classes set the signature in their constructor
// and supply Log and Initialize.
class AbstractLoggerOutput : public ILoggerOutput {
public:
    explicit AbstractLoggerOutput(LogLevel level) : m_level(level) {}

    LogLevel GetLevel() const override { return m_level; }
    std::shared_ptr<LoggingFilter> GetLoggingFilter() const override { return nullptr; }
    std::shared_ptr<ILoggerOutput> GetInnerOutput() const override { return nullptr; }
    void Reopen() override {}
    const std::string& GetSignature() const override { return m_signature; }
    // Set before the output reaches a core.
    std::string GetDescription() const override { return m_description; }
    void SetDescription(const std::string& description) override { m_description = description; }
    // Keeps which chain the output ends (for Written).
    void ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                   const std::shared_ptr<OutputLosses>& losses) override {
        (void)share;
        m_chain = losses.get();
    }

protected:
    // Called once the entry's line is written: a report's counts are then
    // shown, and told at this chain's destination.
    void Written(const LogEntry& entry) const {
        if (const std::shared_ptr<ReportTally>& tally = entry.GetTally()) {
            tally->Written(m_chain.load());
        }
    }

    std::string m_signature;
    std::string m_description;
    LogLevel m_level;
    // Set by a derived Initialize on success.
    bool m_initialized = false;

private:
    // Identity only.
    std::atomic<const OutputLosses*> m_chain{nullptr};
};

}  // namespace zub
