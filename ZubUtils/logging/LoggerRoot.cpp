/*
 * Passes logger calls on to the logging core, adding the root name to formatted lines. Each call
 * locks the weak core pointer, which keeps the core alive until the call returns, or does nothing
 * once the core is gone. The scoped variant prefixes the text first, then takes the same path.
 */
#include "ZubUtils/logging/LoggerRoot.h"

#include <utility>

#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/string/ZubStringProvider.h"

namespace zub {

LoggerRoot::LoggerRoot(const std::shared_ptr<LoggingCore>& core, std::shared_ptr<IStringProvider> rootName)
    : m_core(core), m_rootName(std::move(rootName)) {}

LoggerRoot::LoggerRoot(const std::shared_ptr<LoggingCore>& core, const std::string& rootName)
    : LoggerRoot(core, std::make_shared<ZubStringProvider>(rootName)) {}

void LoggerRoot::Log(const IContextLogger* logger, LogLevel level, const std::string& text) {
    if (std::shared_ptr<LoggingCore> core = m_core.lock()) {
        core->Log(logger, level, m_rootName->Get(), text);
    }
}

void LoggerRoot::LogView(const IContextLogger* logger, LogLevel level, std::string_view text) {
    if (std::shared_ptr<LoggingCore> core = m_core.lock()) {
        core->Log(logger, level, m_rootName->Get(), text);
    }
}

void LoggerRoot::LogRaw(const IContextLogger* logger, const std::string& text) {
    if (std::shared_ptr<LoggingCore> core = m_core.lock()) {
        // Raw text goes without the root name, so the provider is not asked.
        core->LogRaw(logger, text);
    }
}

void LoggerRoot::RegisterContextLogger(IContextLogger* logger) {
    if (std::shared_ptr<LoggingCore> core = m_core.lock()) {
        core->RegisterContextLogger(logger);
    }
}

void LoggerRoot::UnregisterContextLogger(IContextLogger* logger) {
    if (std::shared_ptr<LoggingCore> core = m_core.lock()) {
        core->UnregisterContextLogger(logger);
    }
}

std::shared_ptr<IScopedLoggerRoot> LoggerRoot::CreateScopedCopy(const std::string& scopeName) const {
    // Only the LoggerRoot part is copied, so a scoped copy of a scoped root carries just the new
    // scope, not both prefixes.
    return std::make_shared<ScopedLoggerRoot>(scopeName, *this);
}

ScopedLoggerRoot::ScopedLoggerRoot(std::string scopeName, const LoggerRoot& root)
    : LoggerRoot(root), m_scopeName(std::move(scopeName)) {}

void ScopedLoggerRoot::Log(const IContextLogger* logger, LogLevel level, const std::string& text) {
    // Scope "net" and text "up" give "[net] up"; the qualified call reaches the base version
    // instead of recursing.
    LoggerRoot::Log(logger, level, String::Format("[%s] %s", m_scopeName.c_str(), text.c_str()));
}

void ScopedLoggerRoot::LogView(const IContextLogger* logger, LogLevel level, std::string_view text) {
    // Goes through Log, so the prefix is added once; the copy supplies the std::string it takes.
    Log(logger, level, std::string(text));
}

void ScopedLoggerRoot::SetScopeName(const std::string& scopeName) {
    m_scopeName = scopeName;
}

}  // namespace zub
