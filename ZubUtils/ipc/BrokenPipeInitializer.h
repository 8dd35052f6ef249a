#pragma once

namespace zub {

// The one process-wide count behind every initialiser that keeps writes to
// a closed pipe or socket from ending the process. The first reference
// installs a do-nothing SIGPIPE handler when the disposition is the default
// one (keeping its mask and flags); the last one restores the default only
// when that handler is still installed. A handler installed by somebody
// else is left alone. Safe on any thread.
class BrokenPipeInitializer {
public:
    BrokenPipeInitializer() = delete;

    static void AddRef();
    static void DelRef();
};

}  // namespace zub
