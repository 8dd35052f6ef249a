/*
 * Maps each start-up result to fixed text for the log. The returned pointers are to string
 * literals, so they stay valid for the whole run and the caller must not free them.
 */
#include "MorviaOverlay/core/ErrorCode.h"

const char* toString(ErrorCode code) {
    switch (code) {
        case ErrorCode::Success:
            return "Success";
        case ErrorCode::NoCommandLine:
            return "NoCommandLine";
        case ErrorCode::FailedToOpenLog:
            return "FailedToOpenLog";
        case ErrorCode::ChildProcessExit:
            return "ChildProcessExit";
        case ErrorCode::FailedToInitCEF:
            return "FailedToInitCEF";
        case ErrorCode::FailedToCreateWindow:
            return "FailedToCreateWindow";
        case ErrorCode::GameNotFound:
            return "GameNotFound";
        case ErrorCode::InvalidBootstrapperMode:
            return "InvalidBootstrapperMode";
        case ErrorCode::MissingParameter:
            return "MissingParameter";
        case ErrorCode::FailedToStartOverlay:
            return "FailedToStartOverlay";
        case ErrorCode::FailedToConnectToCommunicationService:
            return "FailedToConnectToCommunicationService";
        case ErrorCode::FailedToConnectToProxies:
            return "FailedToConnectToProxies";
        case ErrorCode::FailedToInitializeConfiguration:
            return "FailedToInitializeConfiguration";
        // The enum has a fixed underlying type, so a cast such as static_cast<ErrorCode>(99) is a
        // legal value and ends here. This label also keeps compilers from warning about an
        // enumerator without a case, so a new code needs its case added by hand.
        default:
            return "Unkown";
    }
}
