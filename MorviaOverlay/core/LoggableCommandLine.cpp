/*
 * Rebuilds the line from the argument list, joined by single spaces, and masks a matching argument
 * before it is added to the text. No quoting is added, so the result is for reading, not for
 * running again.
 */
#include "MorviaOverlay/core/LoggableCommandLine.h"

#include <vector>

#include "MorviaOverlay/core/CommandLineSettings.h"
#include "ZubUtils/string/String.h"
#include "platform/browser/browser_framework.h"

namespace {

// Characters of a secret that the mask may show.
constexpr size_t kVisibleTokenChars = 4;

}  // namespace

std::string LoggableCommandLine(const CefRefPtr<CefCommandLine>& commandLine) {
    const std::string tokenPrefix = std::string("--") + source::kAccessToken + "=";

    std::vector<CefString> argv;
    commandLine->GetArgv(argv);
    std::string text;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::string argument = argv[i].ToString();
        if (i == 0 && argument.empty())
            continue;
        // compare() stops at the end of a shorter argument, which then simply does not match.
        if (argument.compare(0, tokenPrefix.size(), tokenPrefix) == 0)
            argument = tokenPrefix + zub::String::CoverSensitiveData(argument.substr(tokenPrefix.size()),
                                                                     kVisibleTokenChars);
        if (!text.empty())
            text += ' ';
        text += argument;
    }
    return text;
}
