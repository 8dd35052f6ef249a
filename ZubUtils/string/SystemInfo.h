#pragma once

#include <string>

namespace zub {

class SystemInfo {
public:
    SystemInfo() = delete;

    // The kernel's host name (at most 255 characters), or "U.N.K.N.O.W.N"
    // when it cannot be read.
    static std::string GetHostname();
};

}  // namespace zub
