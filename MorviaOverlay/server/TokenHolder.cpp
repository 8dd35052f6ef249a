/*
 * Stores an access token and runs the timer that periodically asks for a new one. The token sits
 * in plain members, while the timer, once armed by the constructor, is changed only by handlers of
 * a Boost.Asio loop that a separate thread runs. Callers cross to that thread by posting a new
 * expiry; an elapsed wait crosses back by queuing a task on the scheduler, which sends the
 * request. No reply is handled here: the new token comes in through Set.
 */
#include "MorviaOverlay/server/TokenHolder.h"

#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "MorviaOverlay/server/OverlayServer.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/processing/DeferredTaskBase.h"
#include "ZubUtils/processing/Scheduler.h"

namespace morvia {

namespace {

using Clock = std::chrono::steady_clock;
// ExpiryAfter multiplies by nanosecond constants and puts the product straight into
// Clock::duration, so a coarser tick would stretch every delay.
static_assert(std::is_same<Clock::duration, std::chrono::nanoseconds>::value,
              "expiry arithmetic in nanoseconds");

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMillisecond = 1000000;

const char kNoServer[] = "Unable to send access to request because the overlay server is null!";

// now + count units, at once for a count of 0 or less, clamped to the
// clock's largest time point.
Clock::time_point ExpiryAfter(Clock::time_point now, int64_t count, int64_t nanosPerUnit) {
    if (count <= 0) {
        return now;
    }
    const int64_t room = (Clock::time_point::max() - now).count();
    // Dividing the room instead of multiplying the count keeps the test itself from overflowing.
    // With now at 5 s, the room is 9223372031854775807 ns, or 9223372031 whole seconds, so a count
    // of 9223372032 seconds is clamped.
    if (count > room / nanosPerUnit) {
        return Clock::time_point::max();
    }
    return now + Clock::duration(count * nanosPerUnit);
}

}  // namespace

// What the main thread's request needs; the queued task holds it weakly.
class TokenHolder::Shared {
public:
    explicit Shared(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot)
        : logger("TokenHolder", loggerRoot) {}

    // Main thread only. Null when no session was set or it is gone.
    std::shared_ptr<OverlayServer> GetServer() const {
        std::shared_ptr<OverlayServer> server = m_server.lock();
        if (!server) {
            logger.Error(kNoServer);
        }
        return server;
    }

    void SetServer(const std::shared_ptr<OverlayServer>& server) { m_server = server; }

    zub::ContextLogger logger;

private:
    std::weak_ptr<OverlayServer> m_server;
};

// The elapsed period's request, run by the scheduler on the main thread.
class TokenHolder::RequestTask : public zub::DeferredTaskBase {
public:
    explicit RequestTask(std::weak_ptr<Shared> holder) : m_holder(std::move(holder)) {}

    void Run() override {
        // The lock is kept for the whole of Run, so the logger and the server pointer inside stay
        // valid until the request is sent.
        const std::shared_ptr<Shared> holder = m_holder.lock();
        if (!holder) {
            return;
        }
        if (const std::shared_ptr<OverlayServer> server = holder->GetServer()) {
            server->SendAccessTokenRequest();
        }
    }

private:
    std::weak_ptr<Shared> m_holder;
};

// Member order matters: the timer and the work guard are built from io, so io comes first and is
// destroyed last.
struct TokenHolder::Loop {
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    // Keeps run() going while no wait is pending.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

TokenHolder::TokenHolder(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, zub::Scheduler* scheduler,
                         std::chrono::milliseconds refreshPeriod)
    : m_shared(std::make_shared<Shared>(loggerRoot)),
      m_scheduler(scheduler),
      m_refreshPeriod(refreshPeriod),
      m_loop(std::make_unique<Loop>()) {
    // The thread does not exist yet, so the timer may be touched here.
    Rearm(ExpiryAfter(Clock::now(), m_refreshPeriod.count(), kNanosPerMillisecond));
}

TokenHolder::~TokenHolder() {
    m_loop->work.reset();
    // Releasing the work guard alone would leave run() waiting for the pending timer; stop() makes
    // it return without that.
    m_loop->io.stop();
    if (m_loop->thread.joinable()) {
        // The loop's handlers capture this, so the thread must have ended before any member is
        // destroyed.
        m_loop->thread.join();
    }
}

void TokenHolder::SetServer(std::shared_ptr<OverlayServer> server) {
    m_shared->SetServer(server);
}

void TokenHolder::StartRefreshTimer() {
    // A joinable thread doubles as the "already started" flag.
    if (m_loop->thread.joinable()) {
        return;
    }
    Loop* loop = m_loop.get();
    loop->thread = std::thread([loop] { loop->io.run(); });
}

void TokenHolder::Set(const std::string& token) {
    m_token = token;
    m_isSet = !token.empty();
    if (m_isSet) {
        m_shared->logger.Info("New access token successfully set");
    } else {
        m_shared->logger.Error("Failed to set new access token");
    }
}

// The reference is to the member itself, so a later Set changes what the caller sees through it.
const std::string& TokenHolder::Get() const {
    return m_token;
}

bool TokenHolder::IsSet() const {
    return m_isSet;
}

void TokenHolder::Refresh() {
    const std::shared_ptr<OverlayServer> server = m_shared->GetServer();
    if (!server) {
        return;
    }
    server->SendAccessTokenRequest();
    // The expiry is worked out here, so the period counts from the request and not from when the
    // loop gets to the posted handler.
    PostRearm(ExpiryAfter(Clock::now(), m_refreshPeriod.count(), kNanosPerMillisecond));
}

void TokenHolder::ResetRefreshTimer(int64_t seconds) {
    m_shared->logger.Info("Resetting access token refresh timer with delay: %llds",
                          static_cast<long long>(seconds));
    PostRearm(ExpiryAfter(Clock::now(), seconds, kNanosPerSecond));
}

void TokenHolder::PostRearm(Clock::time_point expiry) {
    // An Asio timer may not be used from two threads at once, hence the post. Before the thread
    // starts, the handler simply stays queued in io.
    boost::asio::post(m_loop->io, [this, expiry] { Rearm(expiry); });
}

void TokenHolder::Rearm(Clock::time_point expiry) {
    // A new expiry cancels the pending wait; its handler sees the error.
    m_loop->timer.expires_at(expiry);
    // Must follow expires_at, which would otherwise cancel this new wait as well.
    m_loop->timer.async_wait([this](const boost::system::error_code& error) { onRefreshTimer(error); });
}

void TokenHolder::onRefreshTimer(const boost::system::error_code& error) {
    // A cancelled wait ends here; going on would send a request and replace the expiry that was
    // just set.
    if (error) {
        return;
    }
    m_shared->logger.Info("Access token refresh timer interval elapsed: refreshing access token.");
    m_scheduler->Schedule(std::make_shared<RequestTask>(m_shared));
    // The next period is armed whether or not the queued request finds a session, so one missed
    // request does not end the cycle.
    Rearm(ExpiryAfter(Clock::now(), m_refreshPeriod.count(), kNanosPerMillisecond));
}

}  // namespace morvia
