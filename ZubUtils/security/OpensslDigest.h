#pragma once

#include <cstddef>

#include "ZubUtils/security/IMd5.h"
#include "ZubUtils/security/ISha256.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace zub {
namespace security {
namespace openssl {

// One OpenSSL digest context. Every call reports OpenSSL's success; a
// context that could not be set up fails every call.
class DigestContext {
public:
    explicit DigestContext(const EVP_MD* type);
    ~DigestContext();
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    bool Update(const void* data, size_t size);
    // Writes exactly size bytes of digest into out.
    bool Finish(unsigned char* out, size_t size);

private:
    EVP_MD_CTX* m_context;
    bool m_good;
};

class Md5 : public IMd5 {
public:
    Md5();
    bool Update(const void* data, size_t size) override;
    bool Finish(Hash<16>& out) override;

private:
    DigestContext m_context;
};

class Sha256 : public ISha256 {
public:
    Sha256();
    bool Update(const void* data, size_t size) override;
    bool Finish(Hash<32>& out) override;

private:
    DigestContext m_context;
};

}  // namespace openssl
}  // namespace security
}  // namespace zub
