/*
 * Converts text to and from percent encoding one byte at a time, so multi-byte characters become
 * several "%XX" groups and no character set is checked.
 */
#include "ZubUtils/url/UrlEncoder.h"

namespace zub {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UrlEncoder::Encode(const std::string& text, bool spaceAsPlus,
                               const std::string& extraSafeCharacters) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index outside kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        // Tested before the safe characters, so listing a space as safe has no effect.
        if (c == ' ') {
            out += spaceAsPlus ? "+" : "%20";
        } else if (IsUnreserved(c) || extraSafeCharacters.find(ch) != std::string::npos) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool UrlEncoder::Decode(const std::string& text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Counts the "%" itself: "%4" leaves 2 bytes and fails, "%41" leaves 3 and passes.
            if (text.size() - i < 3) {
                return false;
            }
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            // "%2F" gives 2 * 16 + 15 = 47, a "/". The loop's own increment steps over the third
            // byte.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace zub
