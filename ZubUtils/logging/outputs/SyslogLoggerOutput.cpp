/*
 * Sends entries as length-prefixed frames over a stream socket, keeping its bookkeeping under
 * m_mutex. For each line LogLocked turns the socket, backs off if the connection was lost, steps a
 * reconnect if needed, queues the frame and then pumps. Queued frames are remembered by their end
 * offset: SettleLocked removes those written whole, and DiscardLocked counts the rest as lost. On
 * the dispatch thread, reconnecting and pumping share one wait per pass through m_waitedPass.
 */
#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"

#include <algorithm>
#include <exception>
#include <string>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/SyslogLine.h"
#include "ZubUtils/net/TcpSocket.h"

namespace zub {

// The socket may have written bytes before it came here, so offsets are measured from its present
// count.
SyslogLoggerOutput::SyslogLoggerOutput(LogLevel level, const std::shared_ptr<TcpSocket>& socket)
    : LockedLoggerOutput(level),
      m_socket(socket),
      m_sentBase(socket != nullptr ? socket->GetSentDataSize() : 0) {}

SyslogLoggerOutput::~SyslogLoggerOutput() {
    MutexLock lock(m_mutex);
    if (m_socket != nullptr) {
        // Settling first keeps frames that were already written whole from being counted as lost
        // below.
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
        // A failure here sets no back-off: m_retryAt keeps its minimum value, so a following line
        // may try to connect at once.
        if (m_socket == nullptr || !m_socket->Connect()) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    m_connected = true;
    m_carried = false;
    m_connectedAt = m_seenOpen = m_share->Now();
    return true;
}

std::string SyslogLoggerOutput::MakeLine(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    // "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID - - [CLASS] MSG", never cut.
    std::string line =
        SyslogLineStart(entry, definition, 8 + entry.GetClassName().size() + entry.GetMessage().size());
    // The fixed pieces are 6 and 2 characters, exactly the 8 reserved above.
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
    const bool onDispatch = m_share->OnDispatchThread();
    // Read once, so that all the checks made for this line agree on the pass.
    const uint64_t pass = m_share->passes.load();
    bool queued = false;
    try {
        // One turn notices a connection the collector has closed; a stalled
        // one is turned at most once a pass, to learn whether it takes bytes.
        bool moved = false;
        if (m_socket->IsConnected() && (!m_stalled || pass != m_turnedPass)) {
            m_turnedPass = pass;
            moved = TurnLocked();
        }
        if (m_socket->IsConnected()) {
            m_seenOpen = m_share->Now();
        } else if (m_connected) {
            // BackOffLocked clears m_connected, so one lost connection is backed off once and not
            // again by each later line.
            BackOffLocked();
        }
        bool connected = m_socket->IsConnected();
        if (!connected) {
            const TcpSocket::Progress progress = ReconnectLocked(onDispatch, pass);
            if (progress == TcpSocket::Progress::Failed) {
                RefuseLocked(entry);
                return;
            }
            // Pending also gets here: the line is then queued in the socket's buffer to wait for
            // the connection.
            connected = progress == TcpSocket::Progress::Connected;
        } else if (m_stalled && !moved && m_socket->GetOutgoingDataSize() > 0) {
            RefuseLocked(entry);  // not made
            return;
        }
        m_stalled = false;
        // Checked before TakeNotice, so no notice is taken for a line already known not to fit.
        // The estimate leaves out the header and length prefix, so QueueLocked can still refuse.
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
        if (!connected) {
            return;  // the attempt goes on with the next line
        }
        // A whole time-out without a byte taken: stalled until one is.
        m_stalled = onDispatch ? PassPumpLocked(pass) : PumpLocked(m_share->Now() + SEND_TIMEOUT);
    } catch (const std::exception&) {
        // The line is lost unless queued; a socket left unconnected backs
        // off before the next attempt.
        if (!queued) {
            RefuseLocked(entry);
        }
        // An attempt still under way is left alone, since backing off would discard the lines
        // queued for it.
        if (!m_socket->IsConnected() && !m_socket->Attempting()) {
            BackOffLocked();
        }
    }
}

TcpSocket::Progress SyslogLoggerOutput::ReconnectLocked(bool onDispatch, uint64_t pass) {
    if (!m_socket->Attempting()) {
        // Still backing off: the caller refuses the line, and neither the attempt count nor the
        // retry time changes.
        if (m_share->Now() < m_retryAt) {
            return TcpSocket::Progress::Failed;
        }
        ++m_counts.attempts;
        m_backingOff = false;
        m_carried = false;
    }
    TcpSocket::Progress progress = m_socket->ConnectStep(m_share->Now());
    while (progress == TcpSocket::Progress::Pending) {
        if (onDispatch) {
            // This pass has already had its wait, perhaps in PassPumpLocked, so the attempt stays
            // pending for a later line.
            if (pass == m_waitedPass) {
                break;
            }
            m_waitedPass = pass;
            m_socket->WaitReady(PASS_WAIT);
        } else if (m_share->StopDue()) {
            break;
        } else {
            m_socket->WaitReady(TcpSocket::STOP_SLICE);
        }
        progress = m_socket->ConnectStep(m_share->Now());
        // The dispatch thread takes one more step after its wait and returns, whatever the result;
        // other threads loop until the attempt ends or the stop is due.
        if (onDispatch) {
            break;
        }
    }
    if (progress == TcpSocket::Progress::Failed) {
        BackOffLocked();  // what the attempt held goes
    } else if (progress == TcpSocket::Progress::Connected) {
        m_connected = true;
        m_connectedAt = m_seenOpen = m_share->Now();
        if (m_socket->GetOutgoingDataSize() > 0) {
            m_lastTaken = m_connectedAt;  // the bytes queued meanwhile wait from now
        }
    }
    return progress;
}

void SyslogLoggerOutput::BackOffLocked() {
    // The tail of a frame cut by the lost connection would garble the new
    // stream.
    DiscardLocked();
    if (m_carried && m_seenOpen - m_connectedAt >= BACKOFF_RESET_AFTER) {
        m_backOff = BACKOFF_FIRST;
    }
    // Uses the current wait, then doubles it for the next loss. Without a reset the waits run 100,
    // 200, 400 and so on to 25600 ms, then stay at 30000 ms.
    m_retryAt = m_share->Now() + m_backOff;
    m_backOff = std::min<Clock::duration>(2 * m_backOff, BACKOFF_CAP);
    m_connected = false;
    m_carried = false;
    m_stalled = false;
    m_backingOff = true;
}

bool SyslogLoggerOutput::QueueLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    const std::string line = MakeLine(entry, definition);
    // The prefix counts the line's bytes without itself or the space: a 120-byte line becomes "120
    // " plus the line, a frame of 124 bytes.
    std::string frame = std::to_string(line.size());
    frame += ' ';
    frame += line;
    if (m_socket->GetOutgoingDataSize() + frame.size() > MAX_BUFFERED) {
        return false;
    }
    // Done for an empty buffer alone; restarting the clock with each line would keep a stall from
    // ever being noticed while lines arrive.
    if (m_socket->GetOutgoingDataSize() == 0) {
        m_lastTaken = m_share->Now();  // bytes wait from now
    }
    // If this throws, no frame has been recorded, and LogLocked counts the line through
    // RefuseLocked.
    m_socket->Send(frame);
    m_carried = true;
    m_queuedBytes += frame.size();
    // The end is a running total since the last discard: frames of 124 and 50 bytes end at 124 and
    // 174.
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
    const uint64_t before = m_socket->GetSentDataSize();
    m_socket->ProcessData();
    // Nothing is read from the collector: drop what arrives.
    m_socket->PopData(m_socket->GetDataSize());
    // Judged by the written count, because the buffer can also shrink when a write fails.
    const bool moved = m_socket->GetSentDataSize() > before;
    if (moved) {
        m_lastTaken = m_share->Now();
    }
    SettleLocked();
    return moved;
}

bool SyslogLoggerOutput::PassPumpLocked(uint64_t pass) {
    bool moved = TurnLocked();
    const auto waiting = [this] { return m_socket->GetOutgoingDataSize() > 0 && m_socket->IsConnected(); };
    if (waiting() && pass != m_waitedPass && !m_share->StopDue()) {
        m_waitedPass = pass;
        ++m_counts.waits;
        m_socket->WaitReady(PASS_WAIT);
        // The turn stands first on purpose: with the operands swapped, an earlier move would
        // short-circuit it away.
        moved = TurnLocked() || moved;
        if (m_socket->GetOutgoingDataSize() == 0) {
            ++m_counts.drained;
        } else if (!m_socket->IsConnected()) {
            ++m_counts.closed;
        } else {
            ++m_counts.passEnded;
        }
    }
    // One wait is far shorter than SEND_TIMEOUT, so the stall is measured across passes from
    // m_lastTaken. Bytes untaken since 0 ms make a call at 1000 ms or later report it.
    return waiting() && !moved && m_share->Now() - m_lastTaken >= SEND_TIMEOUT;
}

bool SyslogLoggerOutput::PumpLocked(Clock::time_point deadline) {
    bool moved = TurnLocked();
    if (m_socket->GetOutgoingDataSize() == 0 || !m_socket->IsConnected()) {
        // Nothing had to be waited for, so this exit is left out of the wait counts.
        return false;
    }
    ++m_counts.waits;
    for (;;) {
        if (!m_socket->IsConnected()) {
            ++m_counts.closed;
            return false;
        }
        if (m_socket->GetOutgoingDataSize() == 0) {
            ++m_counts.drained;
            return false;
        }
        if (m_share->StopDue()) {
            ++m_counts.stopped;
            return false;
        }
        const auto now = m_share->Now();
        if (now >= deadline) {
            ++m_counts.timedOut;
            // A byte taken at any point in this wait means slow, not stalled, even though the
            // buffer did not drain.
            return !moved;
        }
        // Slices as short as the socket's own, so the stop is seen soon.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast cuts fractions, so 0.4 ms left becomes 0; the extra millisecond keeps the loop
        // from spinning on empty waits.
        m_socket->WaitReady(std::min(left, TcpSocket::STOP_SLICE) + std::chrono::milliseconds(1));
        moved = TurnLocked() || moved;
    }
}

void SyslogLoggerOutput::SettleLocked() {
    // Not what left the buffer: a failed write empties it.
    const uint64_t written = m_socket->GetSentDataSize() - m_sentBase;
    // Frames are written in order, so the first unfinished one ends the search. With ends at 124
    // and 174 and 150 bytes written, the first goes and the second stays.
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
    // Offsets restart at zero, so m_sentBase must move to the socket's present count in the same
    // step; otherwise old bytes would settle new frames.
    m_queuedBytes = 0;
    if (m_socket != nullptr) {
        m_socket->DiscardOutgoingData();
        m_sentBase = m_socket->GetSentDataSize();
    }
}

void SyslogLoggerOutput::LoseLocked(uint64_t lines) {
    if (lines == 0) {
        return;
    }
    // Both tallies are raised here together, so refused and discarded lines reach the chain's
    // counter as well as GetCounts.
    m_counts.lost += lines;
    m_share->Lose(*m_losses, lines);
}

}  // namespace zub
