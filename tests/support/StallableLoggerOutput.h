#pragma once

#include <atomic>
#include <memory>

#include "ZubUtils/logging/LogEntry.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/HeldShareClock.h"

namespace testsupport {

// An output a test can stall: while stalled it refuses what it is given and
// counts it in its chain's counter, reports aside, as a stalled collector's
// output does; otherwise it keeps every entry. With stallOnReport set, the
// next report it is given stalls it just before it would be written. It
// must have been handed to a core before it is given entries.
class StallableLoggerOutput : public ShareKeeping<CaptureLoggerOutput> {
public:
    bool Stalled() const override { return stalled; }
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        if (entry->IsReport() && stallOnReport.exchange(false)) {
            stalled = true;
        }
        if (stalled) {
            if (!entry->IsReport()) {
                GetShare()->Lose(*GetLosses(), 1);
            }
            return;
        }
        CaptureLoggerOutput::Log(entry, definition);
    }

    std::atomic<bool> stalled{false};
    std::atomic<bool> stallOnReport{false};
};

}  // namespace testsupport
