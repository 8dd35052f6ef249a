#pragma once

#include <string>

namespace zub {

// Percent encoding of URL parts.
class UrlEncoder {
public:
    UrlEncoder() = delete;

    // Letters, digits, "-._~" and every byte of extraSafeCharacters pass; a
    // space becomes "+" (spaceAsPlus) or "%20"; every other byte "%XX" (upper case).
    static std::string Encode(const std::string& text, bool spaceAsPlus,
                              const std::string& extraSafeCharacters);
    // Appends the decoded text to out: "+" gives a space, "%XX" (either case)
    // the byte. A "%" without two hex digits after it fails; out then holds
    // what was decoded before it.
    static bool Decode(const std::string& text, std::string& out);
};

}  // namespace zub
