#pragma once

#include <string>

namespace zub {

// Process-wide set-up of the TLS library, held by every TLS socket. The first
// reference initialises the library; releases never tear it down, so a later
// first reference works again. While held, writes to a closed connection give
// an error instead of SIGPIPE (shared count with BrokenPipeInitializer).
// Safe on any thread.
class SSLGlobalInitializer {
public:
    SSLGlobalInitializer() = delete;

    // Throws RuntimeError when the library cannot be initialised; the count
    // is then unchanged.
    static void AddRef();
    static void DelRef();
    static unsigned GetRefCount();

    static std::string GetOpenSSLVersion();
    // Frees the calling thread's TLS-library error state.
    static void CleanupThread();
};

}  // namespace zub
