/*
 * Defines the switch names in one place, so that the settings reader and the log masking use the
 * same spelling. The header must stay included: its extern declarations give these constants
 * external linkage, which const objects would otherwise lack.
 */
#include "MorviaOverlay/commandline/SwitchNames.h"

namespace source {

const char* const kLogDir = "log-dir";
const char* const kVerify = "verify";
const char* const kTestEnvironment = "test-environment";
const char* const kAdvancedFeatures = "advanced-features";
const char* const kAnalyzeWindows = "analyze-windows";
const char* const kNoServer = "no-server";
const char* const kMultiThreadedMessageLoop = "multi-threaded-message-loop";
const char* const kCachePath = "cache-path";
// Chromium passes this switch to its child processes; the settings take its absence as the sign of
// the main process.
const char* const kType = "type";
const char* const kStartOverlay = "startoverlay";
const char* const kDebugOverlay = "debugoverlay";
const char* const kVerboseLogging = "verbose-logging";
const char* const kSetWindowsHookExInjection = "swhx_injection";
const char* const kOverlayPath = "overlay-path";
const char* const kScreenshotPath = "screenshot-path";
const char* const kClientLanguageCode = "client-language-code";
// LoggableCommandLine masks by this name too, so a change here also changes what is hidden in the
// log.
const char* const kAccessToken = "access-token";
const char* const kMainWebsite = "main-website";
const char* const kGameProductId = "product-id";
const char* const kGameClientId = "game-id";
const char* const kAttachedPID = "attached-pid";
const char* const kStartupUrl = "startup-url";

}  // namespace source
