#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"

#include <poll.h>

#include <algorithm>
#include <exception>
#include <string>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/SyslogLine.h"
#include "ZubUtils/net/TcpSocket.h"

namespace zub {

namespace {

// The longest single wait for the socket between two turns.
constexpr std::chrono::milliseconds POLL_SLICE{50};

}  // namespace

SyslogLoggerOutput::SyslogLoggerOutput(LogLevel level, const std::shared_ptr<TcpSocket>& socket)
    : AbstractLoggerOutput(level), m_socket(socket) {}

SyslogLoggerOutput::~SyslogLoggerOutput() = default;

bool SyslogLoggerOutput::Initialize() {
    MutexLock lock(m_mutex);
    if (m_initialized) {
        return true;
    }
    try {
        m_initialized = m_socket != nullptr && m_socket->Connect();
    } catch (const std::exception&) {
        m_initialized = false;
    }
    return m_initialized;
}

std::string SyslogLoggerOutput::MakeLine(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    // "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID - - [CLASS] MSG", never cut.
    std::string line =
        SyslogLineStart(entry, definition, 8 + entry.GetClassName().size() + entry.GetMessage().size());
    line += " - - [";
    line += entry.GetClassName();
    line += "] ";
    line += entry.GetMessage();
    return line;
}

void SyslogLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                             const LoggingCoreDefinition& definition) {
    if (m_socket == nullptr) {
        return;
    }
    const std::string line = MakeLine(*entry, definition);
    std::string frame = std::to_string(line.size());
    frame += ' ';
    frame += line;

    MutexLock lock(m_mutex);
    try {
        // One turn first notices a connection the collector has closed.
        if (m_socket->GetSocket()->is_open()) {
            m_socket->ProcessData();
        }
        if (!m_socket->GetSocket()->is_open()) {
            // The tail of a frame cut by the lost connection would garble
            // the new stream.
            m_socket->DiscardOutgoingData();
        }
        if (!m_socket->Connect()) {
            return;
        }
        if (m_socket->GetOutgoingDataSize() + frame.size() <= MAX_BUFFERED) {
            m_socket->Send(frame);
        }
        PumpLocked(std::chrono::steady_clock::now() + SEND_TIMEOUT);
    } catch (const std::exception&) {
        // The line is lost; the next one connects anew when needed.
    }
}

void SyslogLoggerOutput::PumpLocked(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        m_socket->ProcessData();
        // Nothing is read from the collector: drop what arrives.
        m_socket->PopData(m_socket->GetDataSize());
        const auto& socket = m_socket->GetSocket();
        if (m_socket->GetOutgoingDataSize() == 0 || !socket->is_open()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd entry{socket->native_handle(), POLLOUT | POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min(left, POLL_SLICE).count()) + 1);
    }
}

}  // namespace zub
