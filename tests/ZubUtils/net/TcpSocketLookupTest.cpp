// The connect's name lookup through the resolver seam: a lookup the test
// holds, the stop that ends the wait for it, and what becomes of it after.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/net/TcpSocket.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TlsTestPeer.h"

namespace {

using testsupport::RecordingLoggerRoot;
using zub::LogLevel;
using zub::SocketAddress;
using zub::TcpSocket;

// Only keeps a broken test from hanging.
constexpr std::chrono::seconds GUARD_TIME{60};

// A resolver the test holds: every lookup waits until released, then names
// 127.0.0.1 (or fails, for hosts starting with "fail-"). Counts the lookups
// started, those that answered and the results released.
struct HeldResolver {
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool held;
    static int calls;
    static int ended;
    static int answered;
    static int releases;

    static void Reset(bool hold) {
        std::lock_guard<std::mutex> lock(mutex);
        held = hold;
        calls = ended = answered = releases = 0;
    }
    static void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(mutex);
        held = hold;
        changed.notify_all();
    }
    static int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    static int Releases() {
        std::lock_guard<std::mutex> lock(mutex);
        return releases;
    }
    // Waits until count lookups have started (each on a thread of its own).
    static bool Started(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, GUARD_TIME, [count] { return calls >= count; });
    }
    // Waits until every lookup has ended and every result it handed out
    // has been released.
    static bool AllReleased() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, GUARD_TIME, [] { return ended == calls && releases == answered; });
    }

    static int Resolve(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            changed.notify_all();
            changed.wait_for(lock, GUARD_TIME, [] { return !held; });
        }
        const int status = std::string(host).compare(0, 5, "fail-") == 0
                               ? EAI_NONAME
                               : ::getaddrinfo("127.0.0.1", service, hints, result);
        std::lock_guard<std::mutex> lock(mutex);
        ++ended;
        answered += status == 0 ? 1 : 0;
        changed.notify_all();
        return status;
    }
    // Notified under the lock: once a waiter sees the count, this thread
    // no longer touches the condition, which goes at the process's exit.
    static void Release(addrinfo* result) {
        ::freeaddrinfo(result);
        std::lock_guard<std::mutex> lock(mutex);
        ++releases;
        changed.notify_all();
    }
};
std::mutex HeldResolver::mutex;
std::condition_variable HeldResolver::changed;
bool HeldResolver::held = false;
int HeldResolver::calls = 0;
int HeldResolver::ended = 0;
int HeldResolver::answered = 0;
int HeldResolver::releases = 0;

// The stop request: counts the asks; yes from g_stopFromAsk on, and at
// g_unholdAtAsk the held lookup is let go instead.
std::atomic<int> g_asks{0};
std::atomic<int> g_stopFromAsk{-1};
std::atomic<int> g_unholdAtAsk{-1};
bool CountingStop() {
    const int ask = ++g_asks;
    if (ask == g_unholdAtAsk.load()) {
        HeldResolver::Hold(false);
    }
    return g_stopFromAsk.load() >= 0 && ask >= g_stopFromAsk.load();
}

class NameLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asks = 0;
        g_stopFromAsk = -1;
        g_unholdAtAsk = -1;
        HeldResolver::Reset(true);
        TcpSocket::SetStopCheck(&CountingStop);
        TcpSocket::SetResolver(&HeldResolver::Resolve, &HeldResolver::Release);
    }
    void TearDown() override {
        HeldResolver::Hold(false);
        EXPECT_TRUE(HeldResolver::AllReleased());
        TcpSocket::SetStopCheck(nullptr);
        TcpSocket::SetResolver(nullptr, nullptr);
    }

    std::shared_ptr<TcpSocket> MakeSocket(const std::string& host, uint16_t port) {
        return TcpSocket::Create(m_root, SocketAddress(host, port), m_context, nullptr);
    }
    std::vector<std::string> Warnings() const { return m_root->GetTexts(LogLevel::WARNING); }

    std::shared_ptr<RecordingLoggerRoot> m_root = std::make_shared<RecordingLoggerRoot>();
    std::shared_ptr<boost::asio::io_context> m_context = std::make_shared<boost::asio::io_context>();
};

uint16_t PeerPort(TcpSocket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (getpeername(socket.GetSocket()->native_handle(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The lookup never ends while held: the stop, asked after one slice of the
// wait, ends it with the lookup still running. Released once the socket
// and its context are gone, the lookup only gives its result back.
TEST_F(NameLookupTest, AStopEndsTheWaitAndTheLateResultIsOnlyReleased) {
    testsupport::SilentListener listener;
    // Ask 1: before the connect; ask 2: before the wait's first slice.
    g_stopFromAsk = 3;
    auto socket = MakeSocket("collector.test", listener.GetPort());
    EXPECT_FALSE(socket->Connect());
    EXPECT_EQ(3, g_asks.load());
    ASSERT_TRUE(HeldResolver::Started(1));
    EXPECT_EQ(0, HeldResolver::Releases());
    EXPECT_FALSE(socket->GetSocket()->is_open());
    const std::vector<std::string> stopped = {"Name lookup stopped, a stop was requested: address=collector.test:" +
                                              std::to_string(listener.GetPort())};
    EXPECT_EQ(stopped, Warnings());

    socket.reset();
    m_context.reset();
    HeldResolver::Hold(false);
    EXPECT_TRUE(HeldResolver::AllReleased());
    EXPECT_EQ(1, HeldResolver::Releases());
    EXPECT_EQ(stopped, Warnings());
    EXPECT_TRUE(m_root->GetTexts(LogLevel::TRACE).empty());
}

// Without a stop the wait goes on in slices until the lookup ends, however
// late, and connects to what it found.
TEST_F(NameLookupTest, TheWaitTakesALateResult) {
    testsupport::SilentListener listener;
    g_unholdAtAsk = 6;
    auto socket = MakeSocket("collector.test", listener.GetPort());
    ASSERT_TRUE(socket->Connect()) << ::testing::PrintToString(Warnings());
    EXPECT_LE(6, g_asks.load());
    EXPECT_EQ(listener.GetPort(), PeerPort(*socket));
    EXPECT_TRUE(Warnings().empty());
}

// Names under "invalid" never reach the resolver; other names do, and a
// lookup's failure is the resolve warning.
TEST_F(NameLookupTest, WhichNamesReachTheResolver) {
    HeldResolver::Hold(false);
    const uint16_t closedPort = testsupport::FindFreePort();
    struct Case {
        const char* host;
        bool asked;
        const char* warning;
    };
    for (const Case& c : {Case{"logs.invalid", false, "Failed to resolve DNS"},
                          Case{"INVALID.", false, "Failed to resolve DNS"},
                          Case{"a.b.Invalid..", false, "Failed to resolve DNS"},
                          Case{"invalid.example", true, "Failed to connect after resolving DNS"},
                          Case{"notinvalid", true, "Failed to connect after resolving DNS"},
                          Case{"fail-lookup.test", true, "Failed to resolve DNS"}}) {
        SCOPED_TRACE(c.host);
        HeldResolver::Reset(false);
        m_root->Clear();
        auto socket = MakeSocket(c.host, closedPort);
        EXPECT_FALSE(socket->Connect());
        EXPECT_EQ(c.asked ? 1 : 0, HeldResolver::Calls());
        const auto warnings = Warnings();
        ASSERT_EQ(1u, warnings.size());
        EXPECT_EQ(0u, warnings[0].find(std::string(c.warning) + ": address=" + c.host + ":" +
                                       std::to_string(closedPort)))
            << warnings[0];
        EXPECT_TRUE(HeldResolver::AllReleased());
    }
}

// Lookups left by stopped connects are bounded: with MAX_PENDING_LOOKUPS
// of them running the next connect is refused without a lookup; once they
// have ended, connects resolve again.
TEST_F(NameLookupTest, LookupsLeftRunningAreBounded) {
    testsupport::SilentListener listener;
    std::vector<std::shared_ptr<TcpSocket>> sockets;
    for (unsigned i = 0; i <= TcpSocket::MAX_PENDING_LOOKUPS; ++i) {
        g_asks = 0;
        g_stopFromAsk = 2;
        sockets.push_back(MakeSocket("collector.test", listener.GetPort()));
        EXPECT_FALSE(sockets.back()->Connect());
    }
    ASSERT_TRUE(HeldResolver::Started(static_cast<int>(TcpSocket::MAX_PENDING_LOOKUPS)));
    const auto warnings = Warnings();
    ASSERT_EQ(TcpSocket::MAX_PENDING_LOOKUPS + 1, warnings.size());
    EXPECT_EQ(TcpSocket::MAX_PENDING_LOOKUPS,
              static_cast<size_t>(std::count_if(warnings.begin(), warnings.end(), [](const std::string& text) {
                  return text.find("Name lookup stopped") == 0;
              })));
    EXPECT_EQ("Not resolving, " + std::to_string(TcpSocket::MAX_PENDING_LOOKUPS) +
                  " name lookups still pending: address=collector.test:" +
                  std::to_string(listener.GetPort()),
              warnings.back());

    HeldResolver::Hold(false);
    ASSERT_TRUE(HeldResolver::AllReleased());
    g_stopFromAsk = -1;
    EXPECT_TRUE(sockets.back()->Connect());
    EXPECT_EQ(static_cast<int>(TcpSocket::MAX_PENDING_LOOKUPS) + 1, HeldResolver::Calls());
}

}  // namespace
