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

SyslogLoggerOutput::SyslogLoggerOutput(LogLevel level, const std::shared_ptr<TcpSocket>& socket)
    : LockedLoggerOutput(level), m_socket(socket) {}

SyslogLoggerOutput::~SyslogLoggerOutput() {
    MutexLock lock(m_mutex);
    if (m_socket != nullptr) {
        SettleLocked();
    }
    DiscardLocked();  // what the collector never took
}

SyslogLoggerOutput::Counts SyslogLoggerOutput::GetCounts() {
    MutexLock lock(m_mutex);
    return m_counts;
}

void SyslogLoggerOutput::ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                                   const std::shared_ptr<OutputLosses>& losses) {
    MutexLock lock(m_mutex);
    m_share = share;
    m_losses = losses;
}

bool SyslogLoggerOutput::InitializeLocked() {
    try {
        return m_socket != nullptr && m_socket->Connect();
    } catch (const std::exception&) {
        return false;
    }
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

void SyslogLoggerOutput::LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    if (m_socket == nullptr) {
        return;
    }
    bool queued = false;
    try {
        if (!m_stalled && m_share->CoreNeedsThread() && m_socket->GetSocket()->is_open() &&
            CannotHoldLocked(entry)) {
            // The core's queue waits: once the socket was turned this pass,
            // refused without a socket call.
            const uint64_t pass = m_share->passes.load();
            if (pass == m_turnedPass) {
                RefuseLocked(entry);
                return;
            }
            m_turnedPass = pass;
        }
        if (m_stalled) {
            // Refused without a line made: the socket is turned at most once
            // a dispatch pass to learn whether the collector takes bytes.
            const uint64_t pass = m_share->passes.load();
            bool moved = false;
            if (pass != m_turnedPass && m_socket->GetSocket()->is_open()) {
                m_turnedPass = pass;
                moved = TurnLocked();
            }
            if (!moved && m_socket->GetSocket()->is_open() && m_socket->GetOutgoingDataSize() > 0) {
                RefuseLocked(entry);
                return;
            }
        } else if (m_socket->GetSocket()->is_open()) {
            // One turn first notices a connection the collector has closed.
            TurnLocked();
        }
        if (!m_socket->GetSocket()->is_open()) {
            // The tail of a frame cut by the lost connection would garble
            // the new stream.
            DiscardLocked();
        }
        m_stalled = false;
        if (!m_socket->Connect()) {
            RefuseLocked(entry);
            return;
        }
        if (CannotHoldLocked(entry)) {
            RefuseLocked(entry);  // not made
        } else {
            // The chain's first line after losses reports did not deliver
            // here tells the collector of them.
            if (const std::shared_ptr<const LogEntry> notice =
                    m_losses->TakeNotice(entry.GetTime(), "SyslogLoggerOutput")) {
                QueueLocked(*notice, definition);
            }
            queued = QueueLocked(entry, definition);
            if (!queued) {
                RefuseLocked(entry);
            }
        }
        // A whole time-out without a byte taken: stalled until one is.
        m_stalled = PumpLocked(std::chrono::steady_clock::now() + SEND_TIMEOUT);
    } catch (const std::exception&) {
        // The line is lost unless queued; the next one connects anew when
        // needed.
        if (!queued) {
            RefuseLocked(entry);
        }
    }
}

bool SyslogLoggerOutput::QueueLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    const std::string line = MakeLine(entry, definition);
    std::string frame = std::to_string(line.size());
    frame += ' ';
    frame += line;
    if (m_socket->GetOutgoingDataSize() + frame.size() > MAX_BUFFERED) {
        return false;
    }
    if (m_socket->GetOutgoingDataSize() == 0) {
        m_lastTaken = std::chrono::steady_clock::now();  // bytes wait from now
    }
    m_socket->Send(frame);
    m_queuedBytes += frame.size();
    m_frames.push_back({m_queuedBytes, entry.IsReport(), entry.GetTally()});
    return true;
}

bool SyslogLoggerOutput::CannotHoldLocked(const LogEntry& entry) {
    // The frame holds both texts.
    return m_socket->GetOutgoingDataSize() + entry.GetClassName().size() + entry.GetMessage().size() >
           MAX_BUFFERED;
}

void SyslogLoggerOutput::RefuseLocked(const LogEntry& entry) {
    LoseLocked(entry.IsReport() ? 0 : 1);
}

bool SyslogLoggerOutput::TurnLocked() {
    const size_t before = m_socket->GetOutgoingDataSize();
    m_socket->ProcessData();
    // Nothing is read from the collector: drop what arrives.
    m_socket->PopData(m_socket->GetDataSize());
    const bool moved = m_socket->GetOutgoingDataSize() < before;
    if (moved) {
        m_lastTaken = std::chrono::steady_clock::now();
    }
    SettleLocked();
    return moved;
}

bool SyslogLoggerOutput::PumpLocked(std::chrono::steady_clock::time_point deadline) {
    bool moved = TurnLocked();
    if (m_socket->GetOutgoingDataSize() == 0 || !m_socket->GetSocket()->is_open()) {
        return false;
    }
    ++m_counts.waits;
    for (;;) {
        const auto& socket = m_socket->GetSocket();
        if (!socket->is_open()) {
            ++m_counts.closed;
            return false;
        }
        if (m_socket->GetOutgoingDataSize() == 0) {
            ++m_counts.drained;
            return false;
        }
        if (m_share != nullptr && m_share->StopDue()) {
            ++m_counts.stopped;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_share != nullptr && m_share->CoreNeedsThread()) {
            // Stalled only once a whole time-out passed without a byte
            // taken, over this wait and those before it.
            ++m_counts.yielded;
            return !moved && now - m_lastTaken >= SEND_TIMEOUT;
        }
        if (now >= deadline) {
            ++m_counts.timedOut;
            return !moved;
        }
        // Slices as short as the socket's own, so the stop is seen soon.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd entry{socket->native_handle(), POLLOUT | POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min(left, TcpSocket::STOP_SLICE).count()) + 1);
        moved = TurnLocked() || moved;
    }
}

void SyslogLoggerOutput::SettleLocked() {
    const uint64_t written = m_queuedBytes - std::min<uint64_t>(m_queuedBytes, m_socket->GetOutgoingDataSize());
    while (!m_frames.empty() && m_frames.front().end <= written) {
        if (m_frames.front().tally) {
            m_frames.front().tally->Written(m_losses.get());
        }
        m_frames.pop_front();
    }
}

void SyslogLoggerOutput::DiscardLocked() {
    uint64_t lines = 0;
    for (const Frame& frame : m_frames) {
        lines += frame.report ? 0 : 1;
    }
    LoseLocked(lines);
    m_frames.clear();
    m_queuedBytes = 0;
    if (m_socket != nullptr) {
        m_socket->DiscardOutgoingData();
    }
}

void SyslogLoggerOutput::LoseLocked(uint64_t lines) {
    if (lines == 0) {
        return;
    }
    m_counts.lost += lines;
    m_share->Lose(*m_losses, lines);
}

}  // namespace zub
