// Entry point of the overlay process, and of the browser framework's child
// processes, which start this same executable with the "type" switch.
#include <cstdio>

#include "MorviaOverlay/application/OverlayApplication.h"
#include "MorviaOverlay/core/zubclient_osx.h"
#include "common/log/dlog.h"
#include "common/platform/platform_osx.h"
#include "platform/browser/browser_framework.h"

int main(int argc, char* argv[]) {
    // Unloaded when main returns, on every path.
    CefScopedLibraryLoader libraryLoader;
    if (!libraryLoader.LoadInMain())
        return 1;

    ZUBClientOSX* client = new ZUBClientOSX();
    ZUBClientHelpers::zubClient.reset(client);

    ZUBClientInitParamsOSX params;
    params.argc = argc;
    params.argv = argv;
    const ErrorCode code = client->Init(params);

    switch (code) {
        case ErrorCode::Success: {
            // A stop signal ends the loop, and teardown runs; one that came
            // during start-up ended start-up, and the loop does not start.
            int result = 0;
            if (const int signal = OSX_StopSignal()) {
                client->Shutdown(OSX_StopSignalName(signal).c_str());
                morvia::overlay::OverlayApplication::Clean();
            } else {
                Log::Info("Init successful");
                result = client->MainLoop();
            }
            ZUBClientHelpers::zubClient.reset();
            if (OSX_StopSignal() != 0)
                OSX_StopEmbeddedProcesses();
            if (result != 0) {
                Log::Error("Error while running the main message loop: %d", result);
                return 1;
            }
            return 0;
        }
        case ErrorCode::ChildProcessExit:
            ZUBClientHelpers::zubClient.reset();
            Log::Info("Exiting child process");
            return 0;
        case ErrorCode::VerifiedProcessExit:
            ZUBClientHelpers::zubClient.reset();
            Log::Info("Exiting verified process.");
            return 0;
        case ErrorCode::NoCommandLine:
        case ErrorCode::FailedToOpenLog:
        case ErrorCode::InvalidBootstrapperMode:
        case ErrorCode::MissingParameter:
            // The log is not open yet.
            ZUBClientHelpers::zubClient.reset();
            std::fprintf(stderr, "Failed to initialize ZUBClient with error: %d\n", toInt(code));
            return 1;
        default:
            ZUBClientHelpers::zubClient.reset();
            // A start-up that failed after the application object was made
            // (codes 10 and 11) stops its logging thread and delivers the
            // queued entries before the process ends.
            morvia::overlay::OverlayApplication::Clean();
            Log::Error("Failed to initialize ZUBClient with error: %d", toInt(code));
            return 1;
    }
}
