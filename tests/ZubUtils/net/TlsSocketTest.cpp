#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/net/SSLGlobalInitializer.h"
#include "ZubUtils/net/TlsSocket.h"
#include "ZubUtils/transport/ITransportListener.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TlsTestPeer.h"

namespace {

using testsupport::OpensslServer;
using testsupport::RecordingLoggerRoot;
using zub::LogLevel;
using zub::SocketAddress;
using zub::TcpSocket;
using zub::TlsSocket;

struct RecordingListener : zub::ITransportListener {
    void OnDataReceived() override { ++received; }
    void OnClosed() override { ++closed; }
    int received = 0;
    int closed = 0;
};

size_t CountContaining(const std::vector<std::string>& texts, const std::string& part) {
    size_t count = 0;
    for (const std::string& text : texts) {
        count += text.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Runs processing turns, waiting for input between them, until done; false
// after a guard time that only keeps a broken test from hanging.
bool PumpUntil(TcpSocket& socket, const std::function<bool()>& done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > guard) {
            return false;
        }
        pollfd entry{socket.GetSocket()->is_open() ? socket.GetSocket()->native_handle() : -1, POLLIN, 0};
        poll(&entry, 1, 20);
        socket.ProcessData();
    }
    return true;
}

bool SigpipeIsDefault() {
    struct sigaction current;
    sigaction(SIGPIPE, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

class TlsSocketTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SSL_CERT_FILE", m_certs.CaFile().c_str(), 1); }

    std::shared_ptr<TlsSocket> MakeTls(const std::string& host, uint16_t port) {
        return TlsSocket::Create(m_root, SocketAddress(host, port), m_context, nullptr);
    }
    std::vector<std::string> Warnings() const { return m_root->GetTexts(LogLevel::WARNING); }
    std::vector<std::string> Traces() const { return m_root->GetTexts(LogLevel::TRACE); }

    testsupport::TestCertificates m_certs;
    std::shared_ptr<RecordingLoggerRoot> m_root = std::make_shared<RecordingLoggerRoot>();
    std::shared_ptr<boost::asio::io_context> m_context = std::make_shared<boost::asio::io_context>();
};

TEST_F(TlsSocketTest, HandshakeThenReversedEchoThroughProcessData) {
    OpensslServer server(m_certs.GoodCert(), m_certs.GoodKey());
    auto socket = MakeTls("localhost", server.GetPort());
    auto listener = std::make_shared<RecordingListener>();
    socket->SetListener(listener);
    ASSERT_TRUE(socket->Connect());
    EXPECT_TRUE(socket->Connect());  // connected: no second handshake
    EXPECT_EQ(1u, CountContaining(Traces(), "SSL context created"));
    // "localhost" may also resolve to an address nobody listens on.
    EXPECT_GE(CountContaining(Traces(), "Trying to connect by IP: address=localhost:"), 1u);
    EXPECT_TRUE(Warnings().empty());

    socket->Send(std::string("hello tls\n"));
    ASSERT_TRUE(PumpUntil(*socket, [&] { return socket->GetDataSize() >= 10; }));
    std::string echoed;
    ASSERT_TRUE(socket->ReadData(echoed, 10));
    EXPECT_EQ("slt olleh\n", echoed);
    EXPECT_GE(listener->received, 1);
    EXPECT_TRUE(server.WaitForOutput("Protocol version: TLSv1.2"));

    socket->Close();
    EXPECT_EQ(1, listener->closed);
    EXPECT_FALSE(socket->GetSocket()->is_open());
    EXPECT_EQ(1u, CountContaining(Traces(), "Free SSL struct"));
}

// Each refusal leaves the TCP socket closed and no TLS objects; the next
// Connect starts over with a fresh resolution.
TEST_F(TlsSocketTest, VerificationFailuresRefuseTheConnection) {
    struct Case {
        const char* name;
        std::string cert;
        std::string key;
        std::string host;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"certificate for another name", m_certs.WrongHostCert(), m_certs.WrongHostKey(), "localhost", false},
        {"another name, numeric host", m_certs.WrongHostCert(), m_certs.WrongHostKey(), "127.0.0.1", false},
        {"unknown CA", m_certs.UntrustedCert(), m_certs.UntrustedKey(), "localhost", false},
        {"numeric host in the certificate", m_certs.GoodCert(), m_certs.GoodKey(), "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_root->Clear();
        OpensslServer server(c.cert, c.key);
        auto socket = MakeTls(c.host, server.GetPort());
        auto listener = std::make_shared<RecordingListener>();
        socket->SetListener(listener);
        EXPECT_EQ(c.connects, socket->Connect());
        if (c.connects) {
            continue;
        }
        EXPECT_FALSE(socket->GetSocket()->is_open());
        EXPECT_EQ(1u, CountContaining(Warnings(), "SSL_connect failed: error="));
        EXPECT_EQ(1u, CountContaining(Traces(), "Free SSL struct"));
        EXPECT_EQ(1u, CountContaining(Traces(), "Free SSL context"));
        EXPECT_EQ(0, listener->closed);  // a failed handshake does not tell the listener

        const size_t tries = CountContaining(Traces(), "Trying to connect by IP");
        EXPECT_GE(tries, 1u);
        EXPECT_FALSE(socket->Connect());
        EXPECT_EQ(2 * tries, CountContaining(Traces(), "Trying to connect by IP"));
        socket->Send(std::string("dropped\n"));
        socket->ProcessData();  // no session: nothing goes out, nothing breaks
        EXPECT_FALSE(socket->GetSocket()->is_open());
    }
}

TEST_F(TlsSocketTest, SilentServerFailsWithinTheHandshakeBound) {
    testsupport::SilentListener silent;
    auto socket = MakeTls("127.0.0.1", silent.GetPort());
    socket->SetTimeouts(TcpSocket::CONNECT_TIMEOUT, std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket->Connect());
    EXPECT_LT(std::chrono::steady_clock::now() - start, TlsSocket::HANDSHAKE_TIMEOUT);
    EXPECT_FALSE(socket->GetSocket()->is_open());
    EXPECT_EQ(1u, CountContaining(Warnings(), "SSL_connect failed: error="));
}

// ConnectStep takes one step a call and never waits: against a server, the
// lookup and the handshake each leave a call pending before the session is
// up; against one that never answers the handshake, every step is pending
// until the clock it is given passes the handshake's bound, then the
// attempt fails with its Warning and the socket closed.
TEST_F(TlsSocketTest, AnAttemptGoesOnOneStepACallWithinItsBounds) {
    OpensslServer server(m_certs.GoodCert(), m_certs.GoodKey());
    auto socket = MakeTls("localhost", server.GetPort());
    auto now = TcpSocket::Clock::time_point();
    int pending = 0;
    TcpSocket::Progress progress = TcpSocket::Progress::Pending;
    for (int step = 0; step < 2000 && progress == TcpSocket::Progress::Pending; ++step) {
        progress = socket->ConnectStep(now += std::chrono::milliseconds(1));
        if (progress == TcpSocket::Progress::Pending) {
            ++pending;
            EXPECT_TRUE(socket->Attempting());
            socket->WaitReady(TcpSocket::STOP_SLICE);
        }
    }
    ASSERT_EQ(TcpSocket::Progress::Connected, progress) << ::testing::PrintToString(Warnings());
    EXPECT_GE(pending, 2);
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_FALSE(socket->Attempting());
    EXPECT_EQ(TcpSocket::Progress::Connected, socket->ConnectStep(now));

    testsupport::SilentListener silent;
    auto hanging = MakeTls("127.0.0.1", silent.GetPort());
    const auto began = now;
    while (CountContaining(Traces(), "SSL struct created") < 2 && now - began < std::chrono::seconds(1)) {
        ASSERT_EQ(TcpSocket::Progress::Pending, hanging->ConnectStep(now += std::chrono::milliseconds(1)));
        hanging->WaitReady(TcpSocket::STOP_SLICE);
    }
    ASSERT_EQ(2u, CountContaining(Traces(), "SSL struct created"));
    EXPECT_EQ(TcpSocket::Progress::Pending, hanging->ConnectStep(now + TlsSocket::HANDSHAKE_TIMEOUT / 2));
    EXPECT_FALSE(hanging->IsConnected());
    EXPECT_EQ(TcpSocket::Progress::Failed, hanging->ConnectStep(now + TlsSocket::HANDSHAKE_TIMEOUT));
    EXPECT_EQ(1u, CountContaining(Warnings(), "timed out after 5000 ms"));
    EXPECT_FALSE(hanging->GetSocket()->is_open());
    EXPECT_FALSE(hanging->Attempting());
}

TEST_F(TlsSocketTest, ServerKilledMidSessionClosesWithoutSigpipe) {
    ASSERT_TRUE(SigpipeIsDefault());
    OpensslServer server(m_certs.GoodCert(), m_certs.GoodKey());
    auto socket = MakeTls("localhost", server.GetPort());
    auto listener = std::make_shared<RecordingListener>();
    socket->SetListener(listener);
    ASSERT_TRUE(socket->Connect());
    socket->Send(std::string("ab\n"));
    ASSERT_TRUE(PumpUntil(*socket, [&] { return socket->GetDataSize() >= 3; }));

    server.Kill();
    // Keep writing into the dead connection until the close is noticed.
    ASSERT_TRUE(PumpUntil(*socket, [&] {
        if (listener->closed == 0) {
            socket->Send(std::string(4096, 'x'));
        }
        return listener->closed > 0;
    }));
    EXPECT_EQ(1, listener->closed);
    EXPECT_FALSE(socket->GetSocket()->is_open());
    EXPECT_EQ(1u, CountContaining(Traces(), "Free SSL struct"));
}

TEST_F(TlsSocketTest, BlockedWriteKeepsTheQueuedBytes) {
    OpensslServer server(m_certs.GoodCert(), m_certs.GoodKey());
    auto socket = MakeTls("localhost", server.GetPort());
    ASSERT_TRUE(socket->Connect());
    server.Pause();
    const size_t total = 16u * 1024 * 1024;
    socket->Send(std::string(total, 'y'));
    // Turns go on until twenty in a row take nothing: the kernel buffers are
    // full. (On a loaded machine one empty turn is not enough: the kernel may
    // still make room as the paused server's side acknowledges.)
    size_t before = total;
    int emptyTurns = 0;
    for (int turn = 0; turn < 100000 && emptyTurns < 20; ++turn) {
        socket->ProcessData();
        const size_t now = socket->GetOutgoingDataSize();
        emptyTurns = now == before ? emptyTurns + 1 : 0;
        if (now == before) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        before = now;
    }
    ASSERT_EQ(20, emptyTurns);
    EXPECT_LT(before, total);
    EXPECT_TRUE(socket->GetSocket()->is_open());
    EXPECT_EQ(0u, CountContaining(Warnings(), "SSL_write failed"));
    // A blocked write keeps what it could not send: the queue holds on.
    socket->ProcessData();
    const size_t after = socket->GetOutgoingDataSize();
    EXPECT_GT(after, 0u);
    EXPECT_LE(after, before);
}

TEST_F(TlsSocketTest, TlsLibraryReferenceFollowsTheSockets) {
    const unsigned base = zub::SSLGlobalInitializer::GetRefCount();
    {
        auto first = MakeTls("localhost", 1);
        auto second = MakeTls("localhost", 1);
        EXPECT_EQ(base + 2, zub::SSLGlobalInitializer::GetRefCount());
        EXPECT_FALSE(SigpipeIsDefault());
    }
    EXPECT_EQ(base, zub::SSLGlobalInitializer::GetRefCount());
    EXPECT_TRUE(SigpipeIsDefault());

    // Set up again after the last release: a third socket still handshakes.
    OpensslServer server(m_certs.GoodCert(), m_certs.GoodKey());
    auto third = MakeTls("localhost", server.GetPort());
    EXPECT_TRUE(third->Connect());
}

TEST(TcpSocketTest, ReservedInvalidNameIsNotTried) {
    auto root = std::make_shared<RecordingLoggerRoot>();
    auto socket = TcpSocket::Create(root, SocketAddress("logs.invalid", 6514),
                                    std::make_shared<boost::asio::io_context>(), nullptr);
    EXPECT_FALSE(socket->Connect());
    const auto warnings = root->GetTexts(LogLevel::WARNING);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find("Failed to resolve DNS: address=logs.invalid:6514"));
    EXPECT_EQ(0u, CountContaining(root->GetTexts(LogLevel::TRACE), "Trying to connect"));
}

TEST(TcpSocketTest, ConnectSendAndRefusal) {
    auto root = std::make_shared<RecordingLoggerRoot>();
    auto context = std::make_shared<boost::asio::io_context>();
    {
        testsupport::SilentListener listener;
        auto socket =
            TcpSocket::Create(root, SocketAddress("127.0.0.1", listener.GetPort()), context, nullptr);
        ASSERT_TRUE(socket->Connect());
        EXPECT_TRUE(socket->Connect());  // open: no second attempt
        EXPECT_EQ(1u, CountContaining(root->GetTexts(LogLevel::TRACE), "Trying to connect by IP"));
        socket->Send(std::string("line\n"));
        socket->ProcessData();
        EXPECT_EQ(0u, socket->GetOutgoingDataSize());
        EXPECT_TRUE(root->GetTexts(LogLevel::WARNING).empty());
    }
    root->Clear();
    const uint16_t closedPort = testsupport::FindFreePort();
    auto refused = TcpSocket::Create(root, SocketAddress("127.0.0.1", closedPort), context, nullptr);
    EXPECT_FALSE(refused->Connect());
    EXPECT_FALSE(refused->GetSocket()->is_open());
    EXPECT_EQ(1u,
              CountContaining(root->GetTexts(LogLevel::WARNING), "Failed to connect after resolving DNS"));
}

// The process's stop request, as the overlay installs it: a flag, or a
// count of the asks after which it answers yes.
std::atomic<bool> g_stop{false};
std::atomic<int> g_asks{0};
std::atomic<int> g_stopFromAsk{-1};
bool TestStop() {
    const int ask = ++g_asks;
    return g_stop.load() || (g_stopFromAsk.load() >= 0 && ask >= g_stopFromAsk.load());
}

class SocketStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_stop = false;
        g_asks = 0;
        g_stopFromAsk = -1;
        TcpSocket::SetStopCheck(&TestStop);
    }
    void TearDown() override {
        TcpSocket::SetStopCheck(nullptr);
        for (int fd : m_fds)
            close(fd);
    }

    // A listener on 127.0.0.1 with the given backlog; its port.
    uint16_t Listen(int backlog, int& fd) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_fds.push_back(fd);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, backlog) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    std::vector<std::string> Warnings() const { return m_root->GetTexts(LogLevel::WARNING); }

    std::vector<int> m_fds;
    std::shared_ptr<RecordingLoggerRoot> m_root = std::make_shared<RecordingLoggerRoot>();
    std::shared_ptr<boost::asio::io_context> m_context = std::make_shared<boost::asio::io_context>();
};

// A collector that accepts and never answers: the stop, requested once the
// client's first handshake bytes have arrived, ends the handshake's wait
// long before its 5 s bound.
TEST_F(SocketStopTest, AStopEndsTheHandshakesWait) {
    int listener = -1;
    const uint16_t port = Listen(8, listener);
    ASSERT_NE(0, port);
    std::thread collector([&] {
        const int peer = accept(listener, nullptr, nullptr);
        char hello[512];
        if (peer >= 0 && recv(peer, hello, sizeof(hello), 0) > 0)
            g_stop = true;
        if (peer >= 0)
            m_fds.push_back(peer);
    });
    auto socket = TlsSocket::Create(m_root, SocketAddress("127.0.0.1", port), m_context, nullptr);
    EXPECT_FALSE(socket->Connect());
    collector.join();
    EXPECT_FALSE(socket->GetSocket()->is_open());
    EXPECT_EQ(1u, CountContaining(Warnings(), "SSL_connect stopped, a stop was requested"));
    EXPECT_EQ(0u, CountContaining(Warnings(), "timed out"));
}

// A listener whose queue is full leaves the connect pending: the stop, asked
// after one slice of the wait, ends it; once stopped, no connect starts;
// without a stop the connect's own bound ends the wait.
TEST_F(SocketStopTest, AStopEndsTheConnectsWaitAndPreventsTheNext) {
    int listener = -1;
    const uint16_t port = Listen(0, listener);
    ASSERT_NE(0, port);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_fds.push_back(filler);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd filled{filler, POLLOUT, 0};
    ASSERT_EQ(1, poll(&filled, 1, 5000));

    // Ask 1: before the connect; ask 2: before the wait's first slice.
    g_stopFromAsk = 3;
    auto socket = TcpSocket::Create(m_root, SocketAddress("127.0.0.1", port), m_context, nullptr);
    EXPECT_FALSE(socket->Connect());
    EXPECT_EQ(3, g_asks.load());
    EXPECT_FALSE(socket->GetSocket()->is_open());
    EXPECT_EQ(std::vector<std::string>{"Connecting stopped, a stop was requested: address=127.0.0.1:" +
                                       std::to_string(port)},
              Warnings());

    m_root->Clear();
    EXPECT_FALSE(socket->Connect());
    EXPECT_EQ(0u, CountContaining(m_root->GetTexts(LogLevel::TRACE), "Trying to connect"));
    EXPECT_EQ(1u, CountContaining(Warnings(), "Not connecting, a stop was requested"));

    // Without a stop the pending connect ends at its own bound.
    g_stopFromAsk = -1;
    m_root->Clear();
    auto bounded = TcpSocket::Create(m_root, SocketAddress("127.0.0.1", port), m_context, nullptr);
    bounded->SetTimeouts(std::chrono::milliseconds(100), TlsSocket::HANDSHAKE_TIMEOUT);
    EXPECT_FALSE(bounded->Connect());
    EXPECT_EQ(1u, CountContaining(Warnings(), "Failed to connect after resolving DNS"));
}

}  // namespace
