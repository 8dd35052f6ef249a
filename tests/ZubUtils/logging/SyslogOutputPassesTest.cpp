// The stream syslog output on the core's dispatch thread, in front of
// collectors the test drives (a scripted socket) on the held clock: what
// each dispatch pass waits, how reconnects back off, and which lines are
// queued or refused.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/HeldShareClock.h"
#include "tests/support/ScriptedCollectorSocket.h"

namespace zub {
namespace {

using testsupport::HeldShareClock;
using testsupport::ScriptedCollectorSocket;
using Closes = ScriptedCollectorSocket::Closes;
using Script = ScriptedCollectorSocket::Script;
using TlsOutput = testsupport::ShareKeeping<SyslogLoggerOutput>;
using std::chrono::milliseconds;

// The messages of the whole frames ("LEN SP MSG") in a connection's bytes.
std::vector<std::string> Frames(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        const size_t space = bytes.find(' ', at);
        if (space == std::string::npos) {
            return lines;
        }
        const size_t length = std::strtoul(bytes.c_str() + at, nullptr, 10);
        if (bytes.size() - space - 1 < length) {
            return lines;
        }
        lines.push_back(bytes.substr(space + 1, length));
        at = space + 1 + length;
    }
}

// The lines of "line <n>" a connection brought whole, by number.
std::vector<int> LineNumbers(const std::string& bytes) {
    std::vector<int> numbers;
    for (const std::string& frame : Frames(bytes)) {
        const size_t at = frame.find("[Comp] line ");
        if (at != std::string::npos) {
            numbers.push_back(std::atoi(frame.c_str() + at + 12));
        }
    }
    return numbers;
}

// A core with a healthy output beside uncached stream outputs, each in
// front of a scripted collector; one line a dispatch pass.
class SyslogOutputPassesTest : public ::testing::Test {
protected:
    void Start(size_t collectors, const Script& script) {
        std::set<std::shared_ptr<ILoggerOutput>> outputs{m_healthy};
        for (size_t i = 0; i < collectors; ++i) {
            m_sockets.push_back(ScriptedCollectorSocket::Create(script));
            m_outputs.push_back(std::make_shared<TlsOutput>(LogLevel::INFO, m_sockets.back()));
            ASSERT_TRUE(m_outputs.back()->Initialize());
            outputs.insert(m_outputs.back());
        }
        m_core = std::make_shared<LoggingCore>(m_threads, "app", "1.0", nullptr, "host", "id");
        m_core->ConfigureOutputs(outputs);
        m_share = m_outputs.front()->GetShare();
        m_share->now = &HeldShareClock::Now;
        for (const auto& socket : m_sockets) {
            socket->WatchPasses(m_share);
        }
        m_logger = std::make_unique<ContextLogger>("Comp", std::make_shared<LoggerRoot>(m_core, "root"));
    }
    void TearDown() override {
        if (m_core) {
            m_core->Stop();
        }
    }

    // Logs "line <n> <padding>" lines, count of them in one dispatch pass,
    // and waits until the core has handed them out.
    void Line(size_t padding = 0, int count = 1) {
        {
            LoggingCore::DeferredWakeUps together;
            for (int i = 0; i < count; ++i) {
                m_logger->Info("line %d %s", m_lines++, std::string(padding, 'p').c_str());
            }
        }
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_core->DispatchSleeps() && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    uint64_t HealthyLines() {
        uint64_t lines = 0;
        for (const auto& entry : m_healthy->GetEntries()) {
            lines += entry->IsReport() ? 0 : 1;
        }
        return lines;
    }
    // No collector's output waited twice in a pass, or longer than the bound.
    void ExpectOneBoundAPass() {
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            std::map<uint64_t, int> perPass;
            for (const auto& wait : m_sockets[i]->Waits()) {
                EXPECT_LE(wait.length, SyslogLoggerOutput::PASS_WAIT) << "collector " << i;
                EXPECT_EQ(1, ++perPass[wait.pass]) << "collector " << i << ", pass " << wait.pass;
            }
        }
    }
    // The attempts after the start-up connect, on the held clock.
    std::vector<LoggerOutputCoreShare::Clock::time_point> Attempts(size_t i = 0) {
        std::vector<LoggerOutputCoreShare::Clock::time_point> attempts = m_sockets[i]->Attempts();
        attempts.erase(attempts.begin());
        return attempts;
    }

    threading::DefaultThreadFactory m_threads;
    std::shared_ptr<testsupport::CaptureLoggerOutput> m_healthy =
        std::make_shared<testsupport::CaptureLoggerOutput>(LogLevel::INFO);
    std::vector<std::shared_ptr<ScriptedCollectorSocket>> m_sockets;
    std::vector<std::shared_ptr<TlsOutput>> m_outputs;
    std::shared_ptr<LoggingCore> m_core;
    std::shared_ptr<LoggerOutputCoreShare> m_share;
    std::unique_ptr<ContextLogger> m_logger;
    int m_lines = 0;
};

// Collectors that take 100 bytes a turn (slow, never stalled), one and
// eight of them, four lines a dispatch pass: the healthy output has each
// line once its pass ends, each output waits at most one bound a pass, and
// every line a collector could not take whole is counted.
TEST_F(SyslogOutputPassesTest, SlowCollectorsHoldEachPassOneBoundAtMost) {
    for (const size_t collectors : {1u, 8u}) {
        SCOPED_TRACE(collectors);
        Start(collectors, Script{1, 100, Closes::Never});
        constexpr int LINES = 400;  // the buffer fills after about 300
        for (int i = 0; i < LINES; i += 4) {
            Line(4000, 4);
            ASSERT_EQ(static_cast<uint64_t>(i + 4), HealthyLines());
        }
        ExpectOneBoundAPass();
        for (const auto& output : m_outputs) {
            EXPECT_FALSE(output->Stalled());
            EXPECT_GT(output->GetCounts().lost, 0u);
        }
        m_core->Stop();
        std::vector<std::shared_ptr<OutputLosses>> losses;
        for (const auto& output : m_outputs) {
            losses.push_back(output->GetLosses());
        }
        m_core.reset();
        m_outputs.clear();  // what they still hold is counted lost
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            const std::vector<int> arrived = LineNumbers(m_sockets[i]->Received().front());
            EXPECT_EQ(static_cast<uint64_t>(LINES), arrived.size() + losses[i]->Lost()) << "collector " << i;
        }
        m_sockets.clear();
        m_healthy = std::make_shared<testsupport::CaptureLoggerOutput>(LogLevel::INFO);
        m_lines = 0;
    }
}

// A collector that takes the connection and never answers the handshake:
// no pass waits past the bound, the healthy output has every line, and each
// attempt starts once the one before has run out its bound and the back-off
// after it has passed, the back-off doubling.
TEST_F(SyslogOutputPassesTest, ANeverAnsweringHandshakeCostsOneBoundAPassAndBacksOff) {
    Start(1, Script{});
    m_sockets[0]->SetScript(Script{0, SIZE_MAX, Closes::Never});
    m_sockets[0]->Drop();
    constexpr auto STEP = milliseconds(50);
    const auto began = HeldShareClock::Now();
    while (HeldShareClock::Now() - began < std::chrono::seconds(40)) {
        Line();
        HeldShareClock::Advance(STEP);
    }
    EXPECT_EQ(static_cast<uint64_t>(m_lines), HealthyLines());
    ExpectOneBoundAPass();
    const auto attempts = Attempts();
    ASSERT_GE(attempts.size(), 4u);
    // An attempt lasts its bound (found within a line's step and a wait);
    // the back-off after it starts at 0.2 s (0.1 s went before the first).
    auto backOff = 2 * SyslogLoggerOutput::BACKOFF_FIRST;
    for (size_t k = 1; k < attempts.size(); ++k, backOff *= 2) {
        const auto gap = attempts[k] - attempts[k - 1];
        EXPECT_GE(gap, TcpSocket::CONNECT_TIMEOUT + backOff) << k;
        EXPECT_LE(gap, TcpSocket::CONNECT_TIMEOUT + backOff + 2 * (STEP + SyslogLoggerOutput::PASS_WAIT))
            << k;
    }
}

// After a drop, a collector whose handshake needs four steps: the lines of
// the back-off are refused and counted, those while the attempt runs are
// held and arrive once it is up, then every line after; no pass waits past
// the bound.
TEST_F(SyslogOutputPassesTest, AHandshakeOverSeveralPassesAfterADropCarriesTheLinesAfterIt) {
    Start(1, Script{});
    Line();
    m_sockets[0]->SetScript(Script{4, SIZE_MAX, Closes::Never});
    m_sockets[0]->Drop();
    Line();  // finds the connection lost: refused, the back-off begins
    Line();  // in the back-off: refused
    HeldShareClock::Advance(SyslogLoggerOutput::BACKOFF_FIRST);
    for (int i = 0; i < 10; ++i) {
        Line();
    }
    ExpectOneBoundAPass();
    EXPECT_EQ(1u, Attempts().size());
    const std::vector<std::string> received = m_sockets[0]->Received();
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ((std::vector<int>{0}), LineNumbers(received[0]));
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), LineNumbers(received[1]));
    EXPECT_EQ(2u, m_outputs[0]->GetLosses()->Lost());
    // The new stream starts with a notice of losses.
    EXPECT_NE(std::string::npos, Frames(received[1]).front().find("[SyslogLoggerOutput] "));
}

// Collectors that close right after each handshake, or after the first line
// of each connection: one attempt a back-off step, not one a line, the
// back-off doubling up to its cap; a drop after a connection carried lines
// for BACKOFF_RESET_AFTER backs off from the first wait again, one a moment
// before that from the cap.
TEST_F(SyslogOutputPassesTest, CollectorsThatCloseSoonGetOneAttemptABackOffStep) {
    for (const Closes closes : {Closes::AfterHandshake, Closes::AfterFirstLine}) {
        SCOPED_TRACE(static_cast<int>(closes));
        Start(1, Script{});
        m_sockets[0]->SetScript(Script{1, SIZE_MAX, closes});
        m_sockets[0]->Drop();
        const auto run = [&](std::chrono::seconds length, milliseconds step) {
            const auto began = HeldShareClock::Now();
            while (HeldShareClock::Now() - began < length) {
                Line();
                HeldShareClock::Advance(step);
            }
        };
        constexpr auto STEP = milliseconds(20);
        run(std::chrono::seconds(60), STEP);
        ExpectOneBoundAPass();
        std::vector<LoggerOutputCoreShare::Clock::time_point> attempts = Attempts();
        // 0.1 + 0.2 + ... + 25.6 s: nine waits fill 51.1 s of the 60.
        ASSERT_EQ(9u, attempts.size());
        constexpr auto LONG_STEP = milliseconds(200);
        run(std::chrono::seconds(120), LONG_STEP);
        attempts = Attempts();
        ASSERT_EQ(13u, attempts.size());  // four more, the cap apart
        auto backOff = 2 * SyslogLoggerOutput::BACKOFF_FIRST;
        for (size_t k = 1; k < attempts.size();
             ++k, backOff = std::min(2 * backOff, SyslogLoggerOutput::BACKOFF_CAP)) {
            const auto gap = attempts[k] - attempts[k - 1];
            EXPECT_GE(gap, backOff) << k;
            EXPECT_LE(gap, backOff + 3 * (k < 9 ? STEP : LONG_STEP)) << k;
        }

        m_sockets[0]->SetScript(Script{});
        HeldShareClock::Advance(SyslogLoggerOutput::BACKOFF_CAP);
        Line();  // connects
        for (const auto open : {SyslogLoggerOutput::BACKOFF_RESET_AFTER - milliseconds(500),
                                SyslogLoggerOutput::BACKOFF_RESET_AFTER}) {
            SCOPED_TRACE(open.count());
            const size_t before = Attempts().size() - 1;
            HeldShareClock::Advance(Attempts().back() + open - HeldShareClock::Now());
            Line();  // finds it open
            m_sockets[0]->Drop();
            Line();  // finds it lost
            const auto dropped = HeldShareClock::Now();
            while (Attempts().size() == before + 1 &&
                   HeldShareClock::Now() - dropped < std::chrono::seconds(31)) {
                Line();
                HeldShareClock::Advance(STEP);
            }
            ASSERT_EQ(before + 2, Attempts().size());
            const auto wait = Attempts().back() - dropped;
            if (open < SyslogLoggerOutput::BACKOFF_RESET_AFTER) {
                EXPECT_GE(wait, SyslogLoggerOutput::BACKOFF_CAP);
            } else {
                EXPECT_LE(wait, SyslogLoggerOutput::BACKOFF_FIRST + 2 * STEP);
            }
        }
        m_core->Stop();
        m_core.reset();
        m_outputs.clear();
        m_sockets.clear();
        m_healthy = std::make_shared<testsupport::CaptureLoggerOutput>(LogLevel::INFO);
    }
}

// A collector stalled behind a full buffer that takes bytes again while
// older bytes still wait: the line of that pass is queued, not refused; a
// line of a pass in which it took nothing is refused.
TEST(SyslogOutputCatchUpTest, ALineOfAPassInWhichTheCollectorTookBytesIsQueued) {
    auto share = std::make_shared<LoggerOutputCoreShare>();
    share->now = &HeldShareClock::Now;
    share->dispatchThread = std::this_thread::get_id();
    auto losses = std::make_shared<OutputLosses>("syslog_tls");
    const auto socket = ScriptedCollectorSocket::Create(Script{1, 0, Closes::Never});
    socket->WatchPasses(share);
    SyslogLoggerOutput output(LogLevel::INFO, socket);
    output.ShareWith(share, losses);
    ASSERT_TRUE(output.Initialize());
    const LoggingCoreDefinition definition("app", "1.0", "host", "id");
    const auto line = [&](size_t size) {
        ++share->passes;
        output.Log(std::make_shared<const LogEntry>(LogLevel::INFO, Time(1), "root", "Comp",
                                                    std::string(size, 'c'), false),
                   definition);
    };
    while (!output.Stalled() && share->passes < 100000) {
        line(64 * 1024);
        HeldShareClock::Advance(milliseconds(10));
    }
    ASSERT_TRUE(output.Stalled());
    const uint64_t lost = losses->Lost();
    line(100);
    EXPECT_EQ(lost + 1, losses->Lost());  // took nothing: refused

    socket->SetScript(Script{1, 1000, Closes::Never});
    line(100);
    EXPECT_EQ(lost + 1, losses->Lost());
    EXPECT_FALSE(output.Stalled());
    const size_t taken = socket->Received().front().size();
    socket->SetScript(Script{1, 1u << 30, Closes::Never});
    line(10);
    // The catching-up line reached the collector too.
    const std::vector<std::string> frames = Frames(socket->Received().front());
    EXPECT_GT(socket->Received().front().size(), taken);
    EXPECT_EQ(std::string(100, 'c'),
              frames[frames.size() - 2].substr(frames[frames.size() - 2].size() - 100));
    EXPECT_EQ(lost + 1, losses->Lost());
}

}  // namespace
}  // namespace zub
