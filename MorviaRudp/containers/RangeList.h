#pragma once

#include <cstdint>
#include <iosfwd>

#include "MorviaRudp/bitstream/Uint24.h"
#include "MorviaRudp/containers/List.h"

namespace MorviaRudp {
class BitStream;
}

namespace DataStructures {

template <typename RangeType>
struct RangeNode {
    RangeType minIndex;
    RangeType maxIndex;  // inclusive
};

// Ranges of datagram numbers, sorted by minIndex. On the wire: a u16 count,
// then per range a flag byte (1: one value), minIndex and, when the flag is
// 0, maxIndex; every field on a byte boundary. Built for uint24_t.
template <typename RangeType>
class RangeList {
public:
    // Adds one value, merging it with the ranges it touches.
    void Insert(RangeType index);
    // Writes at most `maxValues` values within `maxBits` and removes what
    // was written. Returns the bits added to `out`.
    uint32_t SerializeAndClear(MorviaRudp::BitStream* out, uint32_t maxBits, uint32_t maxValues);
    // False on a cut list or a range whose end precedes its start.
    bool Deserialize(MorviaRudp::BitStream* in);
    void Clear() { ranges.Clear(false, __FILE__, __LINE__); }
    unsigned Size() const { return ranges.Size(); }
    bool IsEmpty() const { return ranges.Size() == 0; }
    void Swap(RangeList& other) { ranges.Swap(other.ranges); }
    const RangeNode<RangeType>& operator[](unsigned index) const { return ranges[index]; }

private:
    List<RangeNode<RangeType>> ranges;
};

// The log-line text: {3,[5,9]}.
std::ostream& operator<<(std::ostream& out, const RangeList<MorviaRudp::uint24_t>& list);

// Checks a received ACK or NAK list: null when sound, else the error text.
const char* ValidateReceivedRanges(const RangeList<MorviaRudp::uint24_t>& list);

}  // namespace DataStructures
