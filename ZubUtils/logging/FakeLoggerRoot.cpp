/*
 * Accepts the calls of a logger root and does nothing with them: no text is kept and no logger is
 * remembered, so registering and unregistering need no order.
 */
#include "ZubUtils/logging/FakeLoggerRoot.h"

namespace zub {

void FakeLoggerRoot::Log(const IContextLogger* /*logger*/, LogLevel /*level*/, const std::string& /*text*/) {}

void FakeLoggerRoot::LogRaw(const IContextLogger* /*logger*/, const std::string& /*text*/) {}

void FakeLoggerRoot::RegisterContextLogger(IContextLogger* /*logger*/) {}

void FakeLoggerRoot::UnregisterContextLogger(IContextLogger* /*logger*/) {}

std::shared_ptr<IScopedLoggerRoot> FakeLoggerRoot::CreateScopedCopy(const std::string& /*scopeName*/) const {
    // The copy shares no state with this root, and the scope name is dropped.
    return std::make_shared<FakeLoggerRoot>();
}

void FakeLoggerRoot::SetScopeName(const std::string& /*scopeName*/) {}

const std::string& FakeLoggerRoot::GetAppName() const {
    return m_appName;
}

const std::string& FakeLoggerRoot::GetHostname() const {
    return m_hostname;
}

const std::shared_ptr<LoggingCore>& FakeLoggerRoot::GetLoggingCore() const {
    return m_core;
}

}  // namespace zub
