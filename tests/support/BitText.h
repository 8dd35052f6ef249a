#pragma once

#include <string>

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

}  // namespace testsupport
