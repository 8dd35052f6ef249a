// The overlay process's switches, read once at start-up from the framework's
// command line. Every process reads them; the game identifiers and the game's
// process id are required in the main process only.
#pragma once

#include <cstdint>
#include <string>

#include "MorviaOverlay/commandline/SwitchNames.h"
#include "MorviaOverlay/core/ErrorCode.h"
#include "ZubUtils/url/Url.h"
#include "platform/browser/browser_framework_fwd.h"

class CommandLineSettings {
public:
    // Default web sites (site roots) and the cookie domains that go with them.
    static const char* const kProductionWebsite;
    static const char* const kTestWebsite;
    static const char* const kProductionCookieDomain;
    static const char* const kTestCookieDomain;
    // The overlay's identity towards the application framework: 17 decimal
    // digits and 64 lower-case hex digits. The secret is never logged.
    static const char* const kClientId;
    static const char* const kClientSecret;
    static const char* const kUserAgent;  // "ZUBMorviaOverlay/1.0"

    CommandLineSettings();
    ~CommandLineSettings();

    // Reads every switch. Returns MissingParameter (main process with neither
    // "product-id" nor "game-id"), InvalidBootstrapperMode (main process
    // without a positive 32-bit "attached-pid"), else Success. With "verify"
    // only the log folder, the log path and the verify flag are read.
    ErrorCode InitFromCommandLine(const CefRefPtr<CefCommandLine>& commandLine);

    bool testEnvironment = false;           // "test-environment"
    bool advancedFeatures = false;          // "advanced-features": Shift+Tab, F12
    bool analyzeWindows = false;            // "analyze-windows", kept only
    bool noServer = false;                  // "no-server": no desktop-client link
    bool multiThreadedMessageLoop = false;  // "multi-threaded-message-loop"
    bool mainProcess = false;               // "type" absent
    bool startOverlay = false;              // "startoverlay": launch the helper
    bool debugOverlay = false;              // "debugoverlay", kept only
    bool verboseLogging = false;            // "verbose-logging", kept only
    bool hookInjection = false;             // "swhx_injection", kept only
    std::wstring overlayPath;               // "overlay-path", default "./injected/", kept only
    std::wstring screenshotPath;            // "screenshot-path", sent to the game
    int32_t attachedPid = 0;                // "attached-pid": the game's process id
    std::wstring logDir;                    // "log-dir"
    std::wstring logPath;                   // derived from logDir; expanded when opened
    std::string gameId;                     // "game-id"
    std::string productId;                  // "product-id"
    std::string accessToken;                // "access-token": never logged
    std::string clientLanguageCode;         // "client-language-code", default "en-US"
    std::wstring cachePath;                 // "cache-path"; empty: the framework's default
    std::string userAgent;                  // always kUserAgent
    zub::Url mainWebsite;                   // "main-website" or the default, plus one id parameter
    bool verify = false;                    // "verify"
};
