/*
 * Lets String::Parse fill a Path by forwarding to Path::Parse.
 */
#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/string/String.h"

namespace zub {

bool String::Parse(const std::string& text, Path& value) {
    return Path::Parse(text, value);
}

}  // namespace zub
