#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ZubUtils/threading/Mutex.h"

namespace zub {

class ILoggerOutput;

// What a logging core shares with its outputs and the outputs inside them:
// the count of the entries they lose, the core's stop (its deadline, read on
// a clock a test may hold, and a wake-up for each output that waits on it),
// and the core's path for a drop notice an output's own chain cannot
// deliver. Every member may be used from any thread.
class LoggerOutputCoreShare {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();

    // Entries the outputs lost (an entry lost at two outputs counts twice).
    std::atomic<uint64_t> dropped{0};
    // Steady clock ticks; 0 until the stop begins.
    std::atomic<Clock::rep> stopDeadline{0};
    // The clock of the deadline; the steady clock unless a test holds one.
    std::atomic<NowFunction> now{&Clock::now};

    Clock::time_point Now() const { return now.load()(); }
    bool StopBegun() const { return stopDeadline.load() != 0; }
    // The stop has begun and its deadline has passed.
    bool StopDue() const;

    // Sets the deadline, then runs every stop listener's wake-up, so each
    // learns of the stop before any of them is joined. Once; later calls
    // change nothing.
    void BeginStop(Clock::time_point deadline);
    // The wake-up runs at the stop's beginning, or at once when it has
    // begun; it must not call back into the share. Replaces a listener of
    // the same key.
    void AddStopListener(const void* key, std::function<void()> wake);
    void RemoveStopListener(const void* key);

    // A notice of count entries lost by origin, for the core to hand to its
    // outputs except the one origin is part of. The core takes them with
    // TakeNotices, and is woken through the hook it set.
    struct Notice {
        const ILoggerOutput* origin;
        const char* className;  // a literal: the entry's class name
        uint64_t count;
    };
    // False once the core shows no more notices: the caller shows the
    // count itself.
    bool PostNotice(const ILoggerOutput* origin, const char* className, uint64_t count);
    std::vector<Notice> TakeNotices();
    // Refuses later notices; the count of those posted and not taken.
    uint64_t CloseNotices();
    void SetNoticeHook(std::function<void()> hook);

private:
    Mutex m_mutex;
    std::map<const void*, std::function<void()>> m_listeners GUARDED_BY(m_mutex);
    std::vector<Notice> m_notices GUARDED_BY(m_mutex);
    std::function<void()> m_noticeHook GUARDED_BY(m_mutex);
    bool m_noticesClosed GUARDED_BY(m_mutex) = false;
};

}  // namespace zub
