#pragma once

#include "ZubUtils/filesystem/Path.h"

namespace morvia {
namespace common {

// The application data folders of the machine and of the current user.
class EnvironmentPaths {
public:
    EnvironmentPaths() = delete;

    // "/Users/Shared".
    static zub::Path GetCommonAppDataPath();
    // The home folder ($HOME, else the user's password entry) joined with
    // "Library" and "Application Support"; the empty path when neither gives
    // a home folder. Never throws.
    static zub::Path GetLocalAppDataPath();
};

}  // namespace common
}  // namespace morvia
