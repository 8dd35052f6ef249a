/*
 * Finds the macOS folders for application data, preferring the environment variable and asking the
 * password database only when that gives no usable home.
 */
#include "MorviaCommon/environment/EnvironmentPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace morvia {
namespace common {

namespace {

// False for an empty or non-UTF-8 text.
bool ToHome(const char* text, zub::Path& home) {
    return text != nullptr && text[0] != '\0' && zub::Path::Parse(text, home);
}

bool HomeFromPasswordEntry(zub::Path& home) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest, hence the fallback of 4096 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    // Bounds the retries: starting from 4096, the eighth and last try uses 524288 bytes.
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing entry is reported as error 0 with found null, so both are tested. pw_dir
        // points into buffer and must be parsed before returning.
        return error == 0 && found != nullptr && ToHome(found->pw_dir, home);
    }
    return false;
}

}  // namespace

zub::Path EnvironmentPaths::GetCommonAppDataPath() {
    return zub::Path("/Users/Shared");
}

zub::Path EnvironmentPaths::GetLocalAppDataPath() {
    zub::Path home;
    if (!ToHome(std::getenv("HOME"), home) && !HomeFromPasswordEntry(home)) {
        return zub::Path();
    }
    return home / zub::Path("Library") / zub::Path("Application Support");
}

}  // namespace common
}  // namespace morvia
