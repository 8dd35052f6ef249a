#pragma once

#include <string>

namespace zub {

// A value with a text form.
class IPrintable {
public:
    virtual ~IPrintable() = default;
    virtual std::string ToString() const = 0;
};

}  // namespace zub
