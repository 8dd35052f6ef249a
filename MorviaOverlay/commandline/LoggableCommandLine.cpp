/*
 * Builds the log text in two passes over the argument words. The first finds out whether the token
 * switch stands anywhere without a value; the second writes the words, separated by blanks, and
 * masks what could be the token. The first pass must be complete before any word is written,
 * because its result applies to plain words on both sides of the switch.
 */
#include "MorviaOverlay/commandline/LoggableCommandLine.h"

#include <vector>

#include "MorviaOverlay/commandline/SwitchNames.h"
#include "platform/browser/browser_framework.h"

namespace {

const char* const kHidden = "(hidden)";

// The length of the "-access-token" or "--access-token" head of word, up to
// its '=' or its end; 0 when the word is no spelling of that switch.
size_t TokenSwitchHead(const std::string& word) {
    const std::string name = source::kAccessToken;
    for (size_t dashes = 1; dashes <= 2; ++dashes) {
        // For "--access-token" the round with one dash fails on the second dash and the next round
        // matches, giving 14.
        if (word.size() < dashes + name.size() || word.compare(0, dashes, std::string(dashes, '-')) != 0 ||
            word.compare(dashes, name.size(), name) != 0)
            continue;
        const size_t head = dashes + name.size();
        // Any other character here belongs to a longer switch name, so "--access-token-file" gives
        // 0.
        if (word.size() == head || word[head] == '=')
            return head;
    }
    return 0;
}

}  // namespace

std::string LoggableCommandLine(const CefRefPtr<CefCommandLine>& commandLine) {
    std::vector<CefString> argv;
    commandLine->GetArgv(argv);

    bool hidePlain = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string word = argv[i].ToString();
        const size_t head = TokenSwitchHead(word);
        if (head != 0 && head == word.size())
            hidePlain = true;
    }

    std::string text;
    // After the first "--" even words that begin with a dash are plain arguments and have to be
    // hidden as well.
    bool switchesEnded = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::string word = argv[i].ToString();
        if (i == 0 && word.empty())
            continue;
        if (i > 0) {
            // "--access-token=abc" becomes "--access-token=(hidden)". With the bare form, "app
            // --access-token abc --verify" becomes "app --access-token (hidden) --verify".
            const size_t head = TokenSwitchHead(word);
            if (head != 0 && head < word.size())
                word = word.substr(0, head + 1) + kHidden;
            else if (head == 0 && hidePlain && word == "--" && !switchesEnded)
                switchesEnded = true;
            else if (head == 0 && hidePlain && (switchesEnded || word.compare(0, 1, "-") != 0))
                word = kHidden;
        }
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}
