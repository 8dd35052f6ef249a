#pragma once

#include <cstddef>

#include "ZubUtils/security/Hash.h"

namespace zub {
namespace security {

// An incremental MD5 digest. Not used again after Finish.
class IMd5 {
public:
    virtual ~IMd5() = default;
    virtual bool Update(const void* data, size_t size) = 0;
    virtual bool Finish(Hash<16>& out) = 0;
};

}  // namespace security
}  // namespace zub
