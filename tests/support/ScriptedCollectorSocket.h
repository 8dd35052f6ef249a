#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/ILoggerOutput.h"
#include "ZubUtils/net/TcpSocket.h"
#include "tests/support/HeldShareClock.h"

namespace testsupport {

// A stream socket with no network behind it: a collector the test drives
// by a script, on the held clock (HeldShareClock). A connect attempt takes
// stepsToConnect steps (ConnectStep calls; 0: it never connects and ends at
// the attempt's bound, CONNECT_TIMEOUT); a turn (ProcessData) gives the
// collector bytesPerTurn bytes; it may close its end after the handshake or
// after the first bytes it takes, or fail a write (FailWrite). Every wait is
// recorded with the dispatch pass it came in (of the share given to
// WatchPasses) and moves the held clock on by its length, as if it had run
// out.
class ScriptedCollectorSocket : public zub::TcpSocket {
public:
    enum class Closes { Never, AfterHandshake, AfterFirstLine };
    struct Script {
        unsigned stepsToConnect = 1;
        size_t bytesPerTurn = SIZE_MAX;
        Closes closes = Closes::Never;
    };
    struct Wait {
        uint64_t pass;
        std::chrono::milliseconds length;
    };

    static std::shared_ptr<ScriptedCollectorSocket> Create(const Script& script) {
        std::shared_ptr<ScriptedCollectorSocket> socket(new ScriptedCollectorSocket(script));
        socket->Initialize(socket);
        return socket;
    }

    void WatchPasses(const std::shared_ptr<zub::LoggerOutputCoreShare>& share) { m_share = share; }
    void SetScript(const Script& script) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = script;
    }
    // The collector's end goes (as a reset): the next turn finds it.
    void Drop() { m_dropped = true; }
    // The next write fails, as a reset found by a send does: the transport
    // forgets what it had queued, and its next turn closes.
    void FailWrite() { m_failWrite = true; }

    std::vector<Wait> Waits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }
    // When each attempt began, on the held clock.
    std::vector<Clock::time_point> Attempts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_attempts;
    }
    // The bytes the collector took, every connection's in a row of its own.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    Progress ConnectStep(Clock::time_point now) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connected) {
            return Progress::Connected;
        }
        if (!m_attempting) {
            m_attempting = true;
            m_steps = 0;
            m_attemptBegan = now;
            m_attempts.push_back(now);
        }
        ++m_steps;
        if (m_script.stepsToConnect != 0 && m_steps >= m_script.stepsToConnect) {
            m_attempting = false;
            m_connected = true;
            m_dropped = m_script.closes == Closes::AfterHandshake;
            m_received.emplace_back();
            return Progress::Connected;
        }
        if (now - m_attemptBegan >= m_connectTimeout) {
            m_attempting = false;
            return Progress::Failed;
        }
        return Progress::Pending;
    }

    void WaitReady(std::chrono::milliseconds most) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waits.push_back({m_share ? m_share->passes.load() : 0, most});
        }
        HeldShareClock::Advance(most);
    }

    bool IsConnected() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connected;
    }
    bool Attempting() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_attempting;
    }

    void ProcessData() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_turnLeft = m_script.bytesPerTurn;
        }
        TcpSocket::ProcessData();
    }

protected:
    size_t ReceiveInternal(char*, size_t) override {
        if (!IsConnected() || !m_dropped) {
            return 0;
        }
        CloseImpl(true);
        return 0;
    }

    size_t SendInternal(const char* data, size_t length) override {
        if (IsConnected() && m_failWrite.exchange(false)) {
            CloseImpl(true);
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected) {
            return 0;
        }
        const size_t taken = std::min(length, m_turnLeft);
        m_turnLeft -= taken;
        m_received.back().append(data, taken);
        if (taken > 0 && m_script.closes == Closes::AfterFirstLine) {
            m_dropped = true;
        }
        return taken;
    }

    bool CloseInternal(bool) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool open = m_connected || m_attempting;
        m_connected = false;
        m_attempting = false;
        m_dropped = false;
        return open;
    }

private:
    explicit ScriptedCollectorSocket(const Script& script)
        : TcpSocket("ScriptedCollectorSocket", std::make_shared<zub::FakeLoggerRoot>(),
                    zub::SocketAddress("collector.test", 6514), std::make_shared<boost::asio::io_context>(),
                    nullptr),
          m_script(script) {}

    mutable std::mutex m_mutex;
    Script m_script;
    std::shared_ptr<zub::LoggerOutputCoreShare> m_share;
    bool m_connected = false;
    bool m_attempting = false;
    std::atomic<bool> m_dropped{false};
    std::atomic<bool> m_failWrite{false};
    unsigned m_steps = 0;
    Clock::time_point m_attemptBegan;
    size_t m_turnLeft = 0;
    std::vector<Wait> m_waits;
    std::vector<Clock::time_point> m_attempts;
    std::vector<std::string> m_received;
};

}  // namespace testsupport
