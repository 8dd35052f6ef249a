/*
 * Packs values into a byte buffer bit by bit and takes them out in the same order. Writes make
 * room through AddBitsAndReallocate and append at numberOfBitsUsed; reads check what is left and
 * advance readOffset, so the two positions are independent. The stream holds no type information,
 * so the reader must mirror the writer's calls in order. Storage is the inline array, a block from
 * the allocation hooks or a caller's buffer; copyData and a comparison with stackData tell which
 * of them has to be freed.
 */
#include "MorviaRudp/bitstream/BitStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {
namespace {

constexpr uint32_t INLINE_BITS = BitStream::INLINE_BYTES * 8;
constexpr uint64_t GROWTH_STEP_BITS = 1048576;

uint32_t BytesForBits(uint64_t bits) {
    return static_cast<uint32_t>((bits + 7) >> 3);
}

}  // namespace

BitStream::BitStream()
    : numberOfBitsUsed(0),
      numberOfBitsAllocated(INLINE_BITS),
      readOffset(0),
      data(stackData),
      copyData(true) {}

BitStream::BitStream(uint32_t initialBytesToAllocate) : BitStream() {
    if (initialBytesToAllocate > INLINE_BYTES) {
        // The cap keeps bytes * 8 within 32 bits: MAX_BITS / 8 is 268435455 bytes, or 2147483640
        // bits. Requests of up to 256 bytes stay in the inline array.
        const uint32_t bytes = std::min(initialBytesToAllocate, MAX_BITS / 8);
        data = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
        numberOfBitsAllocated = bytes * 8;
    }
}

BitStream::BitStream(unsigned char* bytes, uint32_t lengthInBytes, bool copy)
    : numberOfBitsUsed(0), numberOfBitsAllocated(0), readOffset(0), data(nullptr), copyData(copy) {
    const uint32_t length = std::min(lengthInBytes, MAX_BITS / 8);
    numberOfBitsUsed = numberOfBitsAllocated = length * 8;
    if (!copyData) {
        data = bytes;
        return;
    }
    if (length == 0) {
        return;
    }
    if (length <= INLINE_BYTES) {
        data = stackData;
        numberOfBitsAllocated = INLINE_BITS;
    } else {
        data = static_cast<unsigned char*>(rudpMalloc_Ex(length, __FILE__, __LINE__));
    }
    std::memcpy(data, bytes, length);
}

BitStream::~BitStream() {
    if (copyData && data != nullptr && data != stackData) {
        rudpFree_Ex(data, __FILE__, __LINE__);
    }
}

BitStream* BitStream::GetInstance() {
    void* memory = rudpMalloc_Ex(sizeof(BitStream), __FILE__, __LINE__);
    return memory != nullptr ? new (memory) BitStream() : nullptr;
}

void BitStream::DestroyInstance(BitStream* stream) {
    if (stream == nullptr) {
        return;
    }
    // The object was built by placement new in GetInstance, so its destructor has to run by hand,
    // before the memory under it goes back to the hooks.
    stream->~BitStream();
    rudpFree_Ex(stream, __FILE__, __LINE__);
}

bool BitStream::IgnoreBits(uint32_t numberOfBits) {
    if (!HasUnread(numberOfBits)) {
        readOffset = std::max(readOffset, numberOfBitsUsed);
        return false;
    }
    readOffset += numberOfBits;
    return true;
}

bool BitStream::IgnoreBytes(uint32_t numberOfBytes) {
    const uint64_t bits = static_cast<uint64_t>(numberOfBytes) * 8;
    if (!HasUnread(bits)) {
        readOffset = std::max(readOffset, numberOfBitsUsed);
        return false;
    }
    readOffset += static_cast<uint32_t>(bits);
    return true;
}

// Moves to the next byte boundary, 13 to 16 for instance, without storing anything: the write
// methods leave the unused low bits of a started byte zero, so the skipped bits read as zero.
void BitStream::AlignWritePosition() {
    const uint32_t aligned = (numberOfBitsUsed + 7) & ~7u;
    if (aligned != numberOfBitsUsed && AddBitsAndReallocate(aligned - numberOfBitsUsed)) {
        numberOfBitsUsed = aligned;
    }
}

// May land behind the last written bit: with 13 bits used, position 12 becomes 16. HasUnread and
// GetNumberOfUnreadBits allow for that and report nothing left.
void BitStream::AlignReadPosition() {
    readOffset = static_cast<uint32_t>((uint64_t{readOffset} + 7) & ~uint64_t{7});
}

void BitStream::SetData(unsigned char* bytes) {
    if (copyData && data != nullptr && data != stackData) {
        rudpFree_Ex(data, __FILE__, __LINE__);
    }
    data = bytes;
    copyData = false;
}

void BitStream::AssertCopyData() {
    if (copyData) {
        return;
    }
    // Copies the full capacity, not just the used bytes, since numberOfBitsAllocated stays as it
    // is and must hold for the new block too. A borrowed buffer must therefore be readable up to
    // that capacity.
    const uint32_t bytes = BytesForBits(numberOfBitsAllocated);
    unsigned char* owned = nullptr;
    if (bytes > 0) {
        owned = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
        std::memcpy(owned, data, bytes);
    }
    data = owned;
    copyData = true;
}

uint32_t BitStream::CopyData(unsigned char** out) const {
    const uint32_t bytes = GetNumberOfBytesUsed();
    *out = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
    if (bytes > 0 && *out != nullptr) {
        std::memcpy(*out, data, bytes);
    }
    return numberOfBitsUsed;
}

void BitStream::PadWithZeroToByteLength(uint32_t bytes) {
    if (GetNumberOfBytesUsed() >= bytes) {
        return;
    }
    // Aligning first lets the rest be filled with whole bytes: 13 bits padded to 5 bytes go to 16,
    // then 3 zero bytes bring the count to 40.
    AlignWritePosition();
    const uint32_t extra = bytes - GetNumberOfBytesUsed();
    if (!AddBitsAndReallocate(extra * 8)) {
        return;
    }
    std::memset(data + GetNumberOfBytesUsed(), 0, extra);
    numberOfBitsUsed += extra * 8;
}

bool BitStream::AddBitsAndReallocate(uint32_t numberOfBits) {
    const uint64_t need = uint64_t{numberOfBitsUsed} + numberOfBits;
    if (need == 0) {
        return true;
    }
    if (need > MAX_BITS) {
        return false;
    }
    // Compared in bytes because a capacity such as 4098 bits has 513 bytes behind it, which is
    // room for 4104 bits.
    if (BytesForBits(need) <= BytesForBits(numberOfBitsAllocated)) {
        return true;
    }
    // Never grow a caller's buffer: take a private copy first.
    AssertCopyData();
    // Doubling keeps many small writes cheap; past 1048576 bits a fixed step limits the spare
    // room. One bit more than a full inline array needs 2049, giving 4098 bits in 513 bytes. Even
    // MAX_BITS plus the step fits 32 bits.
    const uint64_t capacity = need <= GROWTH_STEP_BITS ? need * 2 : need + GROWTH_STEP_BITS;
    const uint32_t bytes = BytesForBits(capacity);
    if (data == stackData) {
        if (bytes > INLINE_BYTES) {
            unsigned char* heap = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
            std::memcpy(heap, stackData, BytesForBits(numberOfBitsAllocated));
            data = heap;
        }
    } else {
        data = static_cast<unsigned char*>(rudpRealloc_Ex(data, bytes, __FILE__, __LINE__));
    }
    numberOfBitsAllocated = std::max<uint32_t>(numberOfBitsAllocated, static_cast<uint32_t>(capacity));
    return true;
}

void BitStream::Write0() {
    if (!AddBitsAndReallocate(1)) {
        return;
    }
    // A fresh byte is assigned whole, which clears whatever the storage held; later bits in it can
    // then be OR-ed in or, for a zero, just counted.
    if ((numberOfBitsUsed & 7) == 0) {
        data[numberOfBitsUsed >> 3] = 0;
    }
    ++numberOfBitsUsed;
}

void BitStream::Write1() {
    if (!AddBitsAndReallocate(1)) {
        return;
    }
    const uint32_t bitOffset = numberOfBitsUsed & 7;
    if (bitOffset == 0) {
        data[numberOfBitsUsed >> 3] = 0x80;
    } else {
        data[numberOfBitsUsed >> 3] |= 0x80 >> bitOffset;
    }
    ++numberOfBitsUsed;
}

// The result false means either a zero bit or the end of the data; Read(bool&) checks the position
// first to tell them apart.
bool BitStream::ReadBit() {
    if (readOffset >= numberOfBitsUsed) {
        return false;
    }
    const bool bit = (data[readOffset >> 3] & (0x80 >> (readOffset & 7))) != 0;
    ++readOffset;
    return bit;
}

void BitStream::WriteBits(const unsigned char* in, uint32_t numberOfBits, bool rightAlignedBits) {
    if (numberOfBits == 0 || !AddBitsAndReallocate(numberOfBits)) {
        return;
    }
    const uint32_t bitOffset = numberOfBitsUsed & 7;
    if (bitOffset == 0 && (numberOfBits & 7) == 0) {
        std::memcpy(data + (numberOfBitsUsed >> 3), in, numberOfBits >> 3);
        numberOfBitsUsed += numberOfBits;
        return;
    }
    // Every step but the last takes 8 bits, so bitOffset holds for the whole loop. At offset 3 the
    // byte 0xFF puts 0x1F into the current byte and 0xE0 into the next.
    uint32_t remaining = numberOfBits;
    for (uint32_t offset = 0; remaining > 0; ++offset) {
        unsigned int byte = in[offset];
        // A short last byte is moved to the top and stripped of stray bits, which would otherwise
        // mix with later writes to the same byte. Three bits of value 5 become 0xA0 under the mask
        // 0xE0.
        if (remaining < 8) {
            if (rightAlignedBits) {
                byte <<= 8 - remaining;
            }
            byte &= (0xFF00u >> remaining) & 0xFF;
        }
        unsigned char* target = data + (numberOfBitsUsed >> 3);
        if (bitOffset == 0) {
            target[0] = static_cast<unsigned char>(byte);
        } else {
            target[0] |= static_cast<unsigned char>(byte >> bitOffset);
            // The next byte is touched only when bits spill into it, as it may lie beyond the
            // allocated storage.
            if (remaining > 8 - bitOffset) {
                target[1] = static_cast<unsigned char>(byte << (8 - bitOffset));
            }
        }
        const uint32_t step = remaining >= 8 ? 8 : remaining;
        numberOfBitsUsed += step;
        remaining -= step;
    }
}

bool BitStream::ReadBits(unsigned char* out, uint32_t numberOfBits, bool alignBitsToRight) {
    if (numberOfBits == 0 || !HasUnread(numberOfBits)) {
        return false;
    }
    const uint32_t bitOffset = readOffset & 7;
    if (bitOffset == 0 && (numberOfBits & 7) == 0) {
        std::memcpy(out, data + (readOffset >> 3), numberOfBits >> 3);
        readOffset += numberOfBits;
        return true;
    }
    std::memset(out, 0, BytesForBits(numberOfBits));
    uint32_t remaining = numberOfBits;
    for (uint32_t offset = 0; remaining > 0; ++offset) {
        const unsigned char* source = data + (readOffset >> 3);
        unsigned int byte = static_cast<unsigned int>(source[0]) << bitOffset;
        if (bitOffset > 0 && remaining > 8 - bitOffset) {
            byte |= source[1] >> (8 - bitOffset);
        }
        if (remaining >= 8) {
            out[offset] = static_cast<unsigned char>(byte);
            readOffset += 8;
            remaining -= 8;
        } else {
            // The left shift pushed already consumed bits above bit 7; they must go before the
            // right shift would bring them back down. Right alignment turns the 3 bits in 0xA0
            // back into 5.
            byte &= 0xFF;
            if (alignBitsToRight) {
                byte >>= 8 - remaining;
            }
            out[offset] = static_cast<unsigned char>(byte);
            readOffset += remaining;
            remaining = 0;
        }
    }
    return true;
}

void BitStream::Write(const char* bytes, uint32_t numberOfBytes) {
    Write(reinterpret_cast<const unsigned char*>(bytes), numberOfBytes);
}

void BitStream::Write(const unsigned char* bytes, uint32_t numberOfBytes) {
    if (numberOfBytes == 0) {
        return;
    }
    const uint64_t bits = uint64_t{numberOfBytes} * 8;
    // Tested before narrowing: 0x20000001 bytes are 0x100000008 bits, which would become 8 in 32
    // bits.
    if (bits > MAX_BITS) {
        return;
    }
    WriteBits(bytes, static_cast<uint32_t>(bits), true);
}

bool BitStream::Read(char* bytes, uint32_t numberOfBytes) {
    return Read(reinterpret_cast<unsigned char*>(bytes), numberOfBytes);
}

bool BitStream::Read(unsigned char* bytes, uint32_t numberOfBytes) {
    const uint64_t bits = uint64_t{numberOfBytes} * 8;
    if ((readOffset & 7) == 0) {
        if (!HasUnread(bits)) {
            return false;
        }
        if (numberOfBytes > 0) {
            std::memcpy(bytes, data + (readOffset >> 3), numberOfBytes);
        }
        readOffset += static_cast<uint32_t>(bits);
        return true;
    }
    return bits <= MAX_BITS && ReadBits(bytes, static_cast<uint32_t>(bits), true);
}

void BitStream::WriteAlignedBytes(const unsigned char* bytes, uint32_t numberOfBytes) {
    AlignWritePosition();
    Write(bytes, numberOfBytes);
}

bool BitStream::ReadAlignedBytes(unsigned char* bytes, uint32_t numberOfBytes) {
    if (numberOfBytes == 0) {
        return false;
    }
    // The alignment stays in effect even if the bytes then turn out to be missing, so a failed
    // call can still move the position by up to 7 bits.
    AlignReadPosition();
    const uint64_t bits = uint64_t{numberOfBytes} * 8;
    if (!HasUnread(bits)) {
        return false;
    }
    std::memcpy(bytes, data + (readOffset >> 3), numberOfBytes);
    readOffset += static_cast<uint32_t>(bits);
    return true;
}

void BitStream::Write(BitStream* source, uint32_t numberOfBits) {
    uint32_t remaining = std::min(numberOfBits, source->GetNumberOfUnreadBits());
    if (remaining == 0 || !AddBitsAndReallocate(remaining)) {
        return;
    }
    // When both positions are on a byte boundary, whole bytes are copied in one go and at most 7
    // bits are left for the loop: 20 bits are 2 bytes and 4 single bits.
    if ((source->readOffset & 7) == 0 && (numberOfBitsUsed & 7) == 0) {
        const uint32_t wholeBytes = remaining >> 3;
        std::memcpy(data + (numberOfBitsUsed >> 3), source->data + (source->readOffset >> 3), wholeBytes);
        numberOfBitsUsed += wholeBytes * 8;
        source->readOffset += wholeBytes * 8;
        remaining &= 7;
    }
    while (remaining-- > 0 && source->readOffset < source->numberOfBitsUsed) {
        const uint32_t bitOffset = numberOfBitsUsed & 7;
        if (bitOffset == 0) {
            data[numberOfBitsUsed >> 3] = 0;
        }
        if (source->ReadBit()) {
            data[numberOfBitsUsed >> 3] |= 0x80 >> bitOffset;
        }
        ++numberOfBitsUsed;
    }
}

void BitStream::Write(BitStream* source) {
    Write(source, source->GetNumberOfUnreadBits());
}

bool BitStream::Read(BitStream* destination, uint32_t numberOfBits) {
    if (GetNumberOfUnreadBits() < numberOfBits) {
        return false;
    }
    destination->Write(this, numberOfBits);
    return true;
}

bool BitStream::Read(BitStream* destination) {
    destination->Write(this);
    return true;
}

// The size must not exceed the 8-byte buffer. The reversal is unconditional and takes a
// little-endian host for granted: 0x1234 lies there as 34 12 and travels as 12 34.
void BitStream::WriteTyped(const void* value, uint32_t size) {
    unsigned char reversed[8];
    ReverseBytes(static_cast<const unsigned char*>(value), reversed, size);
    WriteBits(reversed, size * 8, true);
}

bool BitStream::ReadTyped(void* value, uint32_t size) {
    unsigned char bytes[8];
    if (!ReadBits(bytes, size * 8, true)) {
        return false;
    }
    ReverseBytes(bytes, static_cast<unsigned char*>(value), size);
    return true;
}

bool BitStream::Read(bool& value) {
    if (readOffset >= numberOfBitsUsed) {
        return false;
    }
    value = ReadBit();
    return true;
}

void BitStream::Write(uint24_t value) {
    AlignWritePosition();
    // Low byte first, unlike the other integers, so 0x010203 is stored as 03 02 01.
    const unsigned char bytes[3] = {static_cast<unsigned char>(value.val),
                                    static_cast<unsigned char>(value.val >> 8),
                                    static_cast<unsigned char>(value.val >> 16)};
    WriteBits(bytes, 24, true);
}

bool BitStream::Read(uint24_t& value) {
    AlignReadPosition();
    unsigned char bytes[3];
    if (!ReadBits(bytes, 24, true)) {
        return false;
    }
    value.val = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
    return true;
}

void BitStream::WriteAlignedVar8(const char* bytes) {
    WriteBits(reinterpret_cast<const unsigned char*>(bytes), 8, true);
}

void BitStream::WriteAlignedVar16(const char* bytes) {
    WriteTyped(bytes, 2);
}

void BitStream::WriteAlignedVar32(const char* bytes) {
    WriteTyped(bytes, 4);
}

bool BitStream::ReadAlignedVar8(char* bytes) {
    return ReadBits(reinterpret_cast<unsigned char*>(bytes), 8, true);
}

bool BitStream::ReadAlignedVar16(char* bytes) {
    return ReadTyped(bytes, 2);
}

bool BitStream::ReadAlignedVar32(char* bytes) {
    return ReadTyped(bytes, 4);
}

// Scans from the last byte down to byte 1. A byte equal to the filler costs a single 1 bit; the
// first other one ends the scan with a 0 bit, followed by all bytes up to and including it. If the
// scan gets down to byte 0, a flag tells whether its low nibble is enough. As unsigned data, 05 00
// 00 00 takes 8 bits and 12 34 00 00 takes 19.
void BitStream::WriteCompressed(const unsigned char* bytes, uint32_t size, bool unsignedData) {
    const unsigned char empty = unsignedData ? 0x00 : 0xFF;
    for (uint32_t k = size / 8 - 1; k >= 1 && k < size / 8; --k) {
        if (bytes[k] == empty) {
            Write1();
            continue;
        }
        Write0();
        WriteBits(bytes, (k + 1) * 8, true);
        return;
    }
    const bool smallNibble = unsignedData ? (bytes[0] & 0xF0) == 0x00 : (bytes[0] & 0xF0) == 0xF0;
    if (smallNibble) {
        Write1();
        WriteBits(bytes, 4, true);
    } else {
        Write0();
        WriteBits(bytes, 8, true);
    }
}

// Follows the writer's flags in the same order: 1 restores a filler byte, 0 means that this byte
// and those before it follow in full. On failure the array may be partly filled.
bool BitStream::ReadCompressed(unsigned char* bytes, uint32_t size, bool unsignedData) {
    const unsigned char empty = unsignedData ? 0x00 : 0xFF;
    for (uint32_t k = size / 8 - 1; k >= 1 && k < size / 8; --k) {
        bool bit = false;
        if (!Read(bit)) {
            return false;
        }
        if (bit) {
            bytes[k] = empty;
            continue;
        }
        return ReadBits(bytes, (k + 1) * 8, true);
    }
    bool bit = false;
    if (!Read(bit)) {
        return false;
    }
    if (!bit) {
        return ReadBits(bytes, 8, true);
    }
    if (!ReadBits(bytes, 4, true)) {
        return false;
    }
    if (!unsignedData) {
        // The writer sent the low nibble alone because the upper four bits were ones; ReadBits
        // left them zero, so they are put back.
        bytes[0] |= 0xF0;
    }
    return true;
}

void BitStream::WriteCompressedTyped(const void* value, uint32_t size) {
    unsigned char bytes[8];
    // The bytes are compressed in wire order, so on a little-endian host the scan meets the
    // value's least significant byte first. A 32-bit zero shrinks to 8 bits.
    ReverseBytes(static_cast<const unsigned char*>(value), bytes, size);
    WriteCompressed(bytes, size * 8, true);
}

bool BitStream::ReadCompressedTyped(void* value, uint32_t size) {
    unsigned char bytes[8];
    if (!ReadCompressed(bytes, size * 8, true)) {
        return false;
    }
    ReverseBytes(bytes, static_cast<unsigned char*>(value), size);
    return true;
}

void BitStream::WriteAlignedBytesSafe(const char* bytes, uint32_t inputLength, uint32_t maxBytesToWrite) {
    if (bytes == nullptr || inputLength == 0) {
        // Null or empty input is sent as length 0 with no alignment after it; the reader likewise
        // returns at length 0 without aligning.
        WriteCompressed(uint32_t{0});
        return;
    }
    const uint32_t length = std::min(inputLength, maxBytesToWrite);
    WriteCompressed(length);
    WriteAlignedBytes(reinterpret_cast<const unsigned char*>(bytes), length);
}

bool BitStream::ReadAlignedBytesSafe(char* bytes, int& inputLength, int maxBytesToRead) {
    uint32_t length = 0;
    const bool result = ReadAlignedBytesSafe(bytes, length, static_cast<uint32_t>(maxBytesToRead));
    inputLength = static_cast<int>(length);
    return result;
}

bool BitStream::ReadAlignedBytesSafe(char* bytes, uint32_t& inputLength, uint32_t maxBytesToRead) {
    if (!ReadCompressed(inputLength)) {
        return false;
    }
    inputLength = std::min(inputLength, maxBytesToRead);
    if (inputLength == 0) {
        return true;
    }
    return ReadAlignedBytes(reinterpret_cast<unsigned char*>(bytes), inputLength);
}

bool BitStream::ReadAlignedBytesSafeAlloc(char** bytes, int& inputLength, uint32_t maxBytesToRead) {
    uint32_t length = 0;
    const bool result = ReadAlignedBytesSafeAlloc(bytes, length, maxBytesToRead);
    inputLength = static_cast<int>(length);
    return result;
}

bool BitStream::ReadAlignedBytesSafeAlloc(char** bytes, uint32_t& inputLength, uint32_t maxBytesToRead) {
    // *bytes must be initialised on entry, as it is freed right away; clearing it afterwards keeps
    // the caller from holding a dead pointer when a later step fails.
    rudpFree_Ex(*bytes, __FILE__, __LINE__);
    *bytes = nullptr;
    if (!ReadCompressed(inputLength)) {
        return false;
    }
    inputLength = std::min(inputLength, maxBytesToRead);
    if (inputLength == 0) {
        return true;
    }
    // A length past what is left fails before anything that large is allocated.
    AlignReadPosition();
    // ReadAlignedBytes aligns before it checks, so this test has to use the aligned position too;
    // the second alignment then changes nothing.
    if (!HasUnread(uint64_t{inputLength} * 8)) {
        return false;
    }
    *bytes = static_cast<char*>(rudpMalloc_Ex(inputLength, __FILE__, __LINE__));
    return ReadAlignedBytes(reinterpret_cast<unsigned char*>(*bytes), inputLength);
}

bool BitStream::ReadString(char* text, size_t capacity) {
    if (capacity == 0) {
        return false;
    }
    text[0] = '\0';
    uint16_t length = 0;
    if (!Read(length)) {
        return false;
    }
    AlignReadPosition();
    if (length == 0) {
        return true;
    }
    if (!HasUnread(uint64_t{length} * 8)) {
        return false;
    }
    // Length 10 into capacity 8 keeps 7 characters and the terminator, yet the position moves on
    // by all 80 bits, so the next read starts behind the text.
    const size_t kept = std::min<size_t>(length, capacity - 1);
    std::memcpy(text, data + (readOffset >> 3), kept);
    text[kept] = '\0';
    readOffset += uint32_t{length} * 8;
    return true;
}

void BitStream::WriteFloat16(float value, float floatMin, float floatMax) {
    // Maps the range to 0..65535 and drops the fraction: 0 in [-1, 1] scales to 32767.5, is sent
    // as 32767 and comes back as about -0.000015.
    float scaled = ((value - floatMin) * 65535.0f) / (floatMax - floatMin);
    // Written as a negation so that NaN, which fails the comparison, also ends up at 0 instead of
    // reaching the integer cast.
    if (!(scaled >= 0.0f)) {
        scaled = 0.0f;
    }
    if (scaled > 65535.0f) {
        scaled = 65535.0f;
    }
    const uint16_t percentile = static_cast<uint16_t>(scaled);
    Write(percentile);
}

bool BitStream::ReadFloat16(float& value, float floatMin, float floatMax) {
    uint16_t percentile = 0;
    if (!Read(percentile)) {
        return false;
    }
    float result = (floatMax - floatMin) * (static_cast<float>(percentile) / 65535.0f) + floatMin;
    result = std::min(std::max(result, floatMin), floatMax);
    value = result;
    return true;
}

bool BitStream::SerializeFloat16(bool writeToBitstream, float& value, float floatMin, float floatMax) {
    if (writeToBitstream) {
        WriteFloat16(value, floatMin, floatMax);
        return true;
    }
    return ReadFloat16(value, floatMin, floatMax);
}

void BitStream::ReverseBytes(const unsigned char* input, unsigned char* output, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        output[i] = input[length - 1 - i];
    }
}

void BitStream::ReverseBytesInPlace(unsigned char* bytes, uint32_t length) {
    std::reverse(bytes, bytes + length);
}

void BitStream::EndianSwapBytes(uint32_t byteOffset, uint32_t length) {
    // The limit is the allocated storage, not the written part, and the sum is formed in 64 bits
    // so that a large offset cannot wrap.
    if (length < 2 || data == nullptr ||
        uint64_t{byteOffset} + length > BytesForBits(numberOfBitsAllocated)) {
        return;
    }
    ReverseBytesInPlace(data + byteOffset, length);
}

void BitStream::PrintBits(char* out) const {
    if (numberOfBitsUsed == 0) {
        std::strcpy(out, "No bits\n");
        return;
    }
    size_t length = 0;
    const uint32_t bytes = GetNumberOfBytesUsed();
    // A full byte takes 9 characters, so the last one starts at 1998 at the latest and ends at
    // 2007; newline and terminator bring the total to 2009.
    for (uint32_t i = 0; i < bytes && length < 2000; ++i) {
        const uint32_t bitsHere =
            (i == bytes - 1 && (numberOfBitsUsed & 7) != 0) ? (numberOfBitsUsed & 7) : 8;
        for (uint32_t bit = 0; bit < bitsHere; ++bit) {
            out[length++] = (data[i] & (0x80 >> bit)) ? '1' : '0';
        }
        out[length++] = ' ';
    }
    out[length++] = '\n';
    out[length] = '\0';
}

void BitStream::PrintHex(char* out) const {
    out[0] = '\0';
    size_t length = 0;
    for (uint32_t i = 0; i < GetNumberOfBytesUsed(); ++i) {
        length += static_cast<size_t>(std::snprintf(out + length, 4, "%02x ", data[i]));
    }
}

int BitStream::NumberOfLeadingZeroes(uint8_t x) {
    // The builtin is undefined for 0, hence the special case, and it counts in 32 bits, so the 24
    // bits added by promotion come off: 1 gives 31 - 24 = 7.
    return x == 0 ? 8 : __builtin_clz(x) - 24;
}
int BitStream::NumberOfLeadingZeroes(uint16_t x) {
    return x == 0 ? 16 : __builtin_clz(x) - 16;
}
int BitStream::NumberOfLeadingZeroes(uint32_t x) {
    return x == 0 ? 32 : __builtin_clz(x);
}
int BitStream::NumberOfLeadingZeroes(uint64_t x) {
    return x == 0 ? 64 : __builtin_clzll(x);
}

}  // namespace MorviaRudp
