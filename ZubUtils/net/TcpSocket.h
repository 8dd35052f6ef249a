#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "ZubUtils/net/SocketAddress.h"
#include "ZubUtils/transport/AbstractBufferedTransport.h"

namespace zub {

// A TCP client stream. A connect attempt resolves the name (on a thread of
// its own), then connects within CONNECT_TIMEOUT; it runs either whole in
// Connect or one step at a time in ConnectStep, which never waits, so that
// an owner that may not block spreads it over its own turns. Afterwards the
// socket is non-blocking and bytes move only in ProcessData turns. Sends
// never raise SIGPIPE. Single-threaded: the owner serialises Connect,
// ConnectStep, Send and the turns.
class TcpSocket : public AbstractBufferedTransport, public std::enable_shared_from_this<TcpSocket> {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};
    static constexpr size_t CHUNK_SIZE = 65536;

    // Unconnected. The scheduler is not owned and may be null; the context is
    // never run, it only anchors the socket.
    static std::shared_ptr<TcpSocket> Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const SocketAddress& address,
                                             const std::shared_ptr<boost::asio::io_context>& ioContext,
                                             Scheduler* scheduler);
    ~TcpSocket() override;

    // True when connected (at once when already open): the steps of one
    // attempt, waiting between them in STOP_SLICE slices. False, with one
    // warning and the socket closed, when resolving or connecting fails;
    // the next call resolves anew. Throws boost::system::system_error when
    // the socket cannot be made non-blocking.
    virtual bool Connect();

    enum class Progress { Connected, Pending, Failed };
    // One step of a connect attempt, without waiting: begins an attempt when
    // none runs, else takes its next step (the lookup's result, the
    // connect's completion, for TLS one more handshake call). The attempt's
    // bounds are read against now. Failed as Connect fails.
    virtual Progress ConnectStep(Clock::time_point now);
    // Waits at most most for what the socket waits for: the lookup's end, the
    // connect's completion, the handshake's next step, or, connected with
    // bytes queued, room for them (or bytes to read). At once when it waits
    // for nothing.
    virtual void WaitReady(std::chrono::milliseconds most);
    // Connected (for TLS, with the session up); not while an attempt runs.
    virtual bool IsConnected() const;
    // An attempt has begun and not ended.
    virtual bool Attempting() const { return m_phase != Phase::Idle; }

    const std::shared_ptr<boost::asio::ip::tcp::socket>& GetSocket() const { return m_socket; }
    // Work on a fresh connection before it counts as connected; nothing here.
    virtual bool InitializeConnected();

    const SocketAddress& GetAddress() const { return m_address; }
    // Bounds of Connect (and of the TLS handshake); for tests.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds handshake);

    // The process's stop request, asked at every step of an attempt (so in
    // Connect between the slices, STOP_SLICE, of its waits), so a stop ends
    // it early: it fails with a Warning that says so. It is called on
    // whatever thread connects. Null (the default): no stop.
    using StopCheck = bool (*)();
    static void SetStopCheck(StopCheck stopped);
    static constexpr std::chrono::milliseconds STOP_SLICE{20};

    // The name lookup, as getaddrinfo and freeaddrinfo do it; for tests.
    // Each lookup runs on a detached thread of its own that holds neither
    // the socket nor its context: an attempt ended early leaves it, and its
    // result is released when it ends. Null (the default): the system's.
    using Resolve = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);
    using Release = void (*)(addrinfo* result);
    static void SetResolver(Resolve resolve, Release release);
    // Lookups left running by stopped connects count until they end; while
    // this many run, a connect is refused without a lookup.
    static constexpr unsigned MAX_PENDING_LOOKUPS = 8;

protected:
    static bool StopRequested();
    // Polls fd for events at most most.
    static void PollFor(int fd, short events, std::chrono::milliseconds most);

    TcpSocket(const char* className, const std::shared_ptr<ILoggerRoot>& loggerRoot,
              const SocketAddress& address, const std::shared_ptr<boost::asio::io_context>& ioContext,
              Scheduler* scheduler);

    // Shared with the TLS form: the plain TCP close, which also ends an
    // attempt under way.
    bool CloseTcp();

    size_t ReceiveInternal(char* buffer, size_t capacity) override;
    size_t SendInternal(const char* data, size_t length) override;
    bool CloseInternal(bool error) override;

    std::chrono::milliseconds m_connectTimeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds m_handshakeTimeout;

private:
    enum class Phase { Idle, Resolving, Connecting };
    class Lookup;

    // Starts the name lookup's thread; false, with a Warning, when it is
    // refused or cannot start.
    bool StartLookUp(const std::string& addressText);
    // Tries the endpoints from the next one on until one connects at once,
    // one is pending, or none is left.
    Progress NextEndpoint(const std::string& addressText);
    // Ends the attempt: the socket closed, the warning given.
    Progress FailAttempt();

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    SocketAddress m_address;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;
    // The attempt under way.
    Phase m_phase = Phase::Idle;
    std::shared_ptr<Lookup> m_lookup;
    std::vector<boost::asio::ip::tcp::endpoint> m_endpoints;
    size_t m_nextEndpoint = 0;
    Clock::time_point m_connectDeadline;
    boost::system::error_code m_lastError;
};

}  // namespace zub
