#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviaRudp/bitstream/Uint24.h"

namespace MorviaRudp {

struct RudpGUID;
struct SystemAddress;

// A growable buffer written and read bit by bit. Bit i of the stream is
// bit (0x80 >> i % 8) of byte i / 8; typed integers travel big-endian, a
// uint24_t little-endian. Every read is checked against the bits written
// and fails with false, leaving the read position as documented per call.
// Writes do not fail; a stream over borrowed bytes is copied to owned
// storage before it grows. One thread at a time.
class BitStream {
public:
    static constexpr uint32_t INLINE_BYTES = 256;
    // Writes that would take a stream beyond this many bits are ignored.
    static constexpr uint32_t MAX_BITS = 0x7FFFFFFF;

    BitStream();
    explicit BitStream(uint32_t initialBytesToAllocate);
    // Over `lengthInBytes` bytes, all of them unread. With `copyData` the
    // bytes are copied; without it they are read (and written) in place and
    // must outlive the stream.
    BitStream(unsigned char* bytes, uint32_t lengthInBytes, bool copyData);
    ~BitStream();
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    static BitStream* GetInstance();
    static void DestroyInstance(BitStream* stream);

    // Positions and storage.
    void Reset() { numberOfBitsUsed = readOffset = 0; }
    void ResetReadPointer() { readOffset = 0; }
    void ResetWritePointer() { numberOfBitsUsed = 0; }
    void SetWriteOffset(uint32_t bits) { numberOfBitsUsed = bits; }
    // Advance the read position; false, clamped to the end, past the end.
    bool IgnoreBits(uint32_t numberOfBits);
    bool IgnoreBytes(uint32_t numberOfBytes);
    uint32_t GetNumberOfBitsUsed() const { return numberOfBitsUsed; }
    uint32_t GetWriteOffset() const { return numberOfBitsUsed; }
    uint32_t GetNumberOfBytesUsed() const { return (numberOfBitsUsed + 7) >> 3; }
    uint32_t GetNumberOfUnreadBits() const {
        return readOffset < numberOfBitsUsed ? numberOfBitsUsed - readOffset : 0;
    }
    uint32_t GetReadOffset() const { return readOffset; }
    void SetReadOffset(uint32_t bits) { readOffset = bits; }
    unsigned char* GetData() const { return data; }
    uint32_t GetNumberOfBitsAllocated() const { return numberOfBitsAllocated; }
    void SetNumberOfBitsAllocated(uint32_t bits) { numberOfBitsAllocated = bits; }
    void AlignWritePosition();
    void AlignReadPosition();
    // Borrows `bytes` (at least GetNumberOfBitsAllocated() bits); positions stay.
    void SetData(unsigned char* bytes);
    // Makes borrowed storage owned.
    void AssertCopyData();
    // A copy of the used bytes from the allocation hooks; returns the bits used.
    uint32_t CopyData(unsigned char** out) const;
    void PadWithZeroToByteLength(uint32_t bytes);

    // Raw bits.
    void Write0();
    void Write1();
    // The next bit; false, without moving, when none is left.
    bool ReadBit();
    void WriteBits(const unsigned char* bytes, uint32_t numberOfBits, bool rightAlignedBits = true);
    // Fills (numberOfBits + 7) / 8 bytes; false, nothing read, for 0 bits or
    // fewer unread.
    bool ReadBits(unsigned char* bytes, uint32_t numberOfBits, bool alignBitsToRight = true);

    // Bytes.
    void Write(const char* bytes, uint32_t numberOfBytes);
    void Write(const unsigned char* bytes, uint32_t numberOfBytes);
    bool Read(char* bytes, uint32_t numberOfBytes);
    bool Read(unsigned char* bytes, uint32_t numberOfBytes);
    void WriteAlignedBytes(const unsigned char* bytes, uint32_t numberOfBytes);
    bool ReadAlignedBytes(unsigned char* bytes, uint32_t numberOfBytes);

    // Stream to stream: bits from the source's read position.
    void Write(BitStream* source, uint32_t numberOfBits);
    void Write(BitStream* source);
    void Write(BitStream& source, uint32_t numberOfBits) { Write(&source, numberOfBits); }
    void Write(BitStream& source) { Write(&source); }
    bool Read(BitStream* destination, uint32_t numberOfBits);
    bool Read(BitStream* destination);
    bool Read(BitStream& destination, uint32_t numberOfBits) { return Read(&destination, numberOfBits); }
    bool Read(BitStream& destination) { return Read(&destination); }

    // Typed values, big-endian; on failure the value is unchanged.
    void Write(bool value) { value ? Write1() : Write0(); }
    void Write(uint8_t value) { WriteTyped(&value, sizeof value); }
    void Write(int8_t value) { WriteTyped(&value, sizeof value); }
    void Write(char value) { WriteTyped(&value, sizeof value); }
    void Write(uint16_t value) { WriteTyped(&value, sizeof value); }
    void Write(int16_t value) { WriteTyped(&value, sizeof value); }
    void Write(uint32_t value) { WriteTyped(&value, sizeof value); }
    void Write(int32_t value) { WriteTyped(&value, sizeof value); }
    void Write(uint64_t value) { WriteTyped(&value, sizeof value); }
    void Write(int64_t value) { WriteTyped(&value, sizeof value); }
    void Write(float value) { WriteTyped(&value, sizeof value); }
    void Write(double value) { WriteTyped(&value, sizeof value); }
    void Write(uint24_t value);
    bool Read(bool& value);
    bool Read(uint8_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(int8_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(char& value) { return ReadTyped(&value, sizeof value); }
    bool Read(uint16_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(int16_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(uint32_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(int32_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(uint64_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(int64_t& value) { return ReadTyped(&value, sizeof value); }
    bool Read(float& value) { return ReadTyped(&value, sizeof value); }
    bool Read(double& value) { return ReadTyped(&value, sizeof value); }
    bool Read(uint24_t& value);
    // Seven bytes: version 4, the inverted address, the port. A version
    // other than 4 fails and leaves the address as it was.
    void Write(const SystemAddress& address);
    bool Read(SystemAddress& address);
    // The 64-bit value only.
    void Write(const RudpGUID& guid);
    bool Read(RudpGUID& guid);

    // Whole bytes at the write (read) position, which the caller has aligned;
    // the 16- and 32-bit forms take host order and travel big-endian.
    void WriteAlignedVar8(const char* bytes);
    void WriteAlignedVar16(const char* bytes);
    void WriteAlignedVar32(const char* bytes);
    bool ReadAlignedVar8(char* bytes);
    bool ReadAlignedVar16(char* bytes);
    bool ReadAlignedVar32(char* bytes);

    // Compressed integers. `size` is a bit count, a multiple of 8; the
    // typed forms pass the value's big-endian bytes as unsigned data.
    void WriteCompressed(const unsigned char* bytes, uint32_t size, bool unsignedData);
    bool ReadCompressed(unsigned char* bytes, uint32_t size, bool unsignedData);
    void WriteCompressed(uint8_t value) { WriteCompressed(&value, 8, true); }
    void WriteCompressed(uint16_t value) { WriteCompressedTyped(&value, sizeof value); }
    void WriteCompressed(int16_t value) { WriteCompressedTyped(&value, sizeof value); }
    void WriteCompressed(uint32_t value) { WriteCompressedTyped(&value, sizeof value); }
    void WriteCompressed(int32_t value) { WriteCompressedTyped(&value, sizeof value); }
    void WriteCompressed(uint64_t value) { WriteCompressedTyped(&value, sizeof value); }
    void WriteCompressed(int64_t value) { WriteCompressedTyped(&value, sizeof value); }
    bool ReadCompressed(uint8_t& value) { return ReadCompressed(&value, 8, true); }
    bool ReadCompressed(uint16_t& value) { return ReadCompressedTyped(&value, sizeof value); }
    bool ReadCompressed(int16_t& value) { return ReadCompressedTyped(&value, sizeof value); }
    bool ReadCompressed(uint32_t& value) { return ReadCompressedTyped(&value, sizeof value); }
    bool ReadCompressed(int32_t& value) { return ReadCompressedTyped(&value, sizeof value); }
    bool ReadCompressed(uint64_t& value) { return ReadCompressedTyped(&value, sizeof value); }
    bool ReadCompressed(int64_t& value) { return ReadCompressedTyped(&value, sizeof value); }

    // Length-prefixed byte blocks: a compressed u32 length, then aligned bytes.
    void WriteAlignedBytesSafe(const char* bytes, uint32_t inputLength, uint32_t maxBytesToWrite);
    // The length is cut to `maxBytesToRead`, the size of `bytes`.
    bool ReadAlignedBytesSafe(char* bytes, int& inputLength, int maxBytesToRead);
    bool ReadAlignedBytesSafe(char* bytes, uint32_t& inputLength, uint32_t maxBytesToRead);
    // Frees *bytes through the hooks first; the new block is the caller's to
    // free, also when the final read fails.
    bool ReadAlignedBytesSafeAlloc(char** bytes, int& inputLength, uint32_t maxBytesToRead);
    bool ReadAlignedBytesSafeAlloc(char** bytes, uint32_t& inputLength, uint32_t maxBytesToRead);

    // A text written as a u16 length and aligned bytes, into a buffer of
    // `capacity` bytes (at least 1): a longer text is read whole and cut
    // to capacity - 1 characters. Always terminated on success.
    bool ReadString(char* text, size_t capacity);

    // 16-bit floats over [floatMin, floatMax], floatMin < floatMax.
    void WriteFloat16(float value, float floatMin, float floatMax);
    bool ReadFloat16(float& value, float floatMin, float floatMax);
    bool SerializeFloat16(bool writeToBitstream, float& value, float floatMin, float floatMax);

    // Byte order.
    static bool IsNetworkOrderInternal() { return false; }
    static void ReverseBytes(const unsigned char* input, unsigned char* output, uint32_t length);
    static void ReverseBytesInPlace(unsigned char* bytes, uint32_t length);
    // Reverses `length` stored bytes from `byteOffset`; nothing outside the storage.
    void EndianSwapBytes(uint32_t byteOffset, uint32_t length);

    // Diagnostics. `out` holds at least 2000 + 12 bytes.
    void PrintBits(char* out) const;
    void PrintBits() const {}
    // `out` holds 3 bytes per used byte plus 1.
    void PrintHex(char* out) const;
    void PrintHex() const {}
    void AssertStreamEmpty() const {}
    static int NumberOfLeadingZeroes(uint8_t x);
    static int NumberOfLeadingZeroes(uint16_t x);
    static int NumberOfLeadingZeroes(uint32_t x);
    static int NumberOfLeadingZeroes(uint64_t x);
    static int NumberOfLeadingZeroes(int8_t x) { return NumberOfLeadingZeroes(static_cast<uint8_t>(x)); }
    static int NumberOfLeadingZeroes(int16_t x) { return NumberOfLeadingZeroes(static_cast<uint16_t>(x)); }
    static int NumberOfLeadingZeroes(int32_t x) { return NumberOfLeadingZeroes(static_cast<uint32_t>(x)); }
    static int NumberOfLeadingZeroes(int64_t x) { return NumberOfLeadingZeroes(static_cast<uint64_t>(x)); }

private:
    // Makes room for `numberOfBits` more; false when the stream would pass MAX_BITS.
    bool AddBitsAndReallocate(uint32_t numberOfBits);
    void WriteTyped(const void* value, uint32_t size);
    bool ReadTyped(void* value, uint32_t size);
    void WriteCompressedTyped(const void* value, uint32_t size);
    bool ReadCompressedTyped(void* value, uint32_t size);
    bool HasUnread(uint64_t numberOfBits) const {
        return static_cast<uint64_t>(readOffset) + numberOfBits <= numberOfBitsUsed;
    }

    uint32_t numberOfBitsUsed;
    uint32_t numberOfBitsAllocated;
    uint32_t readOffset;
    unsigned char* data;
    bool copyData;
    unsigned char stackData[INLINE_BYTES];
};

}  // namespace MorviaRudp
