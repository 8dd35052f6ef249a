#pragma once

#include <chrono>
#include <memory>

#include "ZubUtils/net/TcpSocket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace zub {

// A TLS 1.2 client stream over TcpSocket. The handshake verifies the
// server's chain against the default trust store and its name (or IP
// address) against the address's host, within HANDSHAKE_TIMEOUT; it is the
// last part of a connect attempt, one handshake call a ConnectStep. Holds a
// reference on SSLGlobalInitializer for its lifetime.
class TlsSocket : public TcpSocket {
public:
    static constexpr std::chrono::milliseconds HANDSHAKE_TIMEOUT{5000};

    // Throws RuntimeError when the TLS library cannot be initialised.
    static std::shared_ptr<TlsSocket> Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const SocketAddress& address,
                                             const std::shared_ptr<boost::asio::io_context>& ioContext,
                                             Scheduler* scheduler);
    // Sends the close alert when a session is up.
    ~TlsSocket() override;

    // Connected with the session up at once; otherwise the TCP steps, then
    // the handshake's. Failed (the TCP socket closed, no TLS objects left)
    // when either fails.
    Progress ConnectStep(Clock::time_point now) override;
    void WaitReady(std::chrono::milliseconds most) override;
    bool IsConnected() const override;
    bool Attempting() const override { return m_handshaking || TcpSocket::Attempting(); }
    // The whole handshake on a freshly connected socket.
    bool InitializeConnected() override;

protected:
    TlsSocket(const std::shared_ptr<ILoggerRoot>& loggerRoot, const SocketAddress& address,
              const std::shared_ptr<boost::asio::io_context>& ioContext, Scheduler* scheduler);

    size_t ReceiveInternal(char* buffer, size_t capacity) override;
    size_t SendInternal(const char* data, size_t length) override;
    bool CloseInternal(bool error) override;

private:
    // Frees the session and the context, if any.
    void FreeTls();
    // Makes the context and the session on the connected descriptor.
    bool BeginHandshake(Clock::time_point now);
    // One handshake call.
    Progress HandshakeStep(Clock::time_point now);
    // The TLS objects freed, the TCP socket closed (the listener not told).
    Progress FailHandshake();

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    // The handshake has begun and not ended; what its last call waits for.
    bool m_handshaking = false;
    bool m_wantsRead = false;
    Clock::time_point m_handshakeDeadline;
};

}  // namespace zub
