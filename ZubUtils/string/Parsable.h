#pragma once

#include <string>

namespace zub {

// Mark of a value type with a static parser of its own:
// static bool T::Parse(const std::string& text, T& out), out written only on
// success. Readers take a Parse function of this type.
template <class T>
class Parsable {
public:
    typedef bool (*Parse)(const std::string& text, T& out);

protected:
    ~Parsable() = default;
};

}  // namespace zub
