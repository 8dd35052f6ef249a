#pragma once

#include <string>

namespace testsupport {

// Bytes from hex digits; blanks are ignored ("0A 03 616263"). Throws
// std::invalid_argument on anything else or an odd digit count.
std::string Hex(const std::string& text);
// Upper-case hex digits, no blanks.
std::string ToHex(const std::string& bytes);

}  // namespace testsupport
