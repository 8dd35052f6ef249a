#pragma once

#include <string>

namespace zub {

// A source of one text (e.g. the logger root's name).
class IStringProvider {
public:
    virtual ~IStringProvider() = default;
    virtual std::string Get() const = 0;
};

}  // namespace zub
