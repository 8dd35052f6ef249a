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

// A TCP client stream. Connect resolves and connects synchronously, the
// lookup within the resolver's own time-outs (see SetResolver), the connect
// within a bound; afterwards the socket is non-blocking and bytes move only
// in ProcessData turns. Sends never raise SIGPIPE. Single-threaded: the owner
// serialises Connect, Send and the turns.
class TcpSocket : public AbstractBufferedTransport, public std::enable_shared_from_this<TcpSocket> {
public:
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};
    static constexpr size_t CHUNK_SIZE = 65536;

    // Unconnected. The scheduler is not owned and may be null; the context is
    // never run, it only anchors the socket.
    static std::shared_ptr<TcpSocket> Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const SocketAddress& address,
                                             const std::shared_ptr<boost::asio::io_context>& ioContext,
                                             Scheduler* scheduler);
    ~TcpSocket() override;

    // True when connected (at once when already open). False, with one
    // warning and the socket closed, when resolving or connecting fails;
    // the next call resolves anew. Throws boost::system::system_error when
    // the socket cannot be made non-blocking.
    virtual bool Connect();
    const std::shared_ptr<boost::asio::ip::tcp::socket>& GetSocket() const { return m_socket; }
    // Work on a fresh connection before it counts as connected; nothing here.
    virtual bool InitializeConnected();

    const SocketAddress& GetAddress() const { return m_address; }
    // Bounds of Connect (and of the TLS handshake); for tests.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds handshake);

    // The process's stop request, asked before Connect starts and between
    // the slices (STOP_SLICE) of its waits (the name lookup's too) and of
    // the TLS handshake's, so a stop ends them early: they fail with a
    // Warning that says so. It is called on whatever thread connects. Null
    // (the default): no stop.
    using StopCheck = bool (*)();
    static void SetStopCheck(StopCheck stopped);
    static constexpr std::chrono::milliseconds STOP_SLICE{20};

    // The name lookup, as getaddrinfo and freeaddrinfo do it; for tests.
    // Each lookup runs on a detached thread of its own that holds neither
    // the socket nor its context: a connect ended by a stop leaves it, and
    // its result is released when it ends. Null (the default): the system's.
    using Resolve = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);
    using Release = void (*)(addrinfo* result);
    static void SetResolver(Resolve resolve, Release release);
    // Lookups left running by stopped connects count until they end; while
    // this many run, a connect is refused without a lookup.
    static constexpr unsigned MAX_PENDING_LOOKUPS = 8;

protected:
    enum class Wait { Ready, TimedOut, Stopped, Failed };
    // Waits until fd has one of events, the deadline passes or a stop is
    // requested; Failed leaves errno set.
    static Wait WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);
    static bool StopRequested();

    TcpSocket(const char* className, const std::shared_ptr<ILoggerRoot>& loggerRoot,
              const SocketAddress& address, const std::shared_ptr<boost::asio::io_context>& ioContext,
              Scheduler* scheduler);

    // Resolve and connect, leaving the socket open and non-blocking.
    bool ConnectSteps();
    // Shared with the TLS form: the plain TCP close.
    bool CloseTcp();

    size_t ReceiveInternal(char* buffer, size_t capacity) override;
    size_t SendInternal(const char* data, size_t length) override;
    bool CloseInternal(bool error) override;

    std::chrono::milliseconds m_connectTimeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds m_handshakeTimeout;

private:
    // Resolves the address, waiting in STOP_SLICE slices: true with the
    // endpoints or the lookup's error; false, with a Warning, when the
    // lookup is refused or cannot start, or a stop ends the wait.
    bool LookUp(const std::string& addressText, std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                boost::system::error_code& error);
    // Connects to one endpoint within the deadline; the error tells why not.
    boost::system::error_code ConnectOne(const boost::asio::ip::tcp::endpoint& endpoint,
                                         std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<boost::asio::io_context> m_ioContext;
    SocketAddress m_address;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;
};

}  // namespace zub
