/*
 * Counts the holders of the TLS library under one mutex, initialising it when the count leaves 0
 * and passing each reference on to BrokenPipeInitializer, so the two are taken and released in
 * pairs.
 */
#include "ZubUtils/net/SSLGlobalInitializer.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/ipc/BrokenPipeInitializer.h"

namespace zub {

namespace {

std::mutex g_mutex;
unsigned g_count = 0;

}  // namespace

void SSLGlobalInitializer::AddRef() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count == 0) {
        const uint64_t options = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                 OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                 OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
        // Asking again after the count has returned to 0 is harmless: OpenSSL does nothing for
        // parts already initialised.
        if (OPENSSL_init_ssl(options, nullptr) <= 0) {
            throw RuntimeError("Failed to initialize cryptographic library");
        }
    }
    // Comes after the step that can throw, so a failed initialisation leaves no broken-pipe
    // reference behind.
    BrokenPipeInitializer::AddRef();
    ++g_count;
}

void SSLGlobalInitializer::DelRef() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An extra release must not reach BrokenPipeInitializer, whose count has other users.
    if (g_count == 0) {
        return;
    }
    --g_count;
    BrokenPipeInitializer::DelRef();
    // The library is left initialised: once cleaned up it cannot be set up
    // again in this process. Its own exit handler frees it.
}

unsigned SSLGlobalInitializer::GetRefCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

std::string SSLGlobalInitializer::GetOpenSSLVersion() {
    return OpenSSL_version(OPENSSL_VERSION);
}

void SSLGlobalInitializer::CleanupThread() {
    OPENSSL_thread_stop();
}

}  // namespace zub
