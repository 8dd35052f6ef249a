#pragma once

#include <cstddef>
#include <string>

// Filter pattern shapes that the matcher's tests and its benchmark both use.
namespace patternshapes {

// ".*(?:w1000|w1001|...).*".
inline std::string WordList(size_t count) {
    std::string out = ".*(?:";
    for (size_t i = 0; i < count; ++i) {
        out += std::string(i == 0 ? "" : "|") + "w" + std::to_string(1000 + i);
    }
    return out + ").*";
}

// A count after a loop: as many atoms of history as it counts.
inline std::string Counting(size_t k) {
    return "(?:a|b)*a(?:a|b){" + std::to_string(k) + "}b(?:a|b)*";
}

}  // namespace patternshapes
