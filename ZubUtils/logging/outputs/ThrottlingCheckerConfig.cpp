/*
 * Reads the throttling settings into locals, checks them against each other and the bucket count,
 * and stores them once all have passed.
 */
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"

#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/json/JsonRootContext.h"
#include "ZubUtils/logging/outputs/ThrottlingChecker.h"

namespace zub {

bool ThrottlingCheckerConfig::ReadFromJson(const JsonObject& object) {
    TimeInterval window;
    uint32_t startLevel = 0;
    uint32_t stopLevel = 0;
    if (!object.Get("checking_window", window, true) ||
        !object.Get("start_blocking_level", startLevel, true) ||
        !object.Get("stop_blocking_level", stopLevel, true)) {
        return false;
    }
    // Equal levels are refused too: with both at 100, totals of 101 and 100 would switch
    // throttling on and off.
    if (startLevel <= stopLevel) {
        object.GetRootContext()->SetErrorMessage(
            "\"start_blocking_level\" must be greater than \"stop_blocking_level\"");
        return false;
    }
    // A shorter window would leave each of the 256 buckets less than a microsecond.
    if (window.GetMicroseconds() < ThrottlingChecker::BUCKET_COUNT) {
        object.GetRootContext()->SetErrorMessage("\"checking_window\" must be at least 256 us");
        return false;
    }
    bool dryRun = false;
    if (!object.Get("dry_run", dryRun, false)) {
        return false;
    }
    // Assigned last, so a failed read keeps the earlier settings whole.
    m_checkingWindow = window;
    m_startBlockingLevel = startLevel;
    m_stopBlockingLevel = stopLevel;
    m_dryRun = dryRun;
    return true;
}

}  // namespace zub
