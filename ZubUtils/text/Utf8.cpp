#include "ZubUtils/text/Utf8.h"

#include <iterator>

#include <utf8.h>

namespace zub {

bool Utf8::IsValid(const std::string& text) {
    return utf8::is_valid(text.begin(), text.end());
}

std::string Utf8::ReplaceInvalid(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(result));
    return result;
}

}  // namespace zub
