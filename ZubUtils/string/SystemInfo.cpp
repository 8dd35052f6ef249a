/*
 * Reads the host name through gethostname into a fixed buffer.
 */
#include "ZubUtils/string/SystemInfo.h"

#include <unistd.h>

namespace zub {

std::string SystemInfo::GetHostname() {
    char buffer[256];
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        return "U.N.K.N.O.W.N";
    }
    // gethostname may leave a truncated name without a terminator.
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

}  // namespace zub
