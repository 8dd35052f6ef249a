/*
 * Opens a TCP connection in small steps and moves bytes between the kernel and the transport's
 * buffers. ConnectStep goes from Idle through Resolving to Connecting and back to Idle: a detached
 * thread runs the name lookup, NextEndpoint tries the addresses in order, and FailAttempt ends an
 * attempt that is out of addresses or time. Connect drives these steps itself, sleeping in
 * WaitReady between them. Idle with an open socket is what counts as connected. The resolver, the
 * stop check and the count of pending lookups are shared by all sockets of the process.
 */
#include "ZubUtils/net/TcpSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "ZubUtils/string/String.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {

namespace {

// Names in the reserved ".invalid" domain never resolve; they are refused
// without asking the resolver.
bool IsReservedInvalid(const std::string& host) {
    static const std::string suffix = ".invalid";
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Trailing dots only mark a name as fully qualified, so "Foo.INVALID." is reduced to
    // "foo.invalid" and matches. "notinvalid" does not, as the suffix includes its dot.
    while (!lower.empty() && lower.back() == '.') {
        lower.pop_back();
    }
    return lower == "invalid" || (lower.size() > suffix.size() &&
                                  lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Null means that no stop is ever requested. It is atomic so that StopRequested can read it
// without a lock.
std::atomic<TcpSocket::StopCheck> g_stopCheck{nullptr};

Mutex g_resolverMutex;
// The two functions belong together, since a result must be released by the counterpart of what
// made it. One lock covers both, so a reader cannot see half of a replacement.
TcpSocket::Resolve g_resolve GUARDED_BY(g_resolverMutex) = nullptr;
TcpSocket::Release g_release GUARDED_BY(g_resolverMutex) = nullptr;
// Lookups whose resolver call has not yet returned, including those whose socket has given up on
// them.
std::atomic<unsigned> g_pendingLookups{0};

// Turns a getaddrinfo status into an error code that can be logged. systemError matters for
// EAI_SYSTEM alone, where the real cause is in errno.
boost::system::error_code LookupError(int status, int systemError) {
    namespace error = boost::asio::error;
    switch (status) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        // Not every platform defines this status, hence the preprocessor check.
        case EAI_NODATA:
#endif
            return error::host_not_found;
        case EAI_AGAIN:
            return error::host_not_found_try_again;
        case EAI_FAIL:
            return error::no_recovery;
        case EAI_SERVICE:
            return error::service_not_found;
        case EAI_SOCKTYPE:
            return error::socket_type_not_supported;
        case EAI_FAMILY:
            return error::address_family_not_supported;
        case EAI_MEMORY:
            return error::no_memory;
        case EAI_SYSTEM:
            return boost::system::error_code(systemError, boost::system::system_category());
        default:
            return error::invalid_argument;
    }
}

}  // namespace

// Before C++17, a static constexpr member that is bound to a reference, as copying a duration
// does, also needs a definition outside the class.
constexpr std::chrono::milliseconds TcpSocket::CONNECT_TIMEOUT;
constexpr std::chrono::milliseconds TcpSocket::STOP_SLICE;

// One lookup, shared by the connect that waits for it and the thread that
// runs it; the last of the two to let go releases the result.
class TcpSocket::Lookup {
public:
    // The release function is fixed when the lookup is created, so a later SetResolver does not
    // change how this result is freed.
    explicit Lookup(Release release) : m_release(release) {}
    ~Lookup() {
        if (m_result != nullptr) {
            m_release(m_result);
        }
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    // The body of the lookup's thread.
    void Run(Resolve resolve, const std::string& host, const std::string& service) EXCLUDES(m_mutex) {
        addrinfo hints{};
        // Accepts both IPv4 and IPv6. AI_ADDRCONFIG below leaves out a family for which this
        // machine has no address configured.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* result = nullptr;
        const int status = resolve(host.c_str(), service.c_str(), &hints, &result);
        // Read straight after the call, before anything else on this thread can overwrite errno.
        const int systemError = errno;
        // Uncounted before it is seen done or its result released, so that
        // whoever sees either sees it uncounted.
        g_pendingLookups.fetch_sub(1, std::memory_order_acq_rel);
        {
            MutexLock lock(m_mutex);
            m_status = status;
            m_systemError = systemError;
            // After a failure the result pointer is not relied on; null keeps the destructor from
            // releasing it.
            m_result = status == 0 ? result : nullptr;
            m_done = true;
        }
        // Notified after the lock is dropped, so the woken waiter need not block on it at once.
        m_finished.NotifyAll();
    }

    // Waits at most most for the end.
    void WaitFor(std::chrono::milliseconds most) EXCLUDES(m_mutex) {
        // Checking m_done under the lock avoids missing an end that came just before the wait. The
        // wait can also finish early or time out, so the caller must ask Take for the outcome.
        MutexLock lock(m_mutex);
        if (!m_done) {
            m_finished.WaitFor(lock, most);
        }
    }

    // Once ended, true with the endpoints found or the lookup's error.
    bool Take(std::vector<boost::asio::ip::tcp::endpoint>& endpoints, boost::system::error_code& error)
        EXCLUDES(m_mutex) {
        // Does not wait. False means still running. True with no error can still leave endpoints
        // empty, when no entry was usable; the connect then fails in NextEndpoint.
        MutexLock lock(m_mutex);
        if (!m_done) {
            return false;
        }
        if (m_status != 0) {
            error = LookupError(m_status, m_systemError);
            return true;
        }
        for (const addrinfo* entry = m_result; entry != nullptr; entry = entry->ai_next) {
            boost::asio::ip::tcp::endpoint endpoint;
            // The length check keeps the copy below inside the endpoint's own storage.
            if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addr == nullptr ||
                entry->ai_addrlen > endpoint.capacity()) {
                continue;
            }
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            // The raw copy does not tell the endpoint how long its address is; resize does.
            endpoint.resize(entry->ai_addrlen);
            endpoints.push_back(endpoint);
        }
        return true;
    }

private:
    const Release m_release;
    Mutex m_mutex;
    ConditionVariable m_finished;
    bool m_done GUARDED_BY(m_mutex) = false;
    int m_status GUARDED_BY(m_mutex) = 0;
    int m_systemError GUARDED_BY(m_mutex) = 0;
    addrinfo* m_result GUARDED_BY(m_mutex) = nullptr;
};

void TcpSocket::SetStopCheck(StopCheck stopped) {
    g_stopCheck.store(stopped, std::memory_order_release);
}

void TcpSocket::SetResolver(Resolve resolve, Release release) {
    MutexLock lock(g_resolverMutex);
    g_resolve = resolve;
    g_release = release;
}

bool TcpSocket::StopRequested() {
    const StopCheck stopped = g_stopCheck.load(std::memory_order_acquire);
    return stopped != nullptr && stopped();
}

// A negative timeout would make poll wait without limit, so it is raised to 0. The outcome of the
// poll is dropped, because ConnectStep looks at the socket again for itself.
void TcpSocket::PollFor(int fd, short events, std::chrono::milliseconds most) {
    pollfd entry{fd, events, 0};
    ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, most.count())));
}

std::shared_ptr<TcpSocket> TcpSocket::Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const SocketAddress& address,
                                             const std::shared_ptr<boost::asio::io_context>& ioContext,
                                             Scheduler* scheduler) {
    std::shared_ptr<TcpSocket> socket(new TcpSocket("TcpSocket", loggerRoot, address, ioContext, scheduler));
    // Initialize needs the shared pointer that owns the socket, which does not exist until
    // construction is over.
    socket->Initialize(socket);
    return socket;
}

// ioContext must not be null, as it is dereferenced to make the socket. The socket starts out
// closed.
TcpSocket::TcpSocket(const char* className, const std::shared_ptr<ILoggerRoot>& loggerRoot,
                     const SocketAddress& address, const std::shared_ptr<boost::asio::io_context>& ioContext,
                     Scheduler* scheduler)
    : AbstractBufferedTransport(String::Format("%s(%s)", className, address.ToString().c_str()), loggerRoot,
                                scheduler, CHUNK_SIZE, CHUNK_SIZE),
      m_handshakeTimeout(CONNECT_TIMEOUT),
      m_ioContext(ioContext),
      m_address(address),
      m_socket(std::make_shared<boost::asio::ip::tcp::socket>(*m_ioContext)) {}

TcpSocket::~TcpSocket() {
    // The overload taking an error code does not throw, which matters in a destructor.
    boost::system::error_code ignored;
    m_socket->close(ignored);
}

void TcpSocket::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds handshake) {
    // The connect limit is read when a lookup ends, so changing it during Connecting does not move
    // a deadline already set.
    m_connectTimeout = connect;
    m_handshakeTimeout = handshake;
}

// Blocks until the attempt ends. Each wait is cut to STOP_SLICE, so a stop request is noticed at
// the next step instead of after the whole timeout.
bool TcpSocket::Connect() {
    for (;;) {
        switch (ConnectStep(Clock::now())) {
            case Progress::Connected:
                return true;
            case Progress::Failed:
                return false;
            case Progress::Pending:
                WaitReady(STOP_SLICE);
                break;
        }
    }
}

bool TcpSocket::InitializeConnected() {
    return true;
}

bool TcpSocket::IsConnected() const {
    // The socket is already open during Connecting, so being open is not enough; the phase must be
    // back at Idle too.
    return m_phase == Phase::Idle && m_socket->is_open();
}

// Does one step without waiting for the network. After Pending the caller should wait a little and
// call again; after Failed the next call starts over with a new lookup.
TcpSocket::Progress TcpSocket::ConnectStep(Clock::time_point now) {
    if (IsConnected()) {
        return Progress::Connected;
    }
    const std::string addressText = m_address.ToString();
    // Checked on each step that finds the socket not yet connected, so a stop ends an attempt in
    // whichever phase it is. An established connection is left alone.
    if (StopRequested()) {
        const char* const what = m_phase == Phase::Idle        ? "Not connecting"
                                 : m_phase == Phase::Resolving ? "Name lookup stopped"
                                                               : "Connecting stopped";
        Logger().Warning("%s, a stop was requested: address=%s", what, addressText.c_str());
        // A lookup left runs on; it releases its result when it ends.
        m_phase = Phase::Idle;
        m_lookup.reset();
        boost::system::error_code ignored;
        m_socket->close(ignored);
        return Progress::Failed;
    }
    switch (m_phase) {
        case Phase::Idle:
            if (IsReservedInvalid(m_address.GetHost())) {
                Logger().Warning(boost::system::error_code(boost::asio::error::host_not_found),
                                 "Failed to resolve DNS: address=%s", addressText.c_str());
                return Progress::Failed;
            }
            if (!StartLookUp(addressText)) {
                return Progress::Failed;
            }
            m_phase = Phase::Resolving;
            return Progress::Pending;
        case Phase::Resolving: {
            boost::system::error_code error;
            // Take appends, so endpoints from an earlier attempt must go first.
            m_endpoints.clear();
            if (!m_lookup->Take(m_endpoints, error)) {
                return Progress::Pending;
            }
            m_lookup.reset();
            if (error) {
                m_phase = Phase::Idle;
                Logger().Warning(error, "Failed to resolve DNS: address=%s", addressText.c_str());
                return Progress::Failed;
            }
            m_phase = Phase::Connecting;
            m_nextEndpoint = 0;
            // The clock starts once the name is resolved, and one deadline covers all endpoints
            // together. With a limit of 10 s, a first address that refuses after 4 s leaves 6 s
            // for the rest.
            m_connectDeadline = now + m_connectTimeout;
            // This is the error reported if the lookup succeeded but gave no endpoint to try.
            m_lastError = boost::asio::error::host_not_found;
            return NextEndpoint(addressText);
        }
        case Phase::Connecting: {
            pollfd entry{m_socket->native_handle(), POLLOUT, 0};
            // A zero timeout makes this a mere look at the socket. Nothing ready and a failed poll
            // are treated alike: pending until the deadline.
            if (::poll(&entry, 1, 0) <= 0) {
                if (now < m_connectDeadline) {
                    return Progress::Pending;
                }
                // Running out of time ends the whole attempt, even if untried endpoints remain,
                // since they share the deadline.
                m_lastError = boost::asio::error::timed_out;
                return FailAttempt();
            }
            int socketError = 0;
            socklen_t size = sizeof(socketError);
            // Writable says just that the connect has ended; SO_ERROR tells whether it succeeded.
            if (::getsockopt(m_socket->native_handle(), SOL_SOCKET, SO_ERROR, &socketError, &size) != 0) {
                socketError = errno;
            }
            if (socketError == 0) {
                m_phase = Phase::Idle;
                return Progress::Connected;
            }
            m_lastError = boost::system::error_code(socketError, boost::system::system_category());
            // A refused or unreachable address is not final; the next one is tried within the same
            // deadline.
            return NextEndpoint(addressText);
        }
    }
    return Progress::Failed;
}

void TcpSocket::WaitReady(std::chrono::milliseconds most) {
    switch (m_phase) {
        case Phase::Resolving:
            m_lookup->WaitFor(most);
            return;
        case Phase::Connecting:
            PollFor(m_socket->native_handle(), POLLOUT, most);
            return;
        case Phase::Idle:
            // With nothing to send this returns at once. Otherwise incoming data ends the wait as
            // well, so a peer that is itself blocked on sending can be served.
            if (IsConnected() && GetOutgoingDataSize() > 0) {
                PollFor(m_socket->native_handle(), POLLOUT | POLLIN, most);
            }
            return;
    }
}

TcpSocket::Progress TcpSocket::NextEndpoint(const std::string& addressText) {
    while (m_nextEndpoint < m_endpoints.size()) {
        // The index moves on before the try, so when this endpoint fails later, the next call
        // starts with the following one.
        const boost::asio::ip::tcp::endpoint endpoint = m_endpoints[m_nextEndpoint++];
        boost::system::error_code error;
        // Drops the socket of the previous try; the new endpoint may be of another address family
        // and needs a fresh one.
        m_socket->close(error);
        const std::string ip = endpoint.address().to_string();
        Logger().Trace("Trying to connect by IP: address=%s, ip=%s", addressText.c_str(), ip.c_str());
        m_socket->open(endpoint.protocol(), error);
        if (error) {
            m_lastError = error;
            continue;
        }
        // Makes the connect below return at once with EINPROGRESS instead of blocking.
        m_socket->non_blocking(true, error);
        if (error) {
            m_phase = Phase::Idle;
            throw boost::system::system_error(error, "non_blocking");
        }
        // The system's connect, not the socket's: that one waits for a
        // pending connect without any limit, whatever the socket's mode.
        int result;
        // An interrupted connect carries on in the background, so the repeated call may report
        // EALREADY, which counts as pending below.
        do {
            result =
                ::connect(m_socket->native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size()));
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            m_phase = Phase::Idle;
            return Progress::Connected;
        }
        if (errno == EINPROGRESS || errno == EAGAIN || errno == EALREADY) {
            return Progress::Pending;
        }
        m_lastError = boost::system::error_code(errno, boost::system::system_category());
    }
    return FailAttempt();
}

TcpSocket::Progress TcpSocket::FailAttempt() {
    m_phase = Phase::Idle;
    boost::system::error_code ignored;
    // Must be closed along with the return to Idle, or IsConnected would take the open socket for
    // a connection.
    m_socket->close(ignored);
    Logger().Warning(m_lastError, "Failed to connect after resolving DNS: address=%s",
                     m_address.ToString().c_str());
    return Progress::Failed;
}

bool TcpSocket::StartLookUp(const std::string& addressText) {
    Resolve resolve;
    Release release;
    {
        MutexLock lock(g_resolverMutex);
        // Without a replacement, the system's own functions are used. Both are copied under the
        // lock, and the lookup then runs without holding it.
        resolve = g_resolve != nullptr ? g_resolve : &::getaddrinfo;
        release = g_release != nullptr ? g_release : &::freeaddrinfo;
    }
    // Counted before the thread starts, so that the bound holds however
    // many connects start at once.
    if (g_pendingLookups.fetch_add(1, std::memory_order_acq_rel) >= MAX_PENDING_LOOKUPS) {
        // fetch_add gives the count from before this lookup, so a value equal to the bound means
        // that all places are taken. The place just claimed is given back.
        g_pendingLookups.fetch_sub(1, std::memory_order_acq_rel);
        Logger().Warning("Not resolving, %u name lookups still pending: address=%s", MAX_PENDING_LOOKUPS,
                         addressText.c_str());
        return false;
    }
    auto lookup = std::make_shared<Lookup>(release);
    try {
        // The detached thread may outlive this socket, so it gets its own copies of the host and
        // port and a share of the lookup, and no pointer to the socket.
        std::thread([lookup, resolve, host = m_address.GetHost(), service = std::to_string(m_address.GetPort())] {
            lookup->Run(resolve, host, service);
        }).detach();
    } catch (const std::system_error& failure) {
        // Run, which normally lowers the count, will not happen.
        g_pendingLookups.fetch_sub(1, std::memory_order_acq_rel);
        Logger().Warning("Failed to start the name lookup: address=%s, error=%s", addressText.c_str(),
                         failure.what());
        return false;
    }
    m_lookup = std::move(lookup);
    return true;
}

bool TcpSocket::CloseTcp() {
    m_phase = Phase::Idle;
    // Only this socket's share is dropped; a running thread keeps the lookup alive until it ends.
    m_lookup.reset();
    if (!m_socket->is_open()) {
        return false;
    }
    Logger().Debug("Closing socket");
    boost::system::error_code error;
    m_socket->close(error);
    if (error) {
        throw boost::system::system_error(error, "close");
    }
    return true;
}

// Reads until the buffer is full or the socket has no more for now. A 0 can mean no data or a
// closed connection; IsConnected tells them apart.
size_t TcpSocket::ReceiveInternal(char* buffer, size_t capacity) {
    if (!IsConnected()) {
        return 0;
    }
    size_t total = 0;
    while (total < capacity) {
        const size_t want = std::min(capacity - total, CHUNK_SIZE);
        const ssize_t got = ::recv(m_socket->native_handle(), buffer + total, want, 0);
        if (got > 0) {
            total += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) {
            // Bytes read before the end still reach the incoming buffer.
            if (total > 0) {
                // The end is not lost: recv reports it again on the next call, which then closes
                // the socket.
                return total;
            }
            Logger().Info("Socket has been closed by peer");
            CloseImpl(true);
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return total;
        }
        const boost::system::error_code error(errno, boost::system::system_category());
        Logger().Warning(error, "Failed to read from socket");
        CloseImpl(true);
        return 0;
    }
    return total;
}

// Returns how many bytes the kernel took, which may be fewer than length: if it takes 6 of 10 and
// then reports EAGAIN, the result is 6 and the connection stays open.
size_t TcpSocket::SendInternal(const char* data, size_t length) {
    if (length == 0 || !IsConnected()) {
        return 0;
    }
    size_t total = 0;
    while (total < length) {
        const size_t want = std::min(length - total, CHUNK_SIZE);
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE signal.
        const ssize_t sent = ::send(m_socket->native_handle(), data + total, want, MSG_NOSIGNAL);
        if (sent >= 0) {
            total += static_cast<size_t>(sent);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return total;
        }
        const boost::system::error_code error(errno, boost::system::system_category());
        Logger().Warning(error, "Failed to write to socket");
        CloseImpl(true);
        // Bytes accepted before the error are still counted, though the socket is now closed.
        return total;
    }
    return total;
}

// Plain TCP has no closing exchange of its own to skip after an error, so the flag makes no
// difference.
bool TcpSocket::CloseInternal(bool /*error*/) {
    return CloseTcp();
}

}  // namespace zub
