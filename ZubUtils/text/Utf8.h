#pragma once

#include <string>

namespace zub {

// UTF-8 checks and repair. Pure; safe on any thread.
class Utf8 {
public:
    Utf8() = delete;

    // True when the whole text is well-formed UTF-8 (no overlong forms, no
    // surrogates, nothing above U+10FFFF). The empty text is valid.
    static bool IsValid(const std::string& text);
    // Each invalid sequence replaced by one U+FFFD (EF BF BD): a stray byte
    // by one each, a broken or refused sequence with its continuation bytes
    // by one, a sequence cut off by the end by one.
    static std::string ReplaceInvalid(const std::string& text);
};

}  // namespace zub
