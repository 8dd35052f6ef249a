#include "ZubUtils/text/Utf8.h"

#include <cstddef>
#include <iterator>

#include <utf8.h>

namespace zub {

bool Utf8::IsValid(const std::string& text) {
    // ASCII, the common case, is valid as it stands: the full check starts
    // at the first byte above 0x7F.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t first = 0;
    while (first < text.size() && bytes[first] < 0x80) {
        ++first;
    }
    return first == text.size() || utf8::is_valid(text.begin() + static_cast<std::ptrdiff_t>(first), text.end());
}

std::string Utf8::ReplaceInvalid(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(result));
    return result;
}

}  // namespace zub
