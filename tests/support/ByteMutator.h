#pragma once

#include <random>
#include <string>

namespace testsupport {

// One to four random edits of text: a byte replaced, inserted or erased, or
// the text cut at a random position. Header-only, so any test suite can use
// it without linking the shared doubles.
inline std::string MutateBytes(std::string text, std::mt19937& random) {
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations && !text.empty(); ++m) {
        const size_t at = random() % text.size();
        const char byte = static_cast<char>(random() % 256);
        switch (random() % 4) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.insert(text.begin() + at, byte);
                break;
            case 2:
                text.erase(at, 1);
                break;
            case 3:
                text.resize(at);
                break;
        }
    }
    return text;
}

}  // namespace testsupport
