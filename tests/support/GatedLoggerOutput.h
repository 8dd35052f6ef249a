#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ZubUtils/logging/LogEntry.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/HeldShareClock.h"

namespace testsupport {

// A slow output, not a stalled one: it answers Stalled() false and, while
// its gate is closed, blocks in Log until the test opens it (with
// reportsOnly, only for reports); then it keeps the entry. Waits give up after a guard time-out (30 s), which
// only keeps a broken test from hanging.
class GatedLoggerOutput : public ShareKeeping<CaptureLoggerOutput> {
public:
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        if (!reportsOnly || entry->IsReport()) {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            ++m_holding;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
            --m_holding;
        }
        CaptureLoggerOutput::Log(entry, definition);
    }

    // Waits until a Log is held at the closed gate.
    bool WaitHolding() {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_holding > 0; });
    }
    void Open() { Set(true); }
    void Close() { Set(false); }

    std::atomic<bool> reportsOnly{false};

private:
    void Set(bool open) {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_open = open;
        m_changed.notify_all();
    }

    std::mutex m_gateMutex;
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_open = false;
};

}  // namespace testsupport
