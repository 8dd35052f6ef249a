#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "ZubUtils/logging/EntryQueue.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/logging/outputs/RudpSyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"
#include "ZubUtils/net/DNSResolverGlobalInitializer.h"
#include "ZubUtils/net/TlsSocket.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "platform/dnssd/testing/driver.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/HeldShareClock.h"
#include "tests/support/LossReports.h"
#include "tests/support/RsyslogPeer.h"
#include "tests/support/TlsTestPeer.h"

namespace zub {
namespace {

using testsupport::RsyslogPeer;
using testsupport::SyslogRecord;

// 2025-12-16T05:20:00.123456+00:00 and the same second without a fraction.
constexpr uint64_t WITH_FRACTION_US = 1765862400123456ull;
constexpr uint64_t WHOLE_SECOND_US = 1765862400000000ull;

const LoggingCoreDefinition DEFINITION("MorviaOverlay", "1.2.3", "test-host.example", "0a1b2c3d");

std::shared_ptr<const LogEntry> Entry(LogLevel level, const std::string& message, bool raw = false,
                                      uint64_t time = WITH_FRACTION_US) {
    return std::make_shared<const LogEntry>(level, Time(time), raw ? "" : "RootR", "ClassC", message, raw);
}

struct LevelCase {
    LogLevel level;
    const char* pri;
    std::string message;
    uint64_t time;
};

// Every level and one out-of-range value, a message longer than any cut a
// datagram or a format buffer could make, a line break, bytes beyond ASCII
// (octet counting counts bytes) and a whole-second time.
std::vector<LevelCase> LevelCases() {
    return {
        {LogLevel::TRACE, "135", "trace entry", WITH_FRACTION_US},
        {LogLevel::DEBUG, "135", "debug entry", WITH_FRACTION_US},
        {LogLevel::INFO, "134", "info entry \xC3\xA9\xE2\x82\xAC", WHOLE_SECOND_US},
        {LogLevel::WARNING, "132", "warning entry", WITH_FRACTION_US},
        {LogLevel::ERROR, "131", "error first line\nsecond line", WITH_FRACTION_US},
        {LogLevel::FATAL, "128", "fatal entry", WITH_FRACTION_US},
        {static_cast<LogLevel>(9), "128", "unknown level", WITH_FRACTION_US},
        {LogLevel::INFO, "134", "long " + std::string(6000, 'x') + " end", WITH_FRACTION_US},
    };
}

const SyslogRecord* Find(const std::vector<SyslogRecord>& records, const std::string& msgSuffix) {
    for (const SyslogRecord& record : records) {
        if (record.msg.size() >= msgSuffix.size() &&
            record.msg.compare(record.msg.size() - msgSuffix.size(), msgSuffix.size(), msgSuffix) == 0) {
            return &record;
        }
    }
    return nullptr;
}

bool Has(const std::string& msgSuffix, const std::vector<SyslogRecord>& records) {
    return Find(records, msgSuffix) != nullptr;
}

class SyslogOutputsTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SSL_CERT_FILE", m_rsyslog.CaFile().c_str(), 1); }

    std::shared_ptr<SyslogLoggerOutput> MakeTlsOutput(LogLevel level, uint16_t port) {
        m_socket = TlsSocket::Create(std::make_shared<FakeLoggerRoot>(), SocketAddress("localhost", port),
                                     m_ioContext, nullptr);
        return std::make_shared<SyslogLoggerOutput>(level, m_socket);
    }

    RsyslogPeer m_rsyslog;
    threading::DefaultThreadFactory m_factory;
    std::shared_ptr<boost::asio::io_context> m_ioContext = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<TlsSocket> m_socket;
};

TEST_F(SyslogOutputsTest, UdpLinesAsTheCollectorParsesThem) {
    RudpSyslogLoggerOutput output(m_factory, LogLevel::TRACE, "localhost", m_rsyslog.GetUdpPort());
    EXPECT_EQ("RudpSyslogLoggerOutput:(TRACE,localhost," + std::to_string(m_rsyslog.GetUdpPort()) + ")",
              output.GetSignature());
    ASSERT_TRUE(output.Initialize());
    ASSERT_TRUE(output.Initialize());

    const std::vector<LevelCase> cases = LevelCases();
    for (const LevelCase& c : cases) {
        output.Log(Entry(c.level, c.message, false, c.time), DEFINITION);
    }
    output.Log(Entry(LogLevel::DEBUG, "raw entry", true), DEFINITION);
    output.Log(Entry(LogLevel::INFO, "last entry"), DEFINITION);

    const auto records = m_rsyslog.WaitFor(
        [](const std::vector<SyslogRecord>& seen) { return Has("last entry", seen) && Has(" end", seen); });
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        const SyslogRecord* record = Find(records, "[ClassC] " + c.message);
        ASSERT_NE(nullptr, record) << m_rsyslog.GetDiagnostics();
        EXPECT_EQ(c.pri, record->pri);
        EXPECT_EQ(Entry(c.level, c.message, false, c.time)->GetTimeText(), record->time);
        EXPECT_EQ("test-host.example", record->host);
        EXPECT_EQ("MorviaOverlay", record->app);
        EXPECT_EQ("0a1b2c3d", record->procid);
        EXPECT_EQ("morvia1", record->msgid);
        EXPECT_EQ("-", record->structuredData);
        EXPECT_EQ("(1.2.3, RootR) [ClassC] " + c.message, record->msg);
    }
    // Raw entries never go by datagram.
    EXPECT_FALSE(Has("raw entry", records));
    EXPECT_EQ(cases.size() + 1, records.size());
}

TEST_F(SyslogOutputsTest, TlsLinesAsTheCollectorParsesThem) {
    const auto output = MakeTlsOutput(LogLevel::TRACE, m_rsyslog.GetTlsPort());
    EXPECT_EQ("", output->GetSignature());
    auto losses = std::make_shared<OutputLosses>("syslog_tls");
    output->ShareWith(std::make_shared<LoggerOutputCoreShare>(), losses);
    ASSERT_TRUE(output->Initialize());

    const std::vector<LevelCase> cases = LevelCases();
    for (const LevelCase& c : cases) {
        output->Log(Entry(c.level, c.message, false, c.time), DEFINITION);
    }
    output->Log(Entry(LogLevel::DEBUG, "raw entry", true), DEFINITION);
    // Beyond the output's buffer: dropped whole, and the stream's framing
    // holds; the next line comes after a notice of it.
    output->Log(Entry(LogLevel::INFO, std::string(SyslogLoggerOutput::MAX_BUFFERED, 'y')), DEFINITION);
    testsupport::ReportNowhere(losses);
    output->Log(Entry(LogLevel::INFO, "last entry"), DEFINITION);

    const auto records = m_rsyslog.WaitForCount(cases.size() + 3);
    ASSERT_EQ(cases.size() + 3, records.size()) << m_rsyslog.GetDiagnostics();
    for (size_t i = 0; i < cases.size(); ++i) {
        const LevelCase& c = cases[i];
        SCOPED_TRACE(c.message.substr(0, 20));
        const SyslogRecord& record = records[i];
        EXPECT_EQ(c.pri, record.pri);
        EXPECT_EQ(Entry(c.level, c.message, false, c.time)->GetTimeText(), record.time);
        EXPECT_EQ("test-host.example", record.host);
        EXPECT_EQ("MorviaOverlay", record.app);
        EXPECT_EQ("0a1b2c3d", record.procid);
        EXPECT_EQ("-", record.msgid);
        EXPECT_EQ("-", record.structuredData);
        EXPECT_EQ("[ClassC] " + c.message, record.msg);
    }
    EXPECT_EQ("135", records[cases.size()].pri);
    EXPECT_EQ("[ClassC] raw entry", records[cases.size()].msg);
    EXPECT_EQ("[SyslogLoggerOutput] 1 log entries dropped", records[cases.size() + 1].msg);
    EXPECT_EQ("[ClassC] last entry", records[cases.size() + 2].msg);
}

TEST_F(SyslogOutputsTest, TlsLinesStayInOrderAcrossACollectorRestart) {
    const auto output = MakeTlsOutput(LogLevel::INFO, m_rsyslog.GetTlsPort());
    auto share = std::make_shared<LoggerOutputCoreShare>();
    share->now = &testsupport::HeldShareClock::Now;
    auto losses = std::make_shared<OutputLosses>("syslog_tls");
    output->ShareWith(share, losses);
    ASSERT_TRUE(output->Initialize());
    output->Log(Entry(LogLevel::INFO, "before"), DEFINITION);
    ASSERT_EQ(1u, m_rsyslog.WaitForCount(1).size()) << m_rsyslog.GetDiagnostics();

    m_rsyslog.Stop();
    output->Log(Entry(LogLevel::INFO, "while down"), DEFINITION);  // no collector: dropped
    testsupport::ReportNowhere(losses);
    m_rsyslog.Start();
    testsupport::HeldShareClock::Advance(SyslogLoggerOutput::BACKOFF_FIRST);

    constexpr int AFTER = 20;
    for (int i = 0; i < AFTER; ++i) {
        output->Log(Entry(LogLevel::INFO, "after " + std::to_string(i)), DEFINITION);
    }
    const auto records = m_rsyslog.WaitForCount(2 + AFTER);
    ASSERT_EQ(2u + AFTER, records.size()) << m_rsyslog.GetDiagnostics();
    EXPECT_EQ("[ClassC] before", records[0].msg);
    // The new connection's first line tells of the line lost.
    EXPECT_EQ("[SyslogLoggerOutput] 1 log entries dropped", records[1].msg);
    for (int i = 0; i < AFTER; ++i) {
        EXPECT_EQ("[ClassC] after " + std::to_string(i), records[2 + i].msg);
    }
}

// A collector that stops reading, then reads a little at a time while it
// catches up: before the lines after them it is told, in notices, of every
// line lost, those lost while it caught up too; every other line arrives.
TEST_F(SyslogOutputsTest, ARecoveringCollectorIsToldOfEveryLineLost) {
    const auto output = MakeTlsOutput(LogLevel::INFO, m_rsyslog.GetTlsPort());
    auto share = std::make_shared<LoggerOutputCoreShare>();
    auto losses = std::make_shared<OutputLosses>("syslog_tls");
    output->ShareWith(share, losses);
    ASSERT_TRUE(output->Initialize());
    m_rsyslog.Pause();
    const std::string big(32 * 1024, 'b');
    int sent = 0;
    // Each line comes after a report of the losses before it that reached
    // no output.
    const auto send = [&] {
        testsupport::ReportNowhere(losses);
        output->Log(Entry(LogLevel::INFO, "line " + std::to_string(sent++) + " " + big), DEFINITION);
    };
    while (sent < 4000 && !output->Stalled()) {
        send();
    }
    ASSERT_TRUE(output->Stalled());
    for (int i = 0; i < 20; ++i) {
        send();  // refused: no dispatch pass has begun since the stall
    }
    EXPECT_EQ(20u, losses->Lost());
    for (int i = 0; i < 200; ++i) {
        m_rsyslog.Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_rsyslog.Pause();
        ++share->passes;  // each line in a dispatch pass of its own
        send();
    }
    m_rsyslog.Resume();
    int lasts = 0;
    const auto arrived = m_rsyslog.WaitFor([&](const std::vector<SyslogRecord>& records) {
        if (Has("last", records)) {
            return true;
        }
        ++share->passes;  // a last line, until one has arrived
        testsupport::ReportNowhere(losses);
        output->Log(Entry(LogLevel::INFO, "last"), DEFINITION);
        ++lasts;
        return false;
    });
    ASSERT_TRUE(Has("last", arrived)) << m_rsyslog.GetDiagnostics();
    uint64_t lines = 0;
    uint64_t told = 0;
    // The lines still on their way arrive too.
    m_rsyslog.WaitFor([&](const std::vector<SyslogRecord>& records) {
        lines = 0;
        told = 0;
        for (const SyslogRecord& record : records) {
            if (record.msg.compare(0, 14, "[ClassC] line ") == 0 || record.msg == "[ClassC] last") {
                ++lines;
            } else if (record.msg.compare(0, 21, "[SyslogLoggerOutput] ") == 0) {
                told += std::stoull(record.msg.substr(21));
            }
        }
        return lines + losses->Lost() >= static_cast<uint64_t>(sent + lasts);
    });
    EXPECT_GE(told, 20u);
    EXPECT_EQ(losses->Lost(), told);
    EXPECT_EQ(static_cast<uint64_t>(sent + lasts), lines + told);
}

// A bare UDP socket on loopback standing in for the collector.
class UdpListener {
public:
    UdpListener() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int buffer = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    ~UdpListener() { close(m_fd); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    uint16_t GetPort() const { return m_port; }
    // The next datagram; empty after a long wait without one.
    std::string Next() {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1) {
            return std::string();
        }
        std::string datagram(65536, '\0');
        const ssize_t received = recv(m_fd, &datagram[0], datagram.size(), 0);
        datagram.resize(received > 0 ? static_cast<size_t>(received) : 0);
        return datagram;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(SyslogOutputsWithoutCollectorTest, UdpLinesArriveWholeOnePerDatagram) {
    threading::DefaultThreadFactory factory;
    UdpListener listener;
    RudpSyslogLoggerOutput output(factory, LogLevel::TRACE, "127.0.0.1", listener.GetPort());
    ASSERT_TRUE(output.Initialize());

    // Around the cuts a datagram or a format buffer could make.
    std::vector<std::shared_ptr<const LogEntry>> entries;
    for (const size_t size : {0u, 1u, 400u, 511u, 512u, 4095u, 4096u, 9000u}) {
        entries.push_back(Entry(LogLevel::WARNING, std::string(size, 'm') + "|" + std::to_string(size)));
    }
    for (const auto& entry : entries) {
        output.Log(entry, DEFINITION);
    }
    for (const auto& entry : entries) {
        const std::string expected = output.MakeLine(*entry, DEFINITION);
        const std::string received = listener.Next();
        EXPECT_EQ(expected.size(), received.size());
        EXPECT_TRUE(received == expected) << received.substr(0, 120);
    }
}

// A TLS collector on 127.0.0.1: it takes a first connection, reads a few
// bytes of it and drops it without a word, then keeps what a second
// connection brings.
class DroppingTlsCollector {
public:
    explicit DroppingTlsCollector(const testsupport::TestCertificates& certificates)
        : m_context(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_use_certificate_chain_file(m_context, certificates.GoodCert().c_str());
        SSL_CTX_use_PrivateKey_file(m_context, certificates.GoodKey().c_str(), SSL_FILETYPE_PEM);
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        listen(m_listener, 4);
        socklen_t length = sizeof local;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~DroppingTlsCollector() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
        SSL_CTX_free(m_context);
    }

    uint16_t GetPort() const { return m_port; }
    bool Dropped() const { return m_dropped; }
    // What the second connection brought so far.
    std::string Second() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_second;
    }

private:
    // A TLS session on the next connection, or null once stopped.
    SSL* Accept() {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (poll(&ready, 1, 50) != 1) {
                continue;
            }
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            timeval timeout{0, 100000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, fd);
            while (!m_stop) {
                const int result = SSL_accept(ssl);
                if (result == 1) {
                    return ssl;
                }
                if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) {
                    break;
                }
            }
            SSL_free(ssl);
            close(fd);
        }
        return nullptr;
    }

    void Run() {
        char buffer[4096];
        if (SSL* first = Accept()) {
            int got = 0;
            while (!m_stop && got < 100) {
                const int n = SSL_read(first, buffer, sizeof buffer < 100 ? sizeof buffer : 100);
                got += n > 0 ? n : 0;
            }
            const int fd = SSL_get_fd(first);
            linger reset{1, 0};  // a reset, in the middle of the frame
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            SSL_free(first);
            close(fd);
            m_dropped = true;
        }
        if (SSL* second = Accept()) {
            while (!m_stop) {
                const int n = SSL_read(second, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_second.append(buffer, static_cast<size_t>(n));
                }
            }
            const int fd = SSL_get_fd(second);
            SSL_free(second);
            close(fd);
        }
    }

    SSL_CTX* m_context;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropped{false};
    std::mutex m_mutex;
    std::string m_second;
    std::thread m_thread;
};

// The collector drops the connection in the middle of a long frame: the
// stream after the reconnect starts with a whole frame, not the old tail.
TEST(SyslogOutputsWithoutCollectorTest, TlsFrameAfterADropInTheMiddleOfAFrameArrivesWhole) {
    const testsupport::TestCertificates certificates;
    setenv("SSL_CERT_FILE", certificates.CaFile().c_str(), 1);
    DroppingTlsCollector collector(certificates);
    auto ioContext = std::make_shared<boost::asio::io_context>();
    SyslogLoggerOutput output(
        LogLevel::INFO,
        TlsSocket::Create(std::make_shared<FakeLoggerRoot>(), SocketAddress("localhost", collector.GetPort()),
                          ioContext, nullptr));
    ASSERT_TRUE(output.Initialize());
    output.Log(Entry(LogLevel::INFO, "long " + std::string(900 * 1024, 'x')), DEFINITION);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string frame;
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        if (collector.Dropped()) {
            output.Log(Entry(LogLevel::INFO, "after " + std::to_string(i)), DEFINITION);
        }
        const std::string received = collector.Second();
        const size_t space = received.find(' ');
        if (space != std::string::npos) {
            const size_t length = std::strtoul(received.c_str(), nullptr, 10);
            // A stream that starts with an old tail has no length here.
            ASSERT_TRUE(std::to_string(length) == received.substr(0, space)) << received.substr(0, 40);
            if (received.size() >= space + 1 + length) {
                frame = received.substr(space + 1, length);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(frame.empty()) << "nothing arrived after the reconnect";
    // The new stream's first frame: the notice of the long line, when the
    // output still held some of it, and of the lines of the back-off, else
    // the next line.
    const bool notice = frame.find(" - - [SyslogLoggerOutput] ") != std::string::npos &&
                        frame.find(" log entries dropped") != std::string::npos;
    EXPECT_EQ(notice ? "<132>1 " : "<134>1 ", frame.substr(0, 7));
    EXPECT_TRUE(notice || frame.find("[ClassC] after ") != std::string::npos) << frame.substr(0, 120);
}

namespace dnssd = dnssdstub::testing;

TEST(SyslogOutputsWithoutCollectorTest, StartUpNeverFailsOnTheTargetAndNeverHangs) {
    threading::DefaultThreadFactory factory;
    const uint16_t closedUdp = testsupport::FindFreePort(SOCK_DGRAM);
    for (const char* host : {"127.0.0.1", "localhost", "collector.invalid", "10.0.0.300"}) {
        SCOPED_TRACE(host);
        RudpSyslogLoggerOutput output(factory, LogLevel::INFO, host, closedUdp);
        EXPECT_TRUE(output.Initialize());
        output.Log(Entry(LogLevel::ERROR, "nobody listens"), DEFINITION);
    }

    auto ioContext = std::make_shared<boost::asio::io_context>();
    const auto closed =
        TlsSocket::Create(std::make_shared<FakeLoggerRoot>(),
                          SocketAddress("127.0.0.1", testsupport::FindFreePort()), ioContext, nullptr);
    SyslogLoggerOutput refused(LogLevel::INFO, closed);
    EXPECT_FALSE(refused.Initialize());
    refused.Log(Entry(LogLevel::ERROR, "dropped"), DEFINITION);

    // A collector that takes the connection and never answers the handshake.
    testsupport::SilentListener silent;
    const auto blackHoled = TlsSocket::Create(
        std::make_shared<FakeLoggerRoot>(), SocketAddress("127.0.0.1", silent.GetPort()), ioContext, nullptr);
    blackHoled->SetTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    SyslogLoggerOutput stalled(LogLevel::INFO, blackHoled);
    EXPECT_FALSE(stalled.Initialize());
}

std::atomic<int> g_resolverCalls{0};

int CountingResolver(const char*, const char*, const addrinfo*, addrinfo**) {
    ++g_resolverCalls;
    return EAI_NONAME;
}

// Names under ".invalid" never resolve (RFC 6761): the resolver is not asked,
// so a start with the default host sends no query and waits for none.
TEST(SyslogOutputsWithoutCollectorTest, InvalidDomainHostsInitialiseWithoutAResolverCall) {
    threading::DefaultThreadFactory factory;
    MorviaRudp::SetAddressResolverForTesting(&CountingResolver);
    struct Case {
        const char* host;
        int calls;
    };
    for (const Case& c : {Case{"collector.invalid", 0}, Case{"LOGS.Invalid.", 0}, Case{"invalid", 0},
                          Case{"collector.example", 1}, Case{"collectorinvalid", 1}}) {
        SCOPED_TRACE(c.host);
        g_resolverCalls = 0;
        RudpSyslogLoggerOutput output(factory, LogLevel::INFO, c.host, 514);
        EXPECT_TRUE(output.Initialize());
        EXPECT_EQ(c.calls, g_resolverCalls.load());
    }
    MorviaRudp::SetAddressResolverForTesting(nullptr);
}

TEST(SyslogOutputsWithoutCollectorTest, UdpOutputWithoutASocketInTimeFailsToInitialise) {
    threading::DefaultThreadFactory factory;
    UdpListener listener;
    MorviaRudp::RudpPeer::SetSocketWaitForTesting(0);
    RudpSyslogLoggerOutput late(factory, LogLevel::INFO, "127.0.0.1", listener.GetPort());
    const bool initialised = late.Initialize();
    MorviaRudp::RudpPeer::SetSocketWaitForTesting(MorviaRudp::RudpPeer::GET_SOCKET_WAIT_MS);
    EXPECT_FALSE(initialised);

    RudpSyslogLoggerOutput output(factory, LogLevel::INFO, "127.0.0.1", listener.GetPort());
    ASSERT_TRUE(output.Initialize());
    output.Log(Entry(LogLevel::INFO, "sent"), DEFINITION);
    EXPECT_EQ(output.MakeLine(*Entry(LogLevel::INFO, "sent"), DEFINITION), listener.Next());
}

TEST(SyslogOutputsWithoutCollectorTest, UdpOutputsHoldTheDnsServiceRegistration) {
    dnssd::Reset();
    threading::DefaultThreadFactory factory;
    auto first = std::make_unique<RudpSyslogLoggerOutput>(factory, LogLevel::INFO, "localhost", 514);
    EXPECT_EQ(1u, DNSResolverGlobalInitializer::GetRefCount());
    EXPECT_EQ(1u, dnssd::GetLiveRegistrations());
    ASSERT_TRUE(first->Initialize());
    {
        // Never initialised: still gives its reference back.
        RudpSyslogLoggerOutput second(factory, LogLevel::INFO, "localhost", 514);
        EXPECT_EQ(2u, DNSResolverGlobalInitializer::GetRefCount());
    }
    EXPECT_EQ(1u, DNSResolverGlobalInitializer::GetRefCount());
    EXPECT_EQ(1u, dnssd::GetLiveRegistrations());
    first.reset();
    EXPECT_EQ(0u, DNSResolverGlobalInitializer::GetRefCount());
    EXPECT_EQ(0u, dnssd::GetLiveRegistrations());

    size_t registers = 0;
    size_t deallocates = 0;
    for (const dnssd::Call& call : dnssd::GetJournal()) {
        (call.kind == dnssd::Call::DEALLOCATE ? deallocates : registers)++;
    }
    EXPECT_EQ(1u, registers);
    EXPECT_EQ(1u, deallocates);
}


// A collector that took the handshake and then stopped reading, in front of
// a TLS output that counts into a share of its own.
class SyslogOutputsStalledCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SSL_CERT_FILE", m_certificates.CaFile().c_str(), 1);
        m_output = std::make_unique<SyslogLoggerOutput>(
            LogLevel::INFO, TlsSocket::Create(std::make_shared<FakeLoggerRoot>(),
                                              SocketAddress("localhost", m_server.GetPort()), m_ioContext,
                                              nullptr));
        m_output->ShareWith(m_share, m_losses);
        ASSERT_TRUE(m_output->Initialize());
        m_server.Pause();
    }
    void TearDown() override { m_server.Resume(); }

    void LogLine(size_t size = 64 * 1024) {
        m_output->Log(Entry(LogLevel::INFO, std::string(size, 'z')), DEFINITION);
        ++m_lines;
    }

    const testsupport::TestCertificates m_certificates;
    testsupport::OpensslServer m_server{m_certificates.GoodCert(), m_certificates.GoodKey()};
    std::shared_ptr<boost::asio::io_context> m_ioContext = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<LoggerOutputCoreShare> m_share = std::make_shared<LoggerOutputCoreShare>();
    std::shared_ptr<OutputLosses> m_losses = std::make_shared<OutputLosses>("syslog_tls");
    std::unique_ptr<SyslogLoggerOutput> m_output;
    uint64_t m_lines = 0;
};

// Once the buffers are full, one wait runs its whole time-out without a
// byte taken; the 50 lines after it wait no more and are counted, until the
// collector takes bytes again. Every line lost is in the share's count.
TEST_F(SyslogOutputsStalledCollectorTest, AStalledCollectorCostsOneWaitNotOnePerLine) {
    while (!m_output->Stalled() && m_lines < 2000) {
        LogLine();
    }
    ASSERT_TRUE(m_output->Stalled()) << m_lines << " lines never filled the buffers";
    const SyslogLoggerOutput::Counts full = m_output->GetCounts();
    EXPECT_GE(full.timedOut, 1u);
    EXPECT_EQ(full.waits, full.drained + full.timedOut);

    for (int i = 0; i < 49; ++i) {
        LogLine();
    }
    LogLine();
    // A report refused here is counted nowhere.
    m_output->Log(MakeDropNotice(Time(WITH_FRACTION_US), "LoggingCore", 7), DEFINITION);
    const SyslogLoggerOutput::Counts after = m_output->GetCounts();
    EXPECT_EQ(full.waits, after.waits);
    EXPECT_EQ(full.lost + 50, after.lost);
    EXPECT_EQ(after.lost, m_losses->Lost());
    EXPECT_TRUE(m_share->Pending());  // the core is told of the first loss

    // The collector reads again: a line of a later dispatch pass finds a
    // byte taken and is sent.
    m_server.Resume();
    for (int i = 0; i < 3000 && m_output->Stalled(); ++i) {
        ++m_share->passes;
        LogLine(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(m_output->Stalled());
    const uint64_t lostBefore = m_output->GetCounts().lost;
    LogLine(10);
    EXPECT_EQ(lostBefore, m_output->GetCounts().lost);
    EXPECT_EQ(lostBefore, m_losses->Lost());
}

// On the dispatch thread a wait is one PASS_WAIT a dispatch pass: the lines
// of one pass fill the buffers and are refused after a single wait, and
// one line a pass later waits once each, never a whole time-out, until the
// collector has taken nothing for SEND_TIMEOUT and counts as stalled. On
// another thread (a cache's worker) a wait runs its time-out.
TEST_F(SyslogOutputsStalledCollectorTest, OnTheDispatchThreadAWaitIsOnePassWaitAPass) {
    m_share->dispatchThread = std::this_thread::get_id();
    while (m_output->GetCounts().lost == 0 && m_lines < 2000) {
        LogLine();
    }
    SyslogLoggerOutput::Counts counts = m_output->GetCounts();
    ASSERT_GT(counts.lost, 0u) << m_lines << " lines never filled the buffers";
    EXPECT_EQ(1u, counts.waits);
    EXPECT_EQ(0u, counts.timedOut);
    EXPECT_FALSE(m_output->Stalled());

    // The guard only keeps a broken test from hanging.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint64_t passes = 0;
    while (!m_output->Stalled() && std::chrono::steady_clock::now() < guard) {
        ++m_share->passes;
        ++passes;
        LogLine();
    }
    EXPECT_TRUE(m_output->Stalled());
    counts = m_output->GetCounts();
    EXPECT_EQ(0u, counts.timedOut);
    EXPECT_LE(counts.waits, 1 + passes);
    EXPECT_EQ(counts.waits, counts.drained + counts.passEnded);
    EXPECT_EQ(counts.lost, m_losses->Lost());
}

TEST_F(SyslogOutputsStalledCollectorTest, AWaitOnAnotherThreadRunsItsTimeOut) {
    std::thread([this] { m_share->dispatchThread = std::this_thread::get_id(); }).join();
    while (m_output->GetCounts().timedOut == 0 && m_lines < 2000) {
        LogLine();
    }
    const SyslogLoggerOutput::Counts counts = m_output->GetCounts();
    EXPECT_GE(counts.timedOut, 1u) << m_lines << " lines never filled the buffers";
    EXPECT_EQ(0u, counts.passEnded);
}

// Once the core's stop deadline has passed, a wait for the collector ends
// at once instead of running its time-out.
TEST_F(SyslogOutputsStalledCollectorTest, AWaitEndsAtTheStopDeadline) {
    m_share->BeginStop(std::chrono::steady_clock::now());
    while (m_output->GetCounts().stopped < 3 && m_lines < 2000) {
        LogLine();
    }
    const SyslogLoggerOutput::Counts counts = m_output->GetCounts();
    EXPECT_EQ(3u, counts.stopped);
    EXPECT_EQ(0u, counts.timedOut);
    EXPECT_FALSE(m_output->Stalled());
    // Lines the full buffer refused, then those left unsent at the end.
    EXPECT_EQ(counts.lost, m_losses->Lost());
    m_output.reset();
    EXPECT_GT(m_losses->Lost(), counts.lost);
}

// Passes entries on and counts those it has passed on.
class PassCounting : public WrappingLoggerOutput {
public:
    explicit PassCounting(const std::shared_ptr<ILoggerOutput>& inner) : WrappingLoggerOutput(inner) {}
    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override {
        m_inner->Log(entry, definition);
        ++passed;
    }
    std::atomic<uint64_t> passed{0};
};

// Two collectors that took the handshake and then read nothing, one output
// behind a cache and one not, beside a healthy output, on a share clock the
// test holds: once both stall, their losses reach the healthy output in the
// core's reports, naming each, one a period while lines are lost (a part of
// one more at most) and none more once nothing is; the reports and the
// stop's line add up to every loss.
TEST(SyslogOutputsThroughACoreTest, TwoStalledCollectorsAreReportedAtMostOnceAPeriod) {
    const testsupport::TestCertificates certificates;
    setenv("SSL_CERT_FILE", certificates.CaFile().c_str(), 1);
    threading::DefaultThreadFactory threads;
    testsupport::OpensslServer servers[2] = {{certificates.GoodCert(), certificates.GoodKey()},
                                            {certificates.GoodCert(), certificates.GoodKey()}};
    std::shared_ptr<SyslogLoggerOutput> tls[2];
    const char* const names[2] = {"syslog_tls uncached", "syslog_tls cached"};
    for (int i = 0; i < 2; ++i) {
        tls[i] = std::make_shared<SyslogLoggerOutput>(
            LogLevel::INFO, TlsSocket::Create(std::make_shared<FakeLoggerRoot>(),
                                              SocketAddress("localhost", servers[i].GetPort()),
                                              std::make_shared<boost::asio::io_context>(), nullptr));
        tls[i]->SetDescription(names[i]);
        ASSERT_TRUE(tls[i]->Initialize());
        servers[i].Pause();
    }
    // What the cache is given and what it has handed on.
    auto handed = std::make_shared<PassCounting>(tls[1]);
    auto cache = std::make_shared<CachingLoggerOutput>(threads, handed, false,
                                                       CachingLoggerOutput::DEFAULT_MAX_CACHED, 0);
    auto given = std::make_shared<PassCounting>(cache);
    ASSERT_TRUE(given->Initialize());
    auto healthy =
        std::make_shared<testsupport::ShareKeeping<testsupport::CaptureLoggerOutput>>(LogLevel::INFO);
    auto core = std::make_shared<LoggingCore>(threads, "app", "1.0", nullptr, "host", "id");
    core->ConfigureOutputs({healthy, tls[0], given});
    const std::shared_ptr<LoggerOutputCoreShare> share = healthy->GetShare();
    share->now = &testsupport::HeldShareClock::Now;
    auto root = std::make_shared<LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    const std::string big(64 * 1024, 'z');
    const auto reports = [&] {
        std::vector<std::string> texts;
        for (const auto& entry : healthy->GetEntries()) {
            if (entry->IsReport()) {
                texts.push_back(entry->GetMessage());
            }
        }
        return texts;
    };
    // Everything logged is handed out, the cache's share too; moveClock: a
    // collector's wait runs out on the held clock meanwhile.
    const auto settle = [&](std::chrono::milliseconds moveClock) {
        for (int round = 0; round < 2; ++round) {  // a loss behind the cache may wake the core once more
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!(core->DispatchSleeps() && handed->passed == given->passed) &&
                   std::chrono::steady_clock::now() < guard) {
                testsupport::HeldShareClock::Advance(moveClock);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(core->DispatchSleeps() && handed->passed == given->passed);
        }
    };
    const auto period = [&] {
        testsupport::HeldShareClock::Advance(LoggingCore::REPORT_PERIOD);
        share->WakeReporter();
        settle(std::chrono::milliseconds(0));
    };
    for (int line = 0; line < 2000 && !(tls[0]->Stalled() && tls[1]->Stalled()); ++line) {
        logger.Info("%s", big.c_str());
        settle(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(tls[0]->Stalled() && tls[1]->Stalled());

    // Three periods with lines lost in each, then three with nothing logged.
    period();
    const size_t atStall = reports().size();
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 5; ++i) {
            logger.Info("lost %d", i);
        }
        settle(std::chrono::milliseconds(0));
        period();
    }
    const size_t whileLosing = reports().size() - atStall;
    EXPECT_GE(whileLosing, 3u);
    EXPECT_LE(whileLosing, 4u);  // three periods and a part of one more
    period();
    const size_t settled = reports().size();
    period();
    period();
    EXPECT_EQ(settled, reports().size()) << "a report while nothing was lost";

    ::testing::internal::CaptureStderr();
    core->Stop();
    const std::string line = ::testing::internal::GetCapturedStderr();
    uint64_t total = line.empty() ? 0 : std::stoull(line.substr(line.find(": ") + 2));
    for (const std::string& text : reports()) {
        total += std::stoull(text);
    }
    EXPECT_EQ(core->GetDroppedCount(), total);
    bool named[2] = {false, false};
    for (const std::string& text : reports()) {
        for (int i = 0; i < 2; ++i) {
            named[i] = named[i] || text.find(names[i]) != std::string::npos;
        }
    }
    EXPECT_TRUE(named[0] && named[1]);
    for (auto& server : servers) {
        server.Resume();
    }
}

}  // namespace
}  // namespace zub
