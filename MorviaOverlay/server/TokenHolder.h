#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace boost {
namespace system {
class error_code;
}
}  // namespace boost

namespace zub {
class ILoggerRoot;
class Scheduler;
}  // namespace zub

namespace morvia {

class OverlayServer;

// Keeps the access token and asks the session for a new one: every refresh
// period, at once on Refresh, and once a delay has passed after
// ResetRefreshTimer. The timer runs on a loop on the holder's own thread;
// when a wait ends that thread only queues an instant task on the main
// loop's scheduler, which sends the request on the main thread. So the
// session is only ever used on the main thread.
//
// Every operation is called on the main thread. The session is held weakly
// (it owns the listener that owns the holder): a session that is gone counts
// as none. Requires: the scheduler outlives the holder.
class TokenHolder {
public:
    static constexpr std::chrono::seconds kRefreshPeriod{2700};

    // Arms the first wait for now + refreshPeriod; nothing runs until
    // StartRefreshTimer. Requires: scheduler not null, refreshPeriod > 0.
    TokenHolder(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, zub::Scheduler* scheduler,
                std::chrono::milliseconds refreshPeriod = kRefreshPeriod);
    // Stops the loop and joins its thread, also with a wait pending; a
    // request task still queued on the scheduler then does nothing.
    ~TokenHolder();
    TokenHolder(const TokenHolder&) = delete;
    TokenHolder& operator=(const TokenHolder&) = delete;

    void SetServer(std::shared_ptr<OverlayServer> server);
    // Starts the holder's thread; later calls do nothing.
    void StartRefreshTimer();

    // An empty token is stored too, with an error line, and clears IsSet.
    void Set(const std::string& token);
    const std::string& Get() const;
    bool IsSet() const;

    // Sends the request now and starts a new full period. Without a session
    // it logs an error and leaves the timer as it is.
    void Refresh();
    // The next request goes out after the delay (at once for 0 or less),
    // then full periods follow. Sends nothing itself.
    void ResetRefreshTimer(int64_t seconds);

private:
    class Shared;
    class RequestTask;
    struct Loop;

    // Posts a new expiry to the holder's loop.
    void PostRearm(std::chrono::steady_clock::time_point expiry);
    // On the holder's thread: replaces the pending wait.
    void Rearm(std::chrono::steady_clock::time_point expiry);
    void onRefreshTimer(const boost::system::error_code& error);

    const std::shared_ptr<Shared> m_shared;
    zub::Scheduler* const m_scheduler;
    const std::chrono::milliseconds m_refreshPeriod;
    std::string m_token;
    bool m_isSet = false;
    const std::unique_ptr<Loop> m_loop;
};

}  // namespace morvia
