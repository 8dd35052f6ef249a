#pragma once

#include <memory>
#include <string>

#include "ZubUtils/logging/ILoggerOutput.h"

namespace zub {

// Base of the outputs that wrap another: level, filter, reopening and
// initialisation are the inner output's unless a derived class says
// otherwise. Derived classes set the signature in their constructor and
// supply Log.
class WrappingLoggerOutput : public ILoggerOutput {
public:
    // inner must not be null.
    explicit WrappingLoggerOutput(const std::shared_ptr<ILoggerOutput>& inner) : m_inner(inner) {}

    LogLevel GetLevel() const override { return m_inner->GetLevel(); }
    std::shared_ptr<LoggingFilter> GetLoggingFilter() const override { return m_inner->GetLoggingFilter(); }
    std::shared_ptr<ILoggerOutput> GetInnerOutput() const override { return m_inner; }
    void Reopen() override { m_inner->Reopen(); }
    const std::string& GetSignature() const override { return m_signature; }
    bool Initialize() override { return m_inner->Initialize(); }
    bool Stalled() const override { return m_inner->Stalled(); }
    std::string GetDescription() const override { return m_inner->GetDescription(); }
    void SetDescription(const std::string& description) override { m_inner->SetDescription(description); }

protected:
    std::string m_signature;
    std::shared_ptr<ILoggerOutput> m_inner;
};

}  // namespace zub
