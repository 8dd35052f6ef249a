/*
 * Wraps OpenSSL's EVP digest calls in one owning context, which Md5 and Sha256 set up with their
 * algorithm and forward to. Data goes in through any number of Update calls, then Finish writes
 * the digest.
 */
#include "ZubUtils/security/OpensslDigest.h"

#include <openssl/evp.h>

namespace zub {
namespace security {
namespace openssl {

DigestContext::DigestContext(const EVP_MD* type) : m_context(EVP_MD_CTX_new()), m_good(false) {
    // The short circuit keeps a null context out of the init call.
    m_good = m_context != nullptr && EVP_DigestInit_ex(m_context, type, nullptr) == 1;
}

DigestContext::~DigestContext() {
    EVP_MD_CTX_free(m_context);
}

bool DigestContext::Update(const void* data, size_t size) {
    return m_good && EVP_DigestUpdate(m_context, data, size) == 1;
}

bool DigestContext::Finish(unsigned char* out, size_t size) {
    // Checked before finalizing because EVP_DigestFinal_ex takes no buffer length and writes the
    // full digest: 16 bytes for MD5, 32 for SHA-256.
    if (!m_good || static_cast<size_t>(EVP_MD_CTX_size(m_context)) != size) {
        return false;
    }
    unsigned int length = 0;
    m_good = EVP_DigestFinal_ex(m_context, out, &length) == 1 && length == size;
    return m_good;
}

Md5::Md5() : m_context(EVP_md5()) {}

bool Md5::Update(const void* data, size_t size) {
    return m_context.Update(data, size);
}

bool Md5::Finish(Hash<16>& out) {
    return m_context.Finish(out.bytes.data(), out.bytes.size());
}

Sha256::Sha256() : m_context(EVP_sha256()) {}

bool Sha256::Update(const void* data, size_t size) {
    return m_context.Update(data, size);
}

bool Sha256::Finish(Hash<32>& out) {
    return m_context.Finish(out.bytes.data(), out.bytes.size());
}

}  // namespace openssl
}  // namespace security
}  // namespace zub
