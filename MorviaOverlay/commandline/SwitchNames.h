// The overlay process's switch names, without the leading "--": read by the
// command-line settings, and looked for when a command line is logged.
#pragma once

namespace source {

extern const char* const kLogDir;                     // "log-dir"
extern const char* const kVerify;                     // "verify"
extern const char* const kTestEnvironment;            // "test-environment"
extern const char* const kAdvancedFeatures;           // "advanced-features"
extern const char* const kAnalyzeWindows;             // "analyze-windows"
extern const char* const kNoServer;                   // "no-server"
extern const char* const kMultiThreadedMessageLoop;   // "multi-threaded-message-loop"
extern const char* const kCachePath;                  // "cache-path"
extern const char* const kType;                       // "type"
extern const char* const kStartOverlay;               // "startoverlay"
extern const char* const kDebugOverlay;               // "debugoverlay"
extern const char* const kVerboseLogging;             // "verbose-logging"
extern const char* const kSetWindowsHookExInjection;  // "swhx_injection"
extern const char* const kOverlayPath;                // "overlay-path"
extern const char* const kScreenshotPath;             // "screenshot-path"
extern const char* const kClientLanguageCode;         // "client-language-code"
extern const char* const kAccessToken;                // "access-token"
extern const char* const kMainWebsite;                // "main-website"
extern const char* const kGameProductId;              // "product-id"
extern const char* const kGameClientId;               // "game-id"
extern const char* const kAttachedPID;                // "attached-pid"
extern const char* const kStartupUrl;                 // "startup-url"

}  // namespace source
