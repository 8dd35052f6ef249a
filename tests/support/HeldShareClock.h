#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "ZubUtils/logging/ILoggerOutput.h"

namespace testsupport {

// A clock for a logging core's share (LoggerOutputCoreShare::now) that the
// test holds, and moves by hand; process-wide.
class HeldShareClock {
public:
    using Clock = zub::LoggerOutputCoreShare::Clock;

    static Clock::time_point Now() { return Clock::time_point(Clock::duration(Ticks())); }
    static void Advance(Clock::duration by) { Ticks() += by.count(); }

private:
    static std::atomic<Clock::rep>& Ticks() {
        static std::atomic<Clock::rep> ticks{1000};
        return ticks;
    }
};

// An output that keeps the share the core gives it, so a test reaches the
// core's share (to hold its clock, or to see the stop begin) and its
// chain's loss counter.
template <class Output>
class ShareKeeping : public Output {
public:
    using Output::Output;

    void ShareWith(const std::shared_ptr<zub::LoggerOutputCoreShare>& share,
                   const std::shared_ptr<zub::OutputLosses>& losses) override {
        Output::ShareWith(share, losses);
        std::lock_guard<std::mutex> lock(m_shareMutex);
        m_share = share;
        m_losses = losses;
    }
    std::shared_ptr<zub::LoggerOutputCoreShare> GetShare() {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        return m_share;
    }
    // The counter of the chain the output is part of.
    std::shared_ptr<zub::OutputLosses> GetLosses() {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        return m_losses;
    }

private:
    std::mutex m_shareMutex;
    std::shared_ptr<zub::LoggerOutputCoreShare> m_share;
    std::shared_ptr<zub::OutputLosses> m_losses;
};

}  // namespace testsupport
