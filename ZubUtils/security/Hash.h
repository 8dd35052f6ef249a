#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zub {
namespace security {

// A digest of exactly N bytes, in the order the algorithm produces them.
template <std::size_t N>
struct Hash {
    std::array<uint8_t, N> bytes{};

    bool operator==(const Hash& other) const { return bytes == other.bytes; }
    bool operator!=(const Hash& other) const { return bytes != other.bytes; }
};

}  // namespace security
}  // namespace zub
