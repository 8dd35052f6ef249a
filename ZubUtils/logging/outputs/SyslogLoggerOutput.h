#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ZubUtils/logging/outputs/LockedLoggerOutput.h"

namespace zub {

class TcpSocket;

// Writes each entry, raw ones included, to a syslog collector over a stream
// connection (a TLS socket in this system) as one RFC 5424 line (facility
// local0, no MSGID), framed by octet counting: "<length> <line>". Each Log
// connects when needed (the socket reconnects after a lost connection) and
// then pumps the socket until its buffer drains or SEND_TIMEOUT passes; on
// the core's dispatch thread a wait also ends as soon as the core's queue
// holds half its bound (see LoggerOutputCoreShare::CoreNeedsThread). Once a
// wait has run the whole SEND_TIMEOUT with no byte taken, or ends early
// after SEND_TIMEOUT without a byte taken since bytes began to wait, the
// collector counts as stalled: later lines are refused without being made,
// and the socket is turned at most once a dispatch pass of the core (see
// LoggerOutputCoreShare::passes), without waiting, to learn whether it takes
// a byte again. Lines that would grow the socket's unsent bytes beyond
// MAX_BUFFERED are dropped (unmade when the buffer cannot hold the entry's
// texts; while the core needs its dispatch thread, with no socket call once
// the socket was turned in that dispatch pass), and so is a line that finds
// the collector unreachable; so are the lines still unsent when the
// connection is lost or the output destroyed. Every line lost but reports is
// counted in the chain's counter (see ShareWith); the first line queued
// after losses that reports did not deliver here comes after one notice of
// them. A report counts as written once its whole frame has left the
// socket's buffer; one discarded with the buffer was not. Once the core's
// stop has begun, a wait ends by its deadline too. The socket should
// log through a root that discards everything: the output never logs about
// itself.
// Signature: empty.
class SyslogLoggerOutput : public LockedLoggerOutput {
public:
    static constexpr size_t MAX_BUFFERED = 1024 * 1024;
    static constexpr std::chrono::milliseconds SEND_TIMEOUT{1000};

    SyslogLoggerOutput(LogLevel level, const std::shared_ptr<TcpSocket>& socket);
    ~SyslogLoggerOutput() override;
    SyslogLoggerOutput(const SyslogLoggerOutput&) = delete;
    SyslogLoggerOutput& operator=(const SyslogLoggerOutput&) = delete;

    // The line's text for an entry, without the length prefix.
    static std::string MakeLine(const LogEntry& entry, const LoggingCoreDefinition& definition);

    // How the waits for the collector ended, and the lines lost.
    struct Counts {
        uint64_t waits = 0;     // begun
        uint64_t drained = 0;   // everything written
        uint64_t timedOut = 0;  // SEND_TIMEOUT passed
        uint64_t stopped = 0;   // the core's stop deadline passed
        uint64_t yielded = 0;   // the core's queue needed the dispatch thread
        uint64_t closed = 0;    // the connection ended
        uint64_t lost = 0;
    };
    Counts GetCounts();

    void ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                   const std::shared_ptr<OutputLosses>& losses) override;
    bool Stalled() const override { return m_stalled; }

protected:
    // Connects; false when the collector cannot be reached.
    bool InitializeLocked() override REQUIRES(m_mutex);
    void LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) override REQUIRES(m_mutex);

private:
    // Runs the socket's turns until nothing is left to write, the
    // connection closes, the deadline passes, the core's stop deadline does
    // or the core needs its dispatch thread; counts how it ended. True when
    // no byte was taken for a whole SEND_TIMEOUT.
    bool PumpLocked(std::chrono::steady_clock::time_point deadline) REQUIRES(m_mutex);
    // One turn without waiting; true when a byte was taken.
    bool TurnLocked() REQUIRES(m_mutex);
    // Forgets the frames written whole; a report's is written then.
    void SettleLocked() REQUIRES(m_mutex);
    // The unsent frames are gone with the socket's buffer or connection.
    void DiscardLocked() REQUIRES(m_mutex);
    // Queues the entry's frame; false when it would pass MAX_BUFFERED.
    bool QueueLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) REQUIRES(m_mutex);
    // The entry's frame would pass MAX_BUFFERED, known without making it.
    bool CannotHoldLocked(const LogEntry& entry) REQUIRES(m_mutex);
    // Counts the entry lost, unless it is a report.
    void RefuseLocked(const LogEntry& entry) REQUIRES(m_mutex);
    void LoseLocked(uint64_t lines) REQUIRES(m_mutex);

    std::shared_ptr<TcpSocket> m_socket;
    // Own ones until a core shares its own.
    std::shared_ptr<LoggerOutputCoreShare> m_share GUARDED_BY(m_mutex) = std::make_shared<LoggerOutputCoreShare>();
    std::shared_ptr<OutputLosses> m_losses GUARDED_BY(m_mutex) = std::make_shared<OutputLosses>("");
    // The dispatch pass in which a stalled socket was last turned.
    uint64_t m_turnedPass GUARDED_BY(m_mutex) = 0;
    // When the collector last took a byte, or bytes began to wait.
    std::chrono::steady_clock::time_point m_lastTaken GUARDED_BY(m_mutex);
    Counts m_counts GUARDED_BY(m_mutex);
    // The socket's queued bytes since the last discard, and the frames not
    // yet written whole: where each ends among them, whether it is a report,
    // and a report's tally, marked written once the frame is.
    struct Frame {
        uint64_t end;
        bool report;
        std::shared_ptr<ReportTally> tally;
    };
    uint64_t m_queuedBytes GUARDED_BY(m_mutex) = 0;
    std::deque<Frame> m_frames GUARDED_BY(m_mutex);
    // Written under m_mutex, read by the wrapper in front without it.
    std::atomic<bool> m_stalled{false};
};

}  // namespace zub
