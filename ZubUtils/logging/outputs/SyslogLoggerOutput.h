#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ZubUtils/logging/outputs/LockedLoggerOutput.h"
#include "ZubUtils/net/TcpSocket.h"

namespace zub {

// Writes each entry, raw ones included, to a syslog collector over a stream
// connection (a TLS socket in this system) as one RFC 5424 line (facility
// local0, no MSGID), framed by octet counting: "<length> <line>". Times are
// read on the share's clock (LoggerOutputCoreShare::Now).
//
// Waits: on the core's dispatch thread (the output is not cached) the output
// waits at most once a dispatch pass (LoggerOutputCoreShare::passes), for at
// most PASS_WAIT, whether it sends, connects or is in its handshake: a
// connect attempt goes on across passes, one step of it a line
// (TcpSocket::ConnectStep), within the socket's own bounds. On any other
// thread (a cache's worker) a line waits until the socket's buffer drains or
// SEND_TIMEOUT passes, and an attempt runs whole.
//
// Once SEND_TIMEOUT has passed with bytes waiting and none taken, the
// collector counts as stalled: later lines are refused without being made,
// and the socket is turned at most once a dispatch pass, without waiting, to
// learn whether it takes a byte again; a line of a pass in which it did is
// queued.
//
// Reconnects: the start-up connect (Initialize) is whole. Once a connection
// is found lost, or an attempt fails, the next attempt waits a back-off that
// doubles from BACKOFF_FIRST to BACKOFF_CAP, and starts again from
// BACKOFF_FIRST once a connection carried a line and was seen open for
// BACKOFF_RESET_AFTER. Lines during the back-off are refused unmade; lines
// while an attempt runs are queued and go once it connects.
//
// Losses: lines that would grow the socket's unsent bytes beyond
// MAX_BUFFERED are dropped (unmade when the buffer cannot hold the entry's
// texts), and so are the lines still unsent when the connection is found
// lost (once; those a failed write dropped with the socket's buffer among
// them), an attempt fails or the output is destroyed. Every line lost but
// reports is counted in the chain's counter (see ShareWith); the first
// line queued after losses that reports did not deliver here comes after
// one notice of them. A report counts as written once the socket has
// written its whole frame; one discarded or dropped with the buffer was
// not. Once the core's stop has begun, a wait ends by its deadline too.
// The socket should log through a root that discards everything: the
// output never logs about itself.
// Signature: empty.
class SyslogLoggerOutput : public LockedLoggerOutput {
public:
    static constexpr size_t MAX_BUFFERED = 1024 * 1024;
    static constexpr std::chrono::milliseconds SEND_TIMEOUT{1000};
    static constexpr std::chrono::milliseconds PASS_WAIT{5};
    static constexpr std::chrono::milliseconds BACKOFF_FIRST{100};
    static constexpr std::chrono::milliseconds BACKOFF_CAP{30000};
    static constexpr std::chrono::milliseconds BACKOFF_RESET_AFTER{10000};

    SyslogLoggerOutput(LogLevel level, const std::shared_ptr<TcpSocket>& socket);
    ~SyslogLoggerOutput() override;
    SyslogLoggerOutput(const SyslogLoggerOutput&) = delete;
    SyslogLoggerOutput& operator=(const SyslogLoggerOutput&) = delete;

    // The line's text for an entry, without the length prefix.
    static std::string MakeLine(const LogEntry& entry, const LoggingCoreDefinition& definition);

    // How the waits for the collector ended, the connect attempts, and the
    // lines lost.
    struct Counts {
        uint64_t waits = 0;      // begun
        uint64_t drained = 0;    // everything written
        uint64_t timedOut = 0;   // SEND_TIMEOUT passed
        uint64_t stopped = 0;    // the core's stop deadline passed
        uint64_t passEnded = 0;  // PASS_WAIT passed (on the dispatch thread)
        uint64_t closed = 0;     // the connection ended
        uint64_t attempts = 0;   // reconnects begun (not the start-up connect)
        uint64_t lost = 0;
    };
    Counts GetCounts();

    void ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                   const std::shared_ptr<OutputLosses>& losses) override;
    // Stalled, or waiting out a back-off: a line now would only be lost.
    bool Stalled() const override { return m_stalled || m_backingOff; }

protected:
    // Connects; false when the collector cannot be reached.
    bool InitializeLocked() override REQUIRES(m_mutex);
    void LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) override REQUIRES(m_mutex);

private:
    using Clock = LoggerOutputCoreShare::Clock;

    // Runs the socket's turns until nothing is left to write, the
    // connection closes, the deadline passes or the core's stop deadline
    // does; counts how it ended. True when no byte was taken for a whole
    // SEND_TIMEOUT.
    bool PumpLocked(Clock::time_point deadline) REQUIRES(m_mutex);
    // On the dispatch thread: a turn, and once a pass a wait of at most
    // PASS_WAIT and a turn. True when bytes have waited SEND_TIMEOUT with
    // none taken.
    bool PassPumpLocked(uint64_t pass) REQUIRES(m_mutex);
    // Takes the reconnect's next step (on another thread, all of them);
    // Pending while it runs, Failed during the back-off or when it fails.
    TcpSocket::Progress ReconnectLocked(bool onDispatch, uint64_t pass) REQUIRES(m_mutex);
    // The connection was found lost, or an attempt failed: what it held is
    // discarded and the next attempt backs off.
    void BackOffLocked() REQUIRES(m_mutex);
    // One turn without waiting; true when a byte was taken.
    bool TurnLocked() REQUIRES(m_mutex);
    // Forgets the frames the socket has written whole (GetSentDataSize); a
    // report's is written then.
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
    // The dispatch pass in which a stalled socket was last turned, and the
    // last in which the output waited.
    uint64_t m_turnedPass GUARDED_BY(m_mutex) = 0;
    uint64_t m_waitedPass GUARDED_BY(m_mutex) = UINT64_MAX;
    // When the collector last took a byte, or bytes began to wait.
    Clock::time_point m_lastTaken GUARDED_BY(m_mutex);
    // The connection in use, until it is found lost: when it came up, when
    // it was last seen open, and whether a line was written into it.
    bool m_connected GUARDED_BY(m_mutex) = false;
    Clock::time_point m_connectedAt GUARDED_BY(m_mutex);
    Clock::time_point m_seenOpen GUARDED_BY(m_mutex);
    bool m_carried GUARDED_BY(m_mutex) = false;
    // The back-off: the next attempt not before m_retryAt; the wait after
    // the next loss.
    Clock::time_point m_retryAt GUARDED_BY(m_mutex) = Clock::time_point::min();
    Clock::duration m_backOff GUARDED_BY(m_mutex) = BACKOFF_FIRST;
    Counts m_counts GUARDED_BY(m_mutex);
    // The socket's queued bytes since the last discard, its written count
    // then, and the frames not yet written whole: where each ends among
    // them, whether it is a report, and a report's tally, marked written
    // once the frame is.
    struct Frame {
        uint64_t end;
        bool report;
        std::shared_ptr<ReportTally> tally;
    };
    uint64_t m_queuedBytes GUARDED_BY(m_mutex) = 0;
    uint64_t m_sentBase GUARDED_BY(m_mutex) = 0;
    std::deque<Frame> m_frames GUARDED_BY(m_mutex);
    // Written under m_mutex, read by the wrapper in front without it.
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_backingOff{false};
};

}  // namespace zub
