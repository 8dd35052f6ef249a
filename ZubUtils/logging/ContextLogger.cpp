/*
 * Turns printf-style calls into finished texts and passes them to the logger root. The level
 * methods and Raw first compare their level with an atomic threshold, which stays at LOG_LEVEL_OFF
 * until SetLowestLogLevel changes it. Texts that pass are formatted in a fixed stack buffer,
 * joined with an error description where one is given, and handed on together with this logger's
 * pointer.
 */
#include "ZubUtils/logging/ContextLogger.h"

#include <string_view>
#include <utility>

#include "ZubUtils/string/String.h"

namespace zub {
namespace {

// The formatted text (at most 4095 bytes); empty when formatting fails.
std::string FormatText(const char* format, va_list args) {
    // One byte more than the longest text, for the terminating zero.
    char buffer[String::FORMAT_MAX_LENGTH + 1];
    const int length = String::VFormat(buffer, sizeof buffer, format, args);
    // The test also keeps a negative length from becoming a huge size_t.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace

// root must not be null. Registration comes last because it hands out this: the root may set the
// level at once, and an initialisation after that would overwrite it.
ContextLogger::ContextLogger(std::string contextName, std::shared_ptr<ILoggerRoot> root)
    : m_contextName(std::move(contextName)),
      m_root(std::move(root)),
      m_lowestLevel(static_cast<int32_t>(LOG_LEVEL_OFF)) {
    m_root->RegisterContextLogger(this);
}

// Unregisters while the root is still held, so that the root does not keep a pointer to a
// destroyed logger.
ContextLogger::~ContextLogger() {
    m_root->UnregisterContextLogger(this);
    m_root.reset();
}

const std::string& ContextLogger::GetContextName() const {
    return m_contextName;
}

// The threshold itself passes: at WARNING, a warning is logged. The atomic lets one thread change
// the level while others log.
bool ContextLogger::ShouldLog(LogLevel level) const {
    return m_lowestLevel.load() <= static_cast<int32_t>(level);
}

void ContextLogger::SetLowestLogLevel(LogLevel level) {
    m_lowestLevel.store(static_cast<int32_t>(level));
}

void ContextLogger::Log(LogLevel level, const std::string& text) const {
    m_root->Log(this, level, text);
}

// The view points into this frame's buffer and is valid only during the LogView call. When
// formatting fails the root still gets the entry, with an empty text.
void ContextLogger::LogFormatted(LogLevel level, const char* format, va_list args) const {
    // Formatted on the stack; the core copies it into its entry.
    char buffer[String::FORMAT_MAX_LENGTH + 1];
    const int length = String::VFormat(buffer, sizeof buffer, format, args);
    m_root->LogView(this, level,
                    length > 0 ? std::string_view(buffer, static_cast<size_t>(length)) : std::string_view());
}

// Works in two steps: "open failed" and the description "no file" joined by "%s: error=%s" give
// "open failed: error=no file". The message goes in as an argument, so percent signs in it are not
// read as a format again.
void ContextLogger::LogWithError(LogLevel level, const char* joinFormat, const ErrorWrapper& error,
                                 const char* format, va_list args) const {
    const std::string message = FormatText(format, args);
    m_root->Log(this, level,
                String::Format(joinFormat, message.c_str(), error.GetErrorDescription().c_str()));
}

// Variadic arguments cannot be passed on directly, hence the va_list. The level test stands before
// va_start, so a suppressed call does no formatting and leaves no list open.
#define ZUB_CONTEXT_LOGGER_LEVEL(name, level)                 \
    void ContextLogger::name(const char* format, ...) const { \
        if (!ShouldLog(level)) {                              \
            return;                                           \
        }                                                     \
        va_list args;                                         \
        va_start(args, format);                               \
        LogFormatted(level, format, args);                    \
        va_end(args);                                         \
    }

ZUB_CONTEXT_LOGGER_LEVEL(Trace, LogLevel::TRACE)
ZUB_CONTEXT_LOGGER_LEVEL(Debug, LogLevel::DEBUG)
ZUB_CONTEXT_LOGGER_LEVEL(Info, LogLevel::INFO)
ZUB_CONTEXT_LOGGER_LEVEL(Warning, LogLevel::WARNING)
ZUB_CONTEXT_LOGGER_LEVEL(Error, LogLevel::ERROR)
ZUB_CONTEXT_LOGGER_LEVEL(Fatal, LogLevel::FATAL)

#undef ZUB_CONTEXT_LOGGER_LEVEL

#define ZUB_CONTEXT_LOGGER_ERROR_LEVEL(name, level, joinFormat)                          \
    void ContextLogger::name(const ErrorWrapper& error, const char* format, ...) const { \
        if (!ShouldLog(level)) {                                                         \
            return;                                                                      \
        }                                                                                \
        va_list args;                                                                    \
        va_start(args, format);                                                          \
        LogWithError(level, joinFormat, error, format, args);                            \
        va_end(args);                                                                    \
    }

ZUB_CONTEXT_LOGGER_ERROR_LEVEL(Warning, LogLevel::WARNING, "%s: error=%s")
ZUB_CONTEXT_LOGGER_ERROR_LEVEL(Error, LogLevel::ERROR, "%s: error=%s")
ZUB_CONTEXT_LOGGER_ERROR_LEVEL(Fatal, LogLevel::FATAL, "%s; %s")

#undef ZUB_CONTEXT_LOGGER_ERROR_LEVEL

void ContextLogger::Raw(const std::string& text) const {
    // Raw text counts as DEBUG. The empty test also guards back() below, which is undefined for an
    // empty string.
    if (!ShouldLog(LogLevel::DEBUG) || text.empty()) {
        return;
    }
    m_root->LogRaw(this, text);
    // Ends the output with a line break: "abc" takes two LogRaw calls, "abc\n" only one.
    if (text.back() != '\n') {
        m_root->LogRaw(this, "\n");
    }
}

}  // namespace zub
