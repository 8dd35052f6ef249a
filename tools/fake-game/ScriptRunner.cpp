/*
 * Runs a line-based script against a FakeGame. Run splits a line into tokens and carries out the
 * control commands itself, such as connecting, waiting, saving a frame and closing; any other name
 * goes to BuildSend, which yields either a Message or raw bytes to be sent. A "split" prefix sends
 * the same bytes in two writes. Errors travel back as text, with the game's LastError where a call
 * on it failed, and RunAll stops at the first failing line and adds its number.
 */
#include "tools/fake-game/ScriptRunner.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

namespace fakegame {

namespace {

// Usage() repeats both defaults in its text, so change them together.
constexpr int kDefaultConnectMs = 10000;
constexpr int kDefaultWaitMs = 5000;

// The offset lets Rest go back to the original line and keep blanks that splitting loses.
struct Token {
    std::string text;
    size_t end;  // offset just past the token in the line
};

// "key down 65" gives three tokens with the ends 3, 8 and 11. The casts matter for bytes above
// 127, such as those of UTF-8 text, because isspace is undefined for negative values.
std::vector<Token> Split(const std::string& line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const size_t start = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            tokens.push_back({line.substr(start, i - start), i});
    }
    return tokens;
}

// The rest of the line after token `index - 1`, without surrounding blanks.
std::string Rest(const std::string& line, const std::vector<Token>& tokens, size_t index) {
    if (index >= tokens.size())
        return std::string();
    // Needs index >= 1. For "echo  a  b" and index 1, token 0 ends at 4, the text runs from 6 to
    // 9, and "a  b" comes back with its inner blanks. A trailing "\r" from a Windows line end is
    // cut off as well.
    const size_t from = tokens[index - 1].end;
    const size_t first = line.find_first_not_of(" \t", from);
    const size_t last = line.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// Both limits are included, and value is left alone on failure. Base 0 reads the prefix: "0x10" is
// 16 and "010" is 8.
bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

bool ParseU64(const std::string& text, uint64_t& value) {
    // strtoull accepts a minus sign and wraps around, turning "-1" into the largest 64-bit value,
    // so the sign is refused here.
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}

// Tokens are joined before they are cut into pairs, so spacing is free: "0 102" gives the bytes 01
// 02. The bytes are appended to out. No tokens at all is a success that adds nothing, which lets
// "unknown" go without a body.
bool ParseHex(const std::vector<Token>& tokens, size_t from, std::vector<uint8_t>& out) {
    std::string digits;
    for (size_t i = from; i < tokens.size(); ++i)
        digits += tokens[i].text;
    // Checked for the whole text first, so stoul below cannot throw and out is untouched on
    // failure.
    if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

bool MouseCode(const std::string& name, uint32_t& code) {
    static const struct {
        const char* name;
        uint32_t code;
    } codes[] = {{"move", 512},     {"left-down", 513},   {"left-up", 514},   {"right-down", 516},
                 {"right-up", 517}, {"middle-down", 519}, {"middle-up", 520}, {"wheel", 522}};
    // A name that is not in the table is read as a number, so "0x201" means the same as
    // "left-down".
    for (const auto& entry : codes) {
        if (name == entry.name) {
            code = entry.code;
            return true;
        }
    }
    long long value = 0;
    if (!ParseInt(name, 0, UINT32_MAX, value))
        return false;
    code = static_cast<uint32_t>(value);
    return true;
}

// A message to send, built from a send command (tokens[0] is its name).
// raw is set instead of message for "raw" and "unknown".
bool BuildSend(const std::string& line, const std::vector<Token>& t, Message& message,
               std::vector<uint8_t>& raw, bool& isRaw, std::string& error) {
    // Needs at least one token. Run returns early on a blank line, and "split" asks for a fourth
    // token, so both ways here provide it.
    const std::string& name = t[0].text;
    isRaw = false;
    long long a = 0, b = 0, c = 0, d = 0, e = 0;
    if (name == "resize") {
        if (t.size() != 3 || !ParseInt(t[1].text, INT32_MIN, INT32_MAX, a) ||
            !ParseInt(t[2].text, INT32_MIN, INT32_MAX, b)) {
            error = "usage: resize W H";
            return false;
        }
        message = Resize(static_cast<int32_t>(a), static_cast<int32_t>(b));
        return true;
    }
    if (name == "mouse") {
        uint32_t code = 0;
        // WHEEL and TIME can be left out and are then sent as 0; TIME can only be given after
        // WHEEL.
        if (t.size() < 4 || t.size() > 6 || !MouseCode(t[1].text, code) ||
            !ParseInt(t[2].text, INT32_MIN, INT32_MAX, a) || !ParseInt(t[3].text, INT32_MIN, INT32_MAX, b) ||
            (t.size() > 4 && !ParseInt(t[4].text, INT32_MIN, INT32_MAX, c)) ||
            (t.size() > 5 && !ParseInt(t[5].text, INT32_MIN, INT32_MAX, d))) {
            error = "usage: mouse CODE X Y [WHEEL [TIME]]";
            return false;
        }
        message = Mouse(code, static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                        static_cast<int32_t>(d));
        return true;
    }
    if (name == "key") {
        if (t.size() < 3 || (t[1].text != "down" && t[1].text != "up") || !ParseInt(t[2].text, 0, 255, a)) {
            error = "usage: key down|up VK [native=N] [shift] [ctrl] [alt] [caps] [num]";
            return false;
        }
        const bool up = t[1].text == "up";
        message = Keyboard(static_cast<uint32_t>(a), up ? INT32_MIN : 0);
        // The key itself is marked as held for "down" only; for "up" its entry is left as Keyboard
        // made it, unless an option sets it.
        if (!up)
            message.keys[static_cast<size_t>(a)] = 0x80;
        uint32_t native = 0;
        for (size_t i = 3; i < t.size(); ++i) {
            const std::string& option = t[i].text;
            // A bad number after "native=" fails this test, matches none of the names below and
            // ends as an unknown option.
            if (option.compare(0, 7, "native=") == 0 && ParseInt(option.substr(7), 0, UINT32_MAX, e))
                native = static_cast<uint32_t>(e);
            else if (option == "shift")
                message.keys[16] = 0x80;
            else if (option == "ctrl")
                message.keys[17] = 0x80;
            else if (option == "alt")
                message.keys[18] = 0x80;
            else if (option == "caps")
                message.keys[20] |= 0x01;
            else if (option == "num")
                message.keys[144] |= 0x01;
            else {
                error = "key: unknown option " + option;
                return false;
            }
        }
        // The first four entries carry the native code, lowest byte first: 0x1234 becomes 34 12 00
        // 00. It comes last because it overwrites whatever those entries held.
        for (int i = 0; i < 4; ++i)
            message.keys[static_cast<size_t>(i)] = static_cast<uint8_t>(native >> (8 * i));
        return true;
    }
    if (name == "layout") {
        uint64_t value = 0;
        // VALUE can use all 64 bits, which the signed ParseInt could not hold.
        if (t.size() != 3 || !ParseU64(t[1].text, value) || !ParseInt(t[2].text, 0, 255, a)) {
            error = "usage: layout VALUE BYTE";
            return false;
        }
        message = KeyboardLayout(value, static_cast<uint8_t>(a));
        return true;
    }
    if (name == "screenshot-started") {
        // The text is taken from the line rather than from the tokens, so a path may contain
        // blanks.
        message = Text(kScreenshotStarted, FromUtf8(Rest(line, t, 1)));
        return true;
    }
    if (name == "screenshot-result") {
        if (t.size() < 2 || (t[1].text != "ok" && t[1].text != "failed")) {
            error = "usage: screenshot-result ok|failed [PATH]";
            return false;
        }
        message = ScreenshotResult(t[1].text == "ok", FromUtf8(Rest(line, t, 2)));
        return true;
    }
    if (name == "raw") {
        isRaw = true;
        // The bytes are not checked against any message format, so a script can also send
        // malformed or incomplete messages.
        if (t.size() < 2 || !ParseHex(t, 1, raw)) {
            error = "usage: raw HEX... (pairs of hex digits)";
            return false;
        }
        return true;
    }
    if (name == "unknown") {
        isRaw = true;
        // Starts just above the highest known type, so this command cannot produce a known message
        // by accident.
        if (t.size() < 2 || !ParseInt(t[1].text, kCursorChanged + 1, UINT32_MAX, a)) {
            error = "usage: unknown TYPE [HEX...] (TYPE above 12)";
            return false;
        }
        // The type goes out lowest byte first: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            raw.push_back(static_cast<uint8_t>(static_cast<uint32_t>(a) >> (8 * i)));
        if (!ParseHex(t, 2, raw)) {
            error = "unknown: bytes must be pairs of hex digits";
            return false;
        }
        return true;
    }
    // Run tries its own names first, so a misspelt control command ends here too.
    error = "unknown command " + name;
    return false;
}

// The time must be the last token: "connect 500 x" is refused rather than cut short. Without the
// token, ms gets the fallback.
bool OptionalMs(const std::vector<Token>& t, size_t index, int fallback, int& ms) {
    ms = fallback;
    if (t.size() <= index)
        return true;
    long long value = 0;
    if (t.size() != index + 1 || !ParseInt(t[index].text, 0, INT_MAX, value))
        return false;
    ms = static_cast<int>(value);
    return true;
}

}  // namespace

bool ScriptRunner::Run(const std::string& line, std::string& error) {
    const std::vector<Token> t = Split(line);
    // Blank lines and comments succeed without doing anything. A "#" further along the line is
    // ordinary text.
    if (t.empty() || t[0].text[0] == '#')
        return true;
    const std::string& name = t[0].text;
    int ms = 0;

    if (name == "clean") {
        game_.RemoveStaleFifos();
        return true;
    }
    if (name == "connect") {
        if (!OptionalMs(t, 1, kDefaultConnectMs, ms)) {
            error = "usage: connect [TIMEOUT_MS]";
            return false;
        }
        if (!game_.Connect(ms)) {
            error = "connect: " + game_.LastError();
            return false;
        }
        return true;
    }
    if (name == "wait") {
        uint32_t type = 0;
        if (t.size() < 2 || !ParseTypeName(t[1].text, type) || !OptionalMs(t, 2, kDefaultWaitMs, ms)) {
            error = "usage: wait TYPE [TIMEOUT_MS]";
            return false;
        }
        // A successful wait uses up one message, so two frames need two "wait frame" lines.
        if (!game_.WaitFor(type, ms)) {
            error = "wait: " + game_.LastError();
            return false;
        }
        return true;
    }
    if (name == "wait-closed") {
        if (!OptionalMs(t, 1, kDefaultWaitMs, ms)) {
            error = "usage: wait-closed [TIMEOUT_MS]";
            return false;
        }
        if (!game_.WaitClosed(ms)) {
            error = "wait-closed: " + game_.LastError();
            return false;
        }
        return true;
    }
    if (name == "save-frame") {
        const std::string path = Rest(line, t, 1);
        if (path.empty()) {
            error = "usage: save-frame FILE";
            return false;
        }
        std::string why;
        if (!game_.SaveLastFrame(path, why)) {
            error = "save-frame: " + why;
            return false;
        }
        return true;
    }
    if (name == "close-write" || name == "close-read" || name == "close") {
        // "close" passes both tests and closes the two ends, the write end first.
        if (name != "close-read")
            game_.CloseWriteEnd();
        if (name != "close-write")
            game_.CloseReadEnd();
        return true;
    }
    if (name == "sleep") {
        // The size check makes the time mandatory, so the fallback of 0 is never used here.
        if (t.size() != 2 || !OptionalMs(t, 1, 0, ms)) {
            error = "usage: sleep MS";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (name == "echo") {
        if (out_)
            out_("== " + Rest(line, t, 1));
        return true;
    }

    // Index of the token where the send command starts; 0 means there is no split.
    size_t first = 0;
    long long splitAt = 0;
    long long pause = 0;
    if (name == "split") {
        if (t.size() < 4 || !ParseInt(t[1].text, 0, INT32_MAX, splitAt) ||
            !ParseInt(t[2].text, 0, INT_MAX, pause)) {
            error = "usage: split AT PAUSE_MS SEND-COMMAND...";
            return false;
        }
        first = 3;
    }
    // For "split 4 100 resize 800 600" the cut is at offset 11 and leaves " resize 800 600". It is
    // split again because the token ends must be offsets into sendLine for Rest to work.
    const std::string sendLine = first ? line.substr(t[first - 1].end) : line;
    const std::vector<Token> sendTokens = Split(sendLine);
    Message message;
    std::vector<uint8_t> bytes;
    bool isRaw = false;
    if (!BuildSend(sendLine, sendTokens, message, bytes, isRaw, error))
        return false;
    bool sent;
    if (first) {
        // SendSplit takes bytes, so a Message is encoded here; raw commands have filled bytes
        // already, and Send does its own encoding.
        if (!isRaw && !Encode(message, bytes, error))
            return false;
        sent = game_.SendSplit(bytes, static_cast<size_t>(splitAt), static_cast<int>(pause));
    } else {
        sent = isRaw ? game_.SendRaw(bytes) : game_.Send(message);
    }
    if (!sent) {
        // For a split command the prefix is "split", not the command inside it.
        error = name + ": " + game_.LastError();
        return false;
    }
    return true;
}

bool ScriptRunner::RunAll(std::istream& in, std::string& error) {
    std::string line;
    while (std::getline(in, line)) {
        ++line_;
        std::string why;
        if (!Run(line, why)) {
            error = "line " + std::to_string(line_) + ": " + why;
            return false;
        }
    }
    return true;
}

// Written by hand, apart from the parsers: a command or option changed in Run or BuildSend has to
// be changed here as well.
const char* ScriptRunner::Usage() {
    return "Commands (one per line; '#' starts a comment line; times in ms):\n"
           "  clean                              remove FIFOs left by an earlier run\n"
           "  connect [TIMEOUT]                  wait for the overlay's FIFOs and open them (10000)\n"
           "  resize W H                         send a resize message\n"
           "  mouse CODE X Y [WHEEL [TIME]]      CODE: move left-down left-up right-down right-up\n"
           "                                     middle-down middle-up wheel, or a number\n"
           "  key down|up VK [native=N] [shift] [ctrl] [alt] [caps] [num]\n"
           "  layout VALUE BYTE                  send a keyboard-layout message\n"
           "  screenshot-started PATH\n"
           "  screenshot-result ok|failed PATH\n"
           "  raw HEX...                         send bytes as given (pairs of hex digits)\n"
           "  unknown TYPE [HEX...]              send a message of a type above 12\n"
           "  split AT PAUSE SEND-COMMAND...     send a message in two writes, AT bytes first\n"
           "  wait TYPE [TIMEOUT]                wait for a message from the overlay (5000); TYPE:\n"
           "                                     frame render-active input-active init\n"
           "                                     take-screenshot notification-position cursor-changed\n"
           "  wait-closed [TIMEOUT]              wait until the overlay closes its end (5000)\n"
           "  save-frame FILE                    write the last frame received as a PPM image\n"
           "  close-write | close-read | close   close the game's end(s)\n"
           "  sleep MS\n"
           "  echo TEXT                          print TEXT\n";
}

}  // namespace fakegame
