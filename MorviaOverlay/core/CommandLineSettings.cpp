/*
 * Turns the parsed command line into the fields of one settings object. The log path is set first,
 * so it is there whatever the result; then come the switches common to all processes, and last the
 * game identifiers and process id, which only the main process needs. An error return leaves the
 * fields read up to that point filled in.
 */
#include "MorviaOverlay/core/CommandLineSettings.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "platform/browser/browser_framework.h"

const char* const CommandLineSettings::kProductionWebsite = "https://morvia.zubworks.com/";
const char* const CommandLineSettings::kTestWebsite = "https://test.morvia.zubworks.com/";
// Each cookie domain is the host of the matching site above; change the two together.
const char* const CommandLineSettings::kProductionCookieDomain = "morvia.zubworks.com";
const char* const CommandLineSettings::kTestCookieDomain = "test.morvia.zubworks.com";
const char* const CommandLineSettings::kClientId = "48210977356019842";
const char* const CommandLineSettings::kClientSecret =
    "5c1e9a07d24b8f63e0a91d57c3b6f2084d7e19a6b05c3f82e64d91a7b30c5e28";
const char* const CommandLineSettings::kUserAgent = "ZUBMorviaOverlay/1.0";

namespace {

const wchar_t* const kDefaultLogPath = L"%ALLUSERSPROFILE%\\Zubworks\\Morvia\\Logs\\MorviaOverlay.log";
// Brings its own separator, so the log folder is expected without one at its end.
const wchar_t* const kLogFileName = L"\\MorviaOverlay.log";
const wchar_t* const kDefaultOverlayPath = L"./injected/";
const char* const kDefaultLanguageCode = "en-US";

// A decimal number from the start of the text (leading blanks and a sign
// allowed, reading stops at the first non-digit). False when there is no
// number or it is not a process id: at most 0 or beyond 32 bits signed.
bool parseProcessId(const std::string& text, int32_t& pid) {
    size_t i = 0;
    // The cast matters: isspace and isdigit are undefined for negative char values.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        // Once past the limit the value stops growing while the digits are still consumed. It can
        // reach 21474836479 at most, so even a very long number cannot overflow 64 bits.
        if (value <= limit)
            value = value * 10 + (text[i] - '0');
    }
    // "12abc" gives 12, while "abc", "-5", "0" and "2147483648" are refused and leave pid
    // untouched.
    if (!digits || negative || value <= 0 || value > limit)
        return false;
    pid = static_cast<int32_t>(value);
    return true;
}

}  // namespace

CommandLineSettings::CommandLineSettings() = default;
CommandLineSettings::~CommandLineSettings() = default;

ErrorCode CommandLineSettings::InitFromCommandLine(const CefRefPtr<CefCommandLine>& commandLine) {
    CefCommandLine& line = *commandLine;
    auto value = [&line](const char* name) { return line.GetSwitchValue(name); };
    // Only presence counts: "--no-server=false" still turns the flag on.
    auto flag = [&line](const char* name) { return line.HasSwitch(name); };

    logDir = value(source::kLogDir).ToWString();
    logPath = logDir.empty() ? std::wstring(kDefaultLogPath) : logDir + kLogFileName;

    // The other fields keep their defaults on this path, so mainProcess stays false even without a
    // "type" switch.
    if (flag(source::kVerify)) {
        verify = true;
        return ErrorCode::Success;
    }

    testEnvironment = flag(source::kTestEnvironment);
    advancedFeatures = flag(source::kAdvancedFeatures);
    analyzeWindows = flag(source::kAnalyzeWindows);
    noServer = flag(source::kNoServer);
    multiThreadedMessageLoop = flag(source::kMultiThreadedMessageLoop);

    cachePath = value(source::kCachePath).ToWString();
    userAgent = kUserAgent;

    mainProcess = !flag(source::kType);
    startOverlay = flag(source::kStartOverlay);
    debugOverlay = flag(source::kDebugOverlay);
    verboseLogging = flag(source::kVerboseLogging);
    hookInjection = flag(source::kSetWindowsHookExInjection);

    // Presence, not content, decides on the default: the switch given without a value yields an
    // empty path.
    overlayPath = flag(source::kOverlayPath) ? value(source::kOverlayPath).ToWString()
                                             : std::wstring(kDefaultOverlayPath);
    screenshotPath =
        flag(source::kScreenshotPath) ? value(source::kScreenshotPath).ToWString() : std::wstring();
    clientLanguageCode = flag(source::kClientLanguageCode) ? value(source::kClientLanguageCode).ToString()
                                                           : std::string(kDefaultLanguageCode);
    accessToken = value(source::kAccessToken).ToString();

    // A given site wins over the test environment; testEnvironment, read above, only picks between
    // the two defaults.
    const std::string website = flag(source::kMainWebsite)
                                    ? value(source::kMainWebsite).ToString()
                                    : std::string(testEnvironment ? kTestWebsite : kProductionWebsite);
    // A text that does not parse leaves the default URL; start-up goes on.
    (void)zub::Url::Parse(website, mainWebsite);

    // Child processes end here, with both identifiers empty, attachedPid 0 and no id parameter
    // added to the site.
    if (!mainProcess)
        return ErrorCode::Success;

    // The product id wins when both are given: with "--product-id=12 --game-id=34" the site gets
    // product_id=12 and gameId stays empty.
    if (flag(source::kGameProductId)) {
        productId = value(source::kGameProductId).ToString();
        mainWebsite.GetQueryParameters().add("product_id", productId);
    } else if (flag(source::kGameClientId)) {
        gameId = value(source::kGameClientId).ToString();
        mainWebsite.GetQueryParameters().add("client_id", gameId);
    } else {
        return ErrorCode::MissingParameter;
    }

    attachedPid = 0;
    if (!flag(source::kAttachedPID))
        return ErrorCode::InvalidBootstrapperMode;
    // Parsed into a local first, so attachedPid is still 0 when the text is refused.
    int32_t pid = 0;
    if (!parseProcessId(value(source::kAttachedPID).ToString(), pid))
        return ErrorCode::InvalidBootstrapperMode;
    attachedPid = pid;
    return ErrorCode::Success;
}
