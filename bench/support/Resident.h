// The process's resident memory, from /proc/self/statm.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace benchsupport {

inline double ResidentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    // The first field, the total size, is read only to reach the second; a short parse yields 0,
    // as a failed open does.
    if (std::fscanf(file, "%lu %lu", &size, &resident) != 2) {
        resident = 0;
    }
    std::fclose(file);
    // statm counts in pages: 2560 resident pages of 4096 bytes give 10485760.
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace benchsupport
