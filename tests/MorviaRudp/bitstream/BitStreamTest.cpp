/*
 * Tests BitStream, which packs values bit by bit and reads them back through a separate read
 * position. Typed cases pair a write with its matching read and run at several bit offsets, while
 * golden strings fix the exact bits, so that writer and reader cannot drift together unnoticed.
 * Other tests cover the move from inline to heap storage, borrowed buffers, truncated or oversized
 * input and copying between streams. Reads must follow the order and kinds of the writes, since
 * the stream's bits carry no type information.
 */
#include "MorviaRudp/bitstream/BitStream.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BitText.h"

namespace MorviaRudp {
namespace {

using testsupport::BitBytes;
using testsupport::BitText;

// One write and its matching read; `check` reads back and compares.
struct TypedCase {
    const char* name;
    std::function<void(BitStream&)> write;
    // Must consume exactly the bits that write produced, because the caller checks a trailer right
    // behind them.
    std::function<bool(BitStream&)> readAndCompare;
};

// T comes from the argument's type, so callers write uint8_t{0xA5} and not 0xA5, which would
// select the int overload.
template <typename T>
TypedCase Plain(const char* name, T value) {
    return {name, [value](BitStream& s) { s.Write(value); },
            [value](BitStream& s) {
                T read{};
                return s.Read(read) && read == value;
            }};
}

template <typename T>
TypedCase Compressed(const char* name, T value) {
    return {name, [value](BitStream& s) { s.WriteCompressed(value); },
            [value](BitStream& s) {
                T read{};
                return s.ReadCompressed(read) && read == value;
            }};
}

std::vector<TypedCase> AllTypes() {
    return {
        Plain("bool", true),
        Plain("u8", uint8_t{0xA5}),
        Plain("i8", int8_t{-3}),
        Plain("u16", uint16_t{0x1234}),
        Plain("i16", int16_t{-12345}),
        Plain("u32", uint32_t{0xDEADBEEF}),
        Plain("i32", int32_t{-7}),
        Plain("u64", uint64_t{0x0123456789ABCDEFull}),
        Plain("i64", int64_t{-1234567890123ll}),
        Plain("float", 3.25f),
        Plain("double", -1.0e300),
        Plain("u24", uint24_t{0x123456}),
        Compressed("cu8", uint8_t{200}),
        Compressed("cu16", uint16_t{0x0100}),
        Compressed("ci16", int16_t{-2}),
        Compressed("cu32 zero", uint32_t{0}),
        Compressed("cu32 5", uint32_t{5}),
        Compressed("cu32 256", uint32_t{256}),
        Compressed("cu32 top", uint32_t{0x01000000}),
        Compressed("ci32", int32_t{-100000}),
        Compressed("cu64", uint64_t{0xFFFFFFFFFFFFFFFFull}),
        Compressed("ci64", int64_t{42}),
        {"float16", [](BitStream& s) { s.WriteFloat16(0.25f, -1.0f, 1.0f); },
         [](BitStream& s) {
             // The value is squeezed into 16 bits, so it returns only approximately. Over the
             // range -1 to 1 one step is 2 / 65535, about 0.00003, well within this tolerance.
             float value = 0;
             return s.ReadFloat16(value, -1.0f, 1.0f) && value > 0.2499f && value < 0.2501f;
         }},
        {"safe bytes", [](BitStream& s) { s.WriteAlignedBytesSafe("hello", 5, 100); },
         [](BitStream& s) {
             char out[100];
             uint32_t length = 0;
             return s.ReadAlignedBytesSafe(out, length, 100) && length == 5 &&
                    std::memcmp(out, "hello", 5) == 0;
         }},
        {"var16",
         [](BitStream& s) {
             const uint16_t v = 0xBEEF;
             // The var16 calls work on whole bytes, so the writer and the reader must each align
             // first; from any lead offset both then land on the same byte.
             s.AlignWritePosition();
             s.WriteAlignedVar16(reinterpret_cast<const char*>(&v));
         },
         [](BitStream& s) {
             uint16_t v = 0;
             s.AlignReadPosition();
             return s.ReadAlignedVar16(reinterpret_cast<char*>(&v)) && v == 0xBEEF;
         }},
    };
}

// Every type round-trips at every bit offset, also when the value straddles
// the end of the inline storage.
TEST(BitStreamTest, EveryTypeRoundTripsAtEveryOffsetAndAcrossInlineBoundary) {
    const std::vector<TypedCase> cases = AllTypes();
    // The inline storage holds 2048 bits. Starting at 2040 leaves one byte of it and 2047 a single
    // bit, so wider values cross into grown storage.
    for (const uint32_t leadBits : {0u, 1u, 3u, 7u, 2040u, 2043u, 2047u}) {
        for (const TypedCase& c : cases) {
            BitStream stream;
            for (uint32_t i = 0; i < leadBits; ++i) {
                (i % 3 == 0) ? stream.Write1() : stream.Write0();
            }
            c.write(stream);
            stream.Write(uint8_t{0x5A});  // a trailer proves the read stopped at the right bit
            // Only the read position moves: it skips the lead bits, while writing has already
            // reached the end.
            stream.IgnoreBits(leadBits);
            EXPECT_TRUE(c.readAndCompare(stream)) << c.name << " after " << leadBits;
            uint8_t trailer = 0;
            EXPECT_TRUE(stream.Read(trailer)) << c.name;
            EXPECT_EQ(0x5A, trailer) << c.name << " after " << leadBits;
            // Nothing may be left over: the value and the 8-bit trailer account for all the bits
            // after the lead.
            EXPECT_EQ(0u, stream.GetNumberOfUnreadBits()) << c.name;
        }
    }
}

TEST(BitStreamTest, GoldenBitsAndBytes) {
    struct Golden {
        const char* name;
        std::function<void(BitStream&)> write;
        std::string bits;
    };
    // Integers are written highest byte first. Compression works on those bytes from the last one
    // back: a 1 stands for a zero byte, and a 0 is followed by all remaining bytes. So 256, as 00
    // 00 01 00, gives 1, then 0, then 24 bits. At the first byte a 1 means its upper half is zero
    // and 4 bits follow: 2^24 gives 1111 0001. A 5 ends in a non-zero byte, so it saves nothing
    // and takes 33 bits.
    const std::vector<Golden> cases = {
        {"u16 after 3 bits",
         [](BitStream& s) {
             s.Write1();
             s.Write0();
             s.Write1();
             s.Write(uint16_t{0x1234});
         },
         "101"
         "0001001000110100"},
        {"u32 1", [](BitStream& s) { s.Write(uint32_t{1}); }, "00000000000000000000000000000001"},
        {"compressed u32 0", [](BitStream& s) { s.WriteCompressed(uint32_t{0}); }, "11110000"},
        {"compressed u32 2^24", [](BitStream& s) { s.WriteCompressed(uint32_t{16777216}); }, "11110001"},
        {"compressed u32 256", [](BitStream& s) { s.WriteCompressed(uint32_t{256}); },
         "10"
         "000000000000000000000001"},
        {"compressed u32 5", [](BitStream& s) { s.WriteCompressed(uint32_t{5}); },
         "0"
         "00000000000000000000000000000101"},
        {"compressed byte 7", [](BitStream& s) { s.WriteCompressed(uint8_t{7}); }, "10111"},
        {"compressed byte 200", [](BitStream& s) { s.WriteCompressed(uint8_t{200}); }, "011001000"},
        {"signed byte 0xF3",
         [](BitStream& s) {
             const unsigned char b = 0xF3;
             // With false as the last argument the value counts as signed: the upper half that can
             // be dropped is F, not 0, so 0xF3 becomes 1 and 0011.
             s.WriteCompressed(&b, 8, false);
         },
         "10011"},
        {"u24 after a bit",
         [](BitStream& s) {
             s.Write1();
             // A 24-bit value first moves to the next byte boundary, leaving seven zero bits here,
             // and is then stored lowest byte first: 56 34 12.
             s.Write(uint24_t{0x123456});
         },
         "10000000"
         "01010110"
         "00110100"
         "00010010"},
        {"float16 half", [](BitStream& s) { s.WriteFloat16(0.5f, 0.0f, 1.0f); }, "0111111111111111"},
        {"left-aligned partial byte",
         [](BitStream& s) {
             const unsigned char b = 0xA0;
             // With false the bits are taken from the top of the byte: 0xA0 is 10100000, which
             // gives 101. The next case passes true and takes them from the bottom of 0x05.
             s.WriteBits(&b, 3, false);
         },
         "101"},
        {"right-aligned partial byte",
         [](BitStream& s) {
             const unsigned char b = 0x05;
             s.WriteBits(&b, 3, true);
         },
         "101"},
    };
    for (const Golden& c : cases) {
        BitStream stream;
        c.write(stream);
        EXPECT_EQ(c.bits, BitText(stream)) << c.name;
        // Bits past the end of the last byte stay zero.
        if (stream.GetNumberOfBitsUsed() % 8 != 0) {
            const uint8_t last = stream.GetData()[stream.GetNumberOfBytesUsed() - 1];
            // With 5 bits used the mask is 0xFF >> 5 = 0x07, the three unused low bits.
            EXPECT_EQ(0, last & (0xFF >> (stream.GetNumberOfBitsUsed() % 8))) << c.name;
        }
    }

    BitStream signedByte;
    const unsigned char b = 0xF3;
    signedByte.WriteCompressed(&b, 8, false);
    unsigned char read = 0;
    ASSERT_TRUE(signedByte.ReadCompressed(&read, 8, false));
    // The dropped upper half has to come back as ones; filling it with zeros would give 0x03.
    EXPECT_EQ(0xF3, read);
}

TEST(BitStreamTest, StorageMovesToHeapOnlyPastInlineBytes) {
    BitStream inlineOnly;
    for (int i = 0; i < 2048; ++i) {
        inlineOnly.Write1();
    }
    // 2048 bits are 256 bytes, exactly the inline size, so a full inline buffer must not grow yet.
    EXPECT_EQ(2048u, inlineOnly.GetNumberOfBitsAllocated());

    BitStream grown;
    for (int i = 0; i < 2049; ++i) {
        i % 2 ? grown.Write1() : grown.Write0();
    }
    // Growth doubles the bits needed, not the old capacity: 2 * 2049 = 4098.
    EXPECT_EQ(4098u, grown.GetNumberOfBitsAllocated());
    for (int i = 0; i < 2049; ++i) {
        ASSERT_EQ(i % 2 == 1, grown.ReadBit()) << i;
    }

    std::vector<unsigned char> bytes(257, 0x42);
    BitStream copied256(bytes.data(), 256, true);
    EXPECT_EQ(2048u, copied256.GetNumberOfBitsAllocated());
    BitStream copied257(bytes.data(), 257, true);
    // Copying on construction allocates just the given size, without doubling: 257 * 8 = 2056
    // bits.
    EXPECT_EQ(257u * 8, copied257.GetNumberOfBitsAllocated());
    EXPECT_NE(bytes.data(), copied257.GetData());
    // Changing the source afterwards proves the stream holds its own copy.
    bytes[0] = 0;
    EXPECT_EQ(0x42, copied257.GetData()[0]);
}

TEST(BitStreamTest, BorrowedStorageIsCopiedBeforeItGrows) {
    unsigned char caller[4] = {1, 2, 3, 4};
    // With false the stream works directly on the caller's array and counts its 4 bytes as already
    // written, so the next write lands behind them.
    BitStream stream(caller, sizeof caller, false);
    EXPECT_EQ(caller, stream.GetData());
    stream.Write(uint32_t{0x0A0B0C0D});  // past the caller's 4 bytes
    EXPECT_NE(caller, stream.GetData());
    const unsigned char untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(caller, untouched, 4));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}), BitBytes(stream));
}

// A stream over each prefix of a valid encoding: every read fails or
// succeeds within the bytes given, never past them (the bytes live in an
// exact-size heap block, so ASan sees any overrun).
TEST(BitStreamTest, EveryReadOnEveryTruncationStaysInBounds) {
    BitStream full;
    full.Write(true);
    full.Write(uint32_t{0x11223344});
    full.WriteCompressed(uint32_t{77});
    full.Write(uint24_t{0xABCDEF});
    full.WriteAlignedBytesSafe("abcdefgh", 8, 8);
    // A 16-bit length followed by aligned characters is the layout ReadString expects further
    // down.
    full.Write(uint16_t{8});
    full.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("12345678"), 8);
    full.Write(uint64_t{99});
    const std::vector<uint8_t> encoded = BitBytes(full);

    for (size_t cut = 0; cut <= encoded.size(); ++cut) {
        std::vector<unsigned char> exact(encoded.begin(), encoded.begin() + cut);
        unsigned char* heap = cut ? new unsigned char[cut] : nullptr;
        if (cut) {
            std::memcpy(heap, exact.data(), cut);
        }
        // The stream borrows the block. A copy could sit in the larger inline storage, where
        // reading too far would go unnoticed.
        BitStream stream(heap, static_cast<uint32_t>(cut), false);
        bool flag = false;
        uint32_t u32 = 0;
        uint32_t compressed = 0;
        uint24_t u24;
        char block[8];
        uint32_t blockLength = 0;
        char text[4];
        uint64_t u64 = 0;
        // The chain stops at the first failing read, so the values are checked only when all reads
        // succeeded.
        const bool all = stream.Read(flag) && stream.Read(u32) && stream.ReadCompressed(compressed) &&
                         stream.Read(u24) && stream.ReadAlignedBytesSafe(block, blockLength, 8) &&
                         stream.ReadString(text, sizeof text) && stream.Read(u64);
        // The last value reaches into the last byte, so cutting even one byte must make the chain
        // fail.
        EXPECT_EQ(cut == encoded.size(), all) << cut;
        if (all) {
            EXPECT_TRUE(flag);
            EXPECT_EQ(0x11223344u, u32);
            EXPECT_EQ(77u, compressed);
            EXPECT_EQ(0xABCDEFu, u24.val);
            EXPECT_STREQ("123", text);  // cut to the caller's 4 bytes
            // Reading 99 here shows that ReadString skipped all 8 characters although it stored
            // only 3 and a terminator.
            EXPECT_EQ(99u, u64);
        }
        // Further reads of every kind on the exhausted or cut stream fail cleanly.
        unsigned char scratch[16];
        EXPECT_FALSE(stream.ReadBits(scratch, 128));
        EXPECT_FALSE(stream.ReadAlignedBytes(scratch, 16));
        EXPECT_FALSE(stream.IgnoreBits(1u << 30));
        // A skip that is too long fails but still moves the read position to the end, so the reads
        // after it find nothing.
        EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());
        EXPECT_FALSE(stream.ReadBit());
        EXPECT_FALSE(stream.Read(flag));
        // The stream does not own the borrowed block, so the test frees it; for cut 0 the pointer
        // is null, which delete[] accepts.
        delete[] heap;
    }
}

TEST(BitStreamTest, HostileLengthsFailWithoutAllocatingOrOverrunning) {
    BitStream stream;
    stream.WriteCompressed(uint32_t{0x7FFFFFF0});  // announces ~2 GiB
    stream.Write(uint8_t{1});
    char* block = nullptr;
    uint32_t length = 0;
    // The limit is as large as it can be, so only the missing data can stop this read, and it must
    // do so before a block is allocated.
    EXPECT_FALSE(stream.ReadAlignedBytesSafeAlloc(&block, length, UINT32_MAX));
    EXPECT_EQ(nullptr, block);

    BitStream text;
    text.Write(uint16_t{60000});
    text.Write(uint8_t{'x'});
    char out[16];
    EXPECT_FALSE(text.ReadString(out, sizeof out));
    // The failed read leaves an empty string, not unset characters.
    EXPECT_STREQ("", out);

    // Skips do not wrap the unread count.
    BitStream skip;
    skip.Write(uint8_t{1});
    // 0x20000000 bytes are 2^32 bits, which is 0 in 32-bit arithmetic; a wrapped count would look
    // like a harmless skip of nothing.
    EXPECT_FALSE(skip.IgnoreBytes(0x20000000));
    EXPECT_EQ(0u, skip.GetNumberOfUnreadBits());
    uint8_t byte = 0;
    EXPECT_FALSE(skip.Read(byte));
}

TEST(BitStreamTest, ZeroLengthAndAlignmentRules) {
    BitStream stream;
    stream.Write(uint16_t{0xFFFF});
    unsigned char out[2];
    EXPECT_FALSE(stream.ReadBits(out, 0));
    // A zero-length Read succeeds only at the start of a byte; after one bit has been skipped it
    // fails.
    EXPECT_TRUE(stream.Read(out, 0));
    stream.IgnoreBits(1);
    EXPECT_FALSE(stream.Read(out, 0));
    EXPECT_FALSE(stream.ReadAlignedBytes(out, 0));
    // The failed zero-length read must not have aligned the position either.
    EXPECT_EQ(1u, stream.GetReadOffset());
    EXPECT_TRUE(stream.ReadAlignedBytes(out, 1));
    // From bit 1 the read aligns to bit 8 and takes one byte, ending at 16.
    EXPECT_EQ(16u, stream.GetReadOffset());

    BitStream padded;
    padded.Write1();
    padded.Write1();
    padded.Write1();
    padded.PadWithZeroToByteLength(10);
    EXPECT_EQ(10u, padded.GetNumberOfBytesUsed());
    // The three ones stay at the top of the first byte (11100000), and the padding counts as
    // written bytes.
    EXPECT_EQ(0xE0, padded.GetData()[0]);
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(0, padded.GetData()[i]);
    }

    BitStream safe;
    // The limit of 4 applies when writing, so the length stored is 4 and "ef" never enters the
    // stream.
    safe.WriteAlignedBytesSafe("abcdef", 6, 4);
    char read[4];
    uint32_t length = 0;
    ASSERT_TRUE(safe.ReadAlignedBytesSafe(read, length, 4));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(0, std::memcmp(read, "abcd", 4));
}

TEST(BitStreamTest, StreamToStreamCopiesAlignedAndUnaligned) {
    for (const uint32_t sourceLead : {0u, 5u}) {
        for (const uint32_t destinationLead : {0u, 3u}) {
            BitStream source;
            for (uint32_t i = 0; i < sourceLead; ++i) {
                source.Write0();
            }
            source.Write(uint32_t{0xCAFEBABE});
            source.Write1();
            source.IgnoreBits(sourceLead);

            BitStream destination;
            for (uint32_t i = 0; i < destinationLead; ++i) {
                destination.Write1();
            }
            // 34 is one bit more than is left. The refusal must neither consume source bits nor
            // write to the destination, or the 33-bit copy below would be off.
            EXPECT_FALSE(source.Read(&destination, 34));
            EXPECT_TRUE(source.Read(&destination, 33));
            destination.IgnoreBits(destinationLead);
            uint32_t value = 0;
            ASSERT_TRUE(destination.Read(value));
            EXPECT_EQ(0xCAFEBABEu, value);
            EXPECT_TRUE(destination.ReadBit());
            EXPECT_EQ(0u, source.GetNumberOfUnreadBits());
        }
    }
}

TEST(BitStreamTest, Diagnostics) {
    char out[64];
    BitStream empty;
    empty.PrintBits(out);
    EXPECT_STREQ("No bits\n", out);
    empty.PrintHex(out);
    EXPECT_STREQ("", out);

    BitStream three;
    three.Write1();
    three.Write0();
    three.Write1();
    three.PrintBits(out);
    // Only the three used bits are printed, not the rest of the byte.
    EXPECT_STREQ("101 \n", out);

    BitStream hex;
    hex.Write(uint16_t{0x0AFF});
    hex.PrintHex(out);
    EXPECT_STREQ("0a ff ", out);

    EXPECT_EQ(8, BitStream::NumberOfLeadingZeroes(uint8_t{0}));
    // The count works on the type's own width: -1 has all 8 bits set, so there are no leading
    // zeroes, while a zero gives the full width.
    EXPECT_EQ(0, BitStream::NumberOfLeadingZeroes(int8_t{-1}));
    EXPECT_EQ(15, BitStream::NumberOfLeadingZeroes(uint16_t{1}));
    EXPECT_EQ(64, BitStream::NumberOfLeadingZeroes(uint64_t{0}));
}

}  // namespace
}  // namespace MorviaRudp
