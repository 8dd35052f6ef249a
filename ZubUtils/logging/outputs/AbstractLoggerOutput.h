#pragma once

#include <string>

#include "ZubUtils/logging/ILoggerOutput.h"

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

protected:
    std::string m_signature;
    std::string m_description;
    LogLevel m_level;
    // Set by a derived Initialize on success.
    bool m_initialized = false;
};

}  // namespace zub
