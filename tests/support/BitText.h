#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"

namespace testsupport {

// The written bits of a stream as '0' and '1', first bit first.
inline std::string BitText(const MorviaRudp::BitStream& stream) {
    std::string text;
    for (uint32_t i = 0; i < stream.GetNumberOfBitsUsed(); ++i) {
        text += (stream.GetData()[i >> 3] & (0x80 >> (i & 7))) ? '1' : '0';
    }
    return text;
}

// The used bytes of a stream.
inline std::vector<uint8_t> BitBytes(const MorviaRudp::BitStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

}  // namespace testsupport
