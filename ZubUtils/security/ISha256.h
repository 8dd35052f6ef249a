#pragma once

#include <cstddef>

#include "ZubUtils/security/Hash.h"

namespace zub {
namespace security {

// An incremental SHA-256 digest. Not used again after Finish.
class ISha256 {
public:
    virtual ~ISha256() = default;
    virtual bool Update(const void* data, size_t size) = 0;
    virtual bool Finish(Hash<32>& out) = 0;
};

}  // namespace security
}  // namespace zub
