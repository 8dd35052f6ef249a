/*
 * Prints entries to the console in pieces, with colour changes between them. InitializeLocked
 * picks the writer, and LogLocked then issues the same calls to either kind, as the colour
 * operations of the plain one do nothing. Both run with the base class's mutex held, which keeps
 * the pieces of two entries given to this output from mixing.
 */
#include "ZubUtils/logging/outputs/ConsoleLoggerOutput.h"

#include <string>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/ConsoleWriter.h"

namespace zub {

ConsoleLoggerOutput::ConsoleLoggerOutput(LogLevel level, bool colours, bool useStandardError, bool printRaw)
    : LockedLoggerOutput(level),
      m_colours(colours),
      m_useStandardError(useStandardError),
      m_printRaw(printRaw) {
    // The signature carries the level and all three switches, so outputs that differ in one of
    // them differ here too: colours alone ends it in ",1,0,0)".
    m_signature = std::string("ConsoleLoggerOutput:(") + LogLevelName(level) + "," + (colours ? "1" : "0") +
                  "," + (useStandardError ? "1" : "0") + "," + (printRaw ? "1" : "0") + ")";
}

ConsoleLoggerOutput::~ConsoleLoggerOutput() = default;

bool ConsoleLoggerOutput::InitializeLocked() {
    if (m_colours) {
        m_writer = std::make_unique<ConsoleWriter>(m_useStandardError);
    } else {
        m_writer = std::make_unique<MonoConsoleWriter>(m_useStandardError);
    }
    return true;
}

void ConsoleLoggerOutput::LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    if (!m_writer) {
        return;
    }
    MonoConsoleWriter& writer = *m_writer;
    if (entry.IsRaw()) {
        if (m_printRaw) {
            writer.Write(entry.GetMessage());
        }
        return;
    }
    const bool test = entry.GetClassName().find("Test") != std::string::npos;
    // Run again after the level and after the class name, because a colour stays in force until
    // the next sequence replaces it.
    auto frame = [&] { test ? writer.SetStrong() : writer.SetDimmed(); };

    frame();
    writer.Write(entry.GetTimeText());
    writer.Write(" ");
    writer.Write(definition.GetHostName());
    writer.Write(" ");
    writer.Write(definition.GetAppName());
    writer.Write(": ");
    switch (entry.GetLevel()) {
        case LogLevel::TRACE:
            writer.SetTrace();
            break;
        case LogLevel::DEBUG:
            writer.SetDebug();
            break;
        case LogLevel::INFO:
            writer.SetInfo();
            break;
        case LogLevel::WARNING:
            writer.SetWarning();
            break;
        case LogLevel::ERROR:
            writer.SetError();
            break;
        case LogLevel::FATAL:
            writer.SetFatal();
            break;
    }
    writer.Write(std::to_string(static_cast<int>(entry.GetLevel())));
    frame();
    writer.Write(" [");
    test ? writer.SetSuperStrong() : writer.SetStrong();
    writer.Write(entry.GetClassName());
    frame();
    writer.Write("] ");
    test ? writer.SetSuperStrong() : writer.ResetFont();
    writer.Write(entry.GetMessage());
    // An ordinary message was already printed in the reset font; a highlighted one would pass its
    // colour on to whatever the terminal shows next.
    if (test) {
        writer.ResetFont();
    }
    writer.Write("\n");
    Written(entry);
}

}  // namespace zub
