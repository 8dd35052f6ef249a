/*
 * Layers an OpenSSL client session over the connected TCP descriptor. ConnectStep drives the
 * base's TCP steps first, then BeginHandshake builds the context and session, and HandshakeStep
 * repeats SSL_connect until it succeeds, fails or runs out of time. m_ssl and m_handshaking
 * together tell the state: no session, handshake under way, or session up; bytes are sent and
 * received only in the last. A failed handshake ends in FailHandshake and a requested close in
 * CloseInternal, and both free the TLS objects before they close TCP.
 */
#include "ZubUtils/net/TlsSocket.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/system/system_error.hpp>

#include "ZubUtils/net/SSLGlobalInitializer.h"

namespace zub {

namespace {

// Accepts what inet_pton parses, so a bracketed IPv6 form counts as a name. The buffer has room
// for the larger IPv6 result.
bool IsNumericHost(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Before C++17 a static constexpr member needs this definition once it is bound to a reference, as
// the assignment in the constructor does.
constexpr std::chrono::milliseconds TlsSocket::HANDSHAKE_TIMEOUT;

std::shared_ptr<TlsSocket> TlsSocket::Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const SocketAddress& address,
                                             const std::shared_ptr<boost::asio::io_context>& ioContext,
                                             Scheduler* scheduler) {
    SSLGlobalInitializer::AddRef();
    std::shared_ptr<TlsSocket> socket;
    try {
        socket.reset(new TlsSocket(loggerRoot, address, ioContext, scheduler));
    } catch (...) {
        // A constructor that throws leaves no object whose destructor could return the reference,
        // so it is returned here.
        SSLGlobalInitializer::DelRef();
        throw;
    }
    socket->Initialize(socket);
    return socket;
}

TlsSocket::TlsSocket(const std::shared_ptr<ILoggerRoot>& loggerRoot, const SocketAddress& address,
                     const std::shared_ptr<boost::asio::io_context>& ioContext, Scheduler* scheduler)
    : TcpSocket("TlsSocket", loggerRoot, address, ioContext, scheduler) {
    m_handshakeTimeout = HANDSHAKE_TIMEOUT;
}

TlsSocket::~TlsSocket() {
    // Only a finished handshake has a session to close; SSL_shutdown during a handshake is an
    // error.
    if (m_ssl != nullptr && !m_handshaking) {
        SSL_shutdown(m_ssl);
    }
    FreeTls();
    ERR_clear_error();
    // Comes last, after every OpenSSL call made here.
    SSLGlobalInitializer::DelRef();
}

// Safe to repeat, since freed pointers become null. The descriptor stays open: SSL_set_fd does not
// hand over its ownership.
void TlsSocket::FreeTls() {
    if (m_ssl != nullptr) {
        Logger().Trace("Free SSL struct: ssl=%p", static_cast<void*>(m_ssl));
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_context != nullptr) {
        Logger().Trace("Free SSL context: context=%p", static_cast<void*>(m_context));
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
}

bool TlsSocket::IsConnected() const {
    // m_ssl already exists while the handshake runs, so the flag is needed to tell the two states
    // apart.
    return !m_handshaking && m_ssl != nullptr && TcpSocket::IsConnected();
}

TcpSocket::Progress TlsSocket::ConnectStep(Clock::time_point now) {
    if (IsConnected()) {
        return Progress::Connected;
    }
    if (!m_handshaking) {
        const Progress tcp = TcpSocket::ConnectStep(now);
        if (tcp != Progress::Connected) {
            return tcp;
        }
        // Reached in the same step that completes TCP, so the first SSL_connect follows without
        // another turn. Later steps skip the TCP part because m_handshaking is set.
        if (!BeginHandshake(now)) {
            return FailHandshake();
        }
    }
    return HandshakeStep(now);
}

void TlsSocket::WaitReady(std::chrono::milliseconds most) {
    if (m_handshaking) {
        // Polls for the direction the last SSL_connect asked for; waiting for the other could wake
        // at once or sleep the whole time.
        PollFor(GetSocket()->native_handle(), static_cast<short>(m_wantsRead ? POLLIN : POLLOUT), most);
    } else {
        TcpSocket::WaitReady(most);
    }
}

bool TlsSocket::InitializeConnected() {
    if (!BeginHandshake(Clock::now())) {
        FailHandshake();
        return false;
    }
    // m_handshaking is set by now, so ConnectStep goes straight to HandshakeStep.
    return Connect();  // the handshake's steps
}

TcpSocket::Progress TlsSocket::FailHandshake() {
    m_handshaking = false;
    FreeTls();
    ERR_clear_error();
    // The base's version is named because this class's override returns early once m_ssl is null,
    // which would leave TCP open.
    TcpSocket::CloseInternal(false);
    return Progress::Failed;
}

// On false, whatever was built so far stays in the members; both callers then run FailHandshake,
// which frees it.
bool TlsSocket::BeginHandshake(Clock::time_point now) {
    FreeTls();
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr) {
        Logger().Warning("Failed to create SSL context");
        return false;
    }
    Logger().Trace("SSL context created: context=%p", static_cast<void*>(m_context));
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_options(m_context, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    // With no callback, a chain that does not verify makes SSL_connect itself fail.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // A write that would block is retried in a later turn from the front of
    // the queue, which may have grown meanwhile.
    SSL_CTX_set_mode(m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_set_default_verify_paths(m_context) != 1) {
        Logger().Warning("Failed to load the default trust store");
        return false;
    }

    m_ssl = SSL_new(m_context);
    if (m_ssl == nullptr) {
        Logger().Warning("Failed to create SSL struct");
        return false;
    }
    Logger().Trace("SSL struct created: ssl=%p", static_cast<void*>(m_ssl));

    const std::string& host = GetAddress().GetHost();
    bool nameSet;
    // An IP literal is matched against the certificate's address entries. A name is matched as a
    // host name and also sent as SNI, which does not permit IP literals. Both settings must be in
    // place before the first SSL_connect.
    if (IsNumericHost(host)) {
        nameSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) == 1;
    } else {
        nameSet =
            SSL_set1_host(m_ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(m_ssl, host.c_str()) == 1;
    }
    if (!nameSet) {
        Logger().Warning("Failed to set the expected host name: host=%s", host.c_str());
        return false;
    }

    const int fd = GetSocket()->native_handle();
    if (SSL_set_fd(m_ssl, fd) != 1) {
        Logger().Warning("Failed to attach the socket to the SSL struct");
        return false;
    }
    SSL_set_connect_state(m_ssl);

    // The descriptor stays non-blocking; each step is one call.
    boost::system::error_code error;
    GetSocket()->non_blocking(true, error);
    if (error) {
        Logger().Warning(error, "Failed to make the socket non-blocking");
        return false;
    }
    m_handshaking = true;
    m_wantsRead = false;
    m_handshakeDeadline = now + m_handshakeTimeout;
    return true;
}

TcpSocket::Progress TlsSocket::HandshakeStep(Clock::time_point now) {
    if (StopRequested()) {
        Logger().Warning("SSL_connect stopped, a stop was requested");
        return FailHandshake();
    }
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // could turn a mere "want read" into a failure.
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    if (result == 1) {
        m_handshaking = false;
        return Progress::Connected;
    }
    const int code = SSL_get_error(m_ssl, result);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
        // Tells a rejected certificate apart from other failures, for the log only.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK) {
            Logger().Warning("SSL_connect failed: error=%d, verify=%s", code,
                             X509_verify_cert_error_string(verify));
        } else {
            Logger().Warning("SSL_connect failed: error=%d", code);
        }
        return FailHandshake();
    }
    // Tested after the call, so a handshake that completes in this step counts even when late.
    // With 5000 ms from time 0, a step at 4999 that still wants data is pending, and one at 5000
    // fails.
    if (now >= m_handshakeDeadline) {
        Logger().Warning("SSL_connect failed: error=%d, timed out after %lld ms", code,
                         static_cast<long long>(m_handshakeTimeout.count()));
        return FailHandshake();
    }
    m_wantsRead = code == SSL_ERROR_WANT_READ;
    return Progress::Pending;
}

size_t TlsSocket::SendInternal(const char* data, size_t length) {
    // SSL_write has undefined behaviour for zero bytes, so an empty send stops here.
    if (!IsConnected() || length == 0) {
        return 0;
    }
    ERR_clear_error();
    // The length parameter is an int, so larger sizes are clamped. With partial writes enabled the
    // result may be less than length.
    const int result = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    if (result > 0) {
        return static_cast<size_t>(result);
    }
    const int code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ) {
        // Nothing taken; the base keeps the bytes for a later turn.
        return 0;
    }
    Logger().Warning("SSL_write failed: error=%d", code);
    CloseImpl(true);
    return 0;
}

size_t TlsSocket::ReceiveInternal(char* buffer, size_t capacity) {
    if (!IsConnected() || capacity == 0) {
        return 0;
    }
    ERR_clear_error();
    const int result = SSL_read(m_ssl, buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
    if (result > 0) {
        return static_cast<size_t>(result);
    }
    const int code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        // No application data is ready yet; the session stays up.
        return 0;
    }
    // The peer's close alert also ends up here, since it is neither of the two retry codes.
    Logger().Warning("SSL_read failed: error=%d", code);
    CloseImpl(true);
    return 0;
}

bool TlsSocket::CloseInternal(bool error) {
    if (m_ssl == nullptr) {
        return false;
    }
    // After a fatal error or in mid-handshake SSL_shutdown must not be called. Marking both
    // directions as shut ends the session without sending an alert.
    if (error || m_handshaking) {
        SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    } else {
        // Called once: it tries to send the close alert and does not wait for the peer's.
        SSL_shutdown(m_ssl);
    }
    m_handshaking = false;
    FreeTls();
    ERR_clear_error();
    return CloseTcp();
}

}  // namespace zub
