#pragma once

#include <dirent.h>

namespace testsupport {

// Descriptors the process holds (the count's own one included).
inline int OpenDescriptorCount() {
    int count = 0;
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        while (readdir(descriptors) != nullptr) {
            ++count;
        }
        closedir(descriptors);
    }
    return count;
}

}  // namespace testsupport
