#pragma once

namespace zub {

// Held by every named pipe while it exists, so that writing to a FIFO whose
// reader has gone gives EPIPE instead of ending the process. Shares one
// process-wide count with the other such initialisers (BrokenPipeInitializer).
class NamedPipeGlobalInitializer {
public:
    NamedPipeGlobalInitializer() = delete;

    static void AddRef();
    static void DelRef();
};

}  // namespace zub
