#pragma once

#include "MorviaRudp/bitstream/BitStream.h"

namespace MorviaRudp {
namespace securityfields {

// A provider's field of `length` bytes on a byte boundary. A length of 0
// reads nothing and succeeds; a field cut short fails and reads nothing.
inline bool Read(BitStream& in, unsigned char* bytes, unsigned length) {
    if (length == 0) {
        in.AlignReadPosition();
        return true;
    }
    return bytes != nullptr && in.ReadAlignedBytes(bytes, length);
}

inline void Write(BitStream& out, const unsigned char* bytes, unsigned length) {
    out.AlignWritePosition();
    if (length > 0) {
        out.WriteAlignedBytes(bytes, length);
    }
}

}  // namespace securityfields
}  // namespace MorviaRudp
