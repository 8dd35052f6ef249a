#pragma once

#include <cstdint>
#include <memory>

#include "ZubUtils/logging/LoggerOutputCoreShare.h"

namespace testsupport {

// Does what a core's report of the chain's unreported losses does when no
// output writes it: the counts are given back, and the chain's own notice
// tells its destination of them. For outputs tested without a core.
inline void ReportNowhere(const std::shared_ptr<zub::OutputLosses>& losses) {
    auto tally = std::make_shared<zub::ReportTally>();
    if (const uint64_t count = losses->TakeUnreported()) {
        tally->Add(losses, count, count);
    }
}

}  // namespace testsupport
