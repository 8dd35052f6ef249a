/*
 * Keeps datagram numbers as sorted inclusive ranges and moves them to and from a bit stream.
 * Insert finds its place by binary search and joins neighbours, so numbers arriving out of order
 * still collapse into few ranges. SerializeAndClear takes ranges from the front and leaves the
 * rest for a later call. Deserialize stores ranges as they came, without sorting or merging, so a
 * received list has to pass ValidateReceivedRanges before its order is relied on.
 */
#include "MorviaRudp/containers/RangeList.h"

#include <ostream>

#include "MorviaRudp/bitstream/BitStream.h"

namespace DataStructures {
namespace {

constexpr uint32_t MAX_RANGE_SUM = 1000;
constexpr unsigned KEPT_STORAGE = 512;

using MorviaRudp::uint24_t;

}  // namespace

template <typename RangeType>
void RangeList<RangeType>::Insert(RangeType index) {
    const unsigned count = ranges.Size();
    if (count == 0) {
        ranges.Insert({index, index}, __FILE__, __LINE__);
        return;
    }
    // The range starting at index, or the first starting after it.
    unsigned low = 0, high = count;
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        if (ranges[middle].minIndex < index) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    const unsigned found = low;
    if (found == count) {
        // Every range starts below index, so only the last one can touch or contain it. A value
        // already inside it falls through both tests and changes nothing.
        RangeNode<RangeType>& last = ranges[count - 1];
        if (index == RangeType(last.maxIndex.val + 1)) {
            last.maxIndex = index;
        } else if (index > last.maxIndex) {
            ranges.Insert({index, index}, __FILE__, __LINE__);
        }
        return;
    }
    RangeNode<RangeType>& next = ranges[found];
    if (next.minIndex <= index && index <= next.maxIndex) {
        return;
    }
    // The value may close the gap between two ranges: with [1,3] and [5,9], inserting 4 first
    // makes [4,9], then widens the earlier range to [1,9] and removes the later one.
    if (index == RangeType(next.minIndex.val - 1)) {
        next.minIndex = index;
        if (found > 0 && ranges[found - 1].maxIndex == RangeType(index.val - 1)) {
            ranges[found - 1].maxIndex = next.maxIndex;
            ranges.RemoveAtIndex(found);
        }
        return;
    }
    // The range found starts above index and does not touch it, so what remains is to extend the
    // earlier range, find the value already in it, or insert a new range between the two.
    if (found > 0) {
        RangeNode<RangeType>& before = ranges[found - 1];
        if (index == RangeType(before.maxIndex.val + 1)) {
            before.maxIndex = index;
            return;
        }
        if (before.minIndex <= index && index <= before.maxIndex) {
            return;
        }
    }
    ranges.Insert({index, index}, found, __FILE__, __LINE__);
}

template <typename RangeType>
uint32_t RangeList<RangeType>::SerializeAndClear(MorviaRudp::BitStream* out, uint32_t maxBits,
                                                 uint32_t maxValues) {
    // The count goes out ahead of the ranges but is known only after the loop, so the ranges are
    // gathered here first.
    MorviaRudp::BitStream scratch;
    uint32_t values = 0;
    unsigned written = 0;
    bool cut = false;
    RangeType lastWritten;
    for (unsigned i = 0; i < ranges.Size(); ++i) {
        RangeType minIndex = ranges[i].minIndex;
        RangeType maxIndex = ranges[i].maxIndex;
        const uint32_t covers = (maxIndex.val - minIndex.val) + 1;
        if (values + covers > maxValues) {
            if (values >= maxValues) {
                break;
            }
            // Shortens the range to the values still allowed. With maxValues 5, [10,12] uses 3, so
            // [20,29] is written as [20,21] and [22,29] stays in the list.
            maxIndex = RangeType(minIndex.val + (maxValues - values) - 1);
            cut = true;
        }
        // A range takes 8 bits of flag and 24 of minIndex, plus 24 of maxIndex unless it is a
        // single value. A range just shortened to one value is counted as single.
        const uint64_t needed =
            uint64_t{scratch.GetNumberOfBitsUsed()} + 32 + (minIndex == maxIndex ? 0 : 24);
        if (needed > maxBits) {
            // The shortened range was not written, so the stored one must stay whole.
            cut = false;
            break;
        }
        scratch.Write(uint8_t{minIndex == maxIndex ? uint8_t{1} : uint8_t{0}});
        scratch.Write(minIndex);
        if (!(minIndex == maxIndex)) {
            scratch.Write(maxIndex);
        }
        values += (maxIndex.val - minIndex.val) + 1;
        lastWritten = maxIndex;
        ++written;
        if (cut) {
            break;
        }
    }
    const uint32_t before = out->GetNumberOfBitsUsed();
    out->AlignWritePosition();
    out->Write(uint16_t(written));
    out->Write(&scratch, scratch.GetNumberOfBitsUsed());

    // A cut range is counted in written but keeps its tail, so it is not removed. Once the whole
    // ranges before it are gone it stands at index 0, where its start is moved past the last value
    // sent.
    const unsigned whole = cut ? written - 1 : written;
    for (unsigned i = 0; i < whole; ++i) {
        ranges.RemoveAtIndex(0);
    }
    if (cut) {
        ranges[0].minIndex = RangeType(lastWritten.val + 1);
    }
    return out->GetNumberOfBitsUsed() - before;
}

// Replaces the previous contents. After a false return the list still holds the ranges read before
// the failure.
template <typename RangeType>
bool RangeList<RangeType>::Deserialize(MorviaRudp::BitStream* in) {
    ranges.Clear(ranges.AllocationSize() <= KEPT_STORAGE, __FILE__, __LINE__);
    in->AlignReadPosition();
    uint16_t count = 0;
    if (!in->Read(count)) {
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t single = 0;
        RangeType minIndex, maxIndex;
        if (!in->Read(single) || !in->Read(minIndex)) {
            return false;
        }
        if (single == 0) {
            if (!in->Read(maxIndex) || maxIndex < minIndex) {
                return false;
            }
        } else {
            maxIndex = minIndex;
        }
        ranges.Insert({minIndex, maxIndex}, __FILE__, __LINE__);
    }
    return true;
}

template class RangeList<uint24_t>;

std::ostream& operator<<(std::ostream& out, const RangeList<uint24_t>& list) {
    out << '{';
    for (unsigned i = 0; i < list.Size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        if (list[i].minIndex == list[i].maxIndex) {
            out << list[i].minIndex.val;
        } else {
            out << '[' << list[i].minIndex.val << ',' << list[i].maxIndex.val << ']';
        }
    }
    return out << '}';
}

const char* ValidateReceivedRanges(const RangeList<uint24_t>& list) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < list.Size(); ++i) {
        const RangeNode<uint24_t>& range = list[i];
        if (range.minIndex.val == uint24_t::MASK || range.maxIndex.val == uint24_t::MASK) {
            return "minIndex or maxIndex has invalid value";
        }
        // Adds the distance between the ends, so [5,9] counts 4 and a single value counts 0.
        // Testing after each addition keeps the sum far from overflow, given that Deserialize
        // refuses an end below its start.
        sum += range.maxIndex.val - range.minIndex.val;
        if (sum > MAX_RANGE_SUM) {
            return "ranges sum too big";
        }
        // Each range must start above the end of the one before, which rejects unsorted and
        // repeated ranges too. Ranges that merely touch, such as [1,2] and [3,4], pass.
        if (i > 0 && list[i - 1].maxIndex >= range.minIndex) {
            return "ovelapped ranges";
        }
    }
    return nullptr;
}

}  // namespace DataStructures
