// Result of every start-up step of the overlay process. The values are
// reported in the log and on standard error, so they never change.
#pragma once

#include <cstdint>

enum class ErrorCode : int32_t {
    Success = 0,
    NoCommandLine = 1,
    FailedToOpenLog = 2,
    ChildProcessExit = 3,
    FailedToInitCEF = 4,
    FailedToCreateWindow = 5,  // reserved: no window is created on this platform
    GameNotFound = 6,          // reserved
    InvalidBootstrapperMode = 7,
    MissingParameter = 8,
    FailedToStartOverlay = 9,
    FailedToConnectToCommunicationService = 10,
    FailedToConnectToProxies = 11,
    FailedToInitializeConfiguration = 12,
    VerifiedProcessExit = 13,  // "verify" run: stops once the log is open; has no name
};

// The code's name; "Unkown" for any value without one (13 included).
const char* toString(ErrorCode code);

inline int toInt(ErrorCode code) {
    return static_cast<int>(code);
}
