#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"
#include "ZubUtils/threading/ThreadAnnotations.h"

namespace zub {

class TcpSocket;

// Writes each entry, raw ones included, to a syslog collector over a stream
// connection (a TLS socket in this system) as one RFC 5424 line (facility
// local0, no MSGID), framed by octet counting: "<length> <line>". Each Log
// connects when needed (the socket reconnects after a lost connection) and
// then pumps the socket until its buffer drains or SEND_TIMEOUT passes.
// Lines that would grow the socket's unsent bytes beyond MAX_BUFFERED are
// dropped, and so is a line that finds the collector unreachable. The
// socket should log through a root that discards everything: the output
// never logs about itself. Signature: empty.
class SyslogLoggerOutput : public AbstractLoggerOutput {
public:
    static constexpr size_t MAX_BUFFERED = 1024 * 1024;
    static constexpr std::chrono::milliseconds SEND_TIMEOUT{1000};

    SyslogLoggerOutput(LogLevel level, const std::shared_ptr<TcpSocket>& socket);
    ~SyslogLoggerOutput() override;
    SyslogLoggerOutput(const SyslogLoggerOutput&) = delete;
    SyslogLoggerOutput& operator=(const SyslogLoggerOutput&) = delete;

    // Connects; false when the collector cannot be reached.
    bool Initialize() override;
    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;

    // The line's text for an entry, without the length prefix.
    static std::string MakeLine(const LogEntry& entry, const LoggingCoreDefinition& definition);

private:
    // Runs the socket's turns until nothing is left to write, the
    // connection closes or the deadline passes.
    void PumpLocked(std::chrono::steady_clock::time_point deadline) REQUIRES(m_mutex);

    std::shared_ptr<TcpSocket> m_socket;
    Mutex m_mutex;
};

}  // namespace zub
