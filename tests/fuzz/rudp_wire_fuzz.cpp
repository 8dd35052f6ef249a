// The networking library's wire readers on any bytes, one part per input
// as the input picks: bit-stream reads (the read offset never passes the
// data), a write-then-read round trip of mixed values, the Huffman code and
// the string compressor (decode, and encode-then-decode), the string's
// plain and compressed forms, and ACK ranges and datagram headers parsed,
// written and parsed again to the same values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/RangeList.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/strings/HuffmanEncodingTree.h"
#include "MorviaRudp/strings/RudpString.h"
#include "MorviaRudp/strings/StringCompressor.h"
#include "tests/fuzz/FuzzCheck.h"

using MorviaRudp::BitStream;

namespace {

// The bytes in a block of exactly their size, so a read past them is caught.
struct Owned {
    // Copies the bytes, so an Owned holds its own storage and does not depend on the vector it was
    // built from.
    explicit Owned(const std::vector<uint8_t>& bytes) : data(bytes) {}
    // The stream is given the address of data's current block, so the Owned has to outlive it, and
    // a change that can move the block calls for a fresh Stream(). Empty data is passed as null
    // with size 0.
    BitStream Stream() { return BitStream(data.empty() ? nullptr : data.data(), Size(), false); }
    uint32_t Size() const { return static_cast<uint32_t>(data.size()); }
    std::vector<uint8_t> data;
};

// An offset equal to the number of bits used is fine: it means all of the data was read. Callers
// run this after failed reads as well as good ones, since a failed read must not push the offset
// past the end either.
void CheckOffset(const BitStream& stream) {
    FUZZ_CHECK(stream.GetReadOffset() <= stream.GetNumberOfBitsUsed());
}

// Reads of every kind, in the order the input picks, over the rest of it.
void Reads(FuzzedDataProvider& input) {
    // Up to 64 operations; with none, the loop does nothing and the rest of the input goes unread.
    const std::vector<uint8_t> ops = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    Owned bytes(input.ConsumeRemainingBytes<uint8_t>());
    BitStream stream = bytes.Stream();
    // Shared by the string and block reads below. Their largest limit is 256 bytes, from the 1 +
    // 255 capacity of case 16, so 300 is enough.
    char buffer[300];
    for (size_t i = 0; i < ops.size(); ++i) {
        const uint8_t op = ops[i];
        // The byte after an operation is its argument and is then also the next operation; the
        // last one gets 0. For example, ops {1, 12} reads 12 bits with case 1, then runs case 12
        // with arg 0.
        const uint32_t arg = i + 1 < ops.size() ? ops[i + 1] : 0;
        // Some cases also use the top bit of op as a flag. It is part of the number taken modulo
        // 24, so both forms stay reachable: 1 gives case 1 with the flag off, and 145 (0x91) gives
        // case 1 with it on.
        switch (op % 24) {
            case 0:
                stream.ReadBit();
                break;
            case 1: {
                unsigned char out[33];
                // arg comes from one byte, so at most 255 bits are read, which take 32 of the 33
                // bytes in out.
                const uint32_t bits = arg % 257;
                stream.ReadBits(out, bits, (op & 0x80) != 0);
                break;
            }
            case 2: {
                uint8_t v;
                stream.Read(v);
                break;
            }
            case 3: {
                uint16_t v;
                stream.Read(v);
                break;
            }
            case 4: {
                uint32_t v;
                stream.Read(v);
                break;
            }
            case 5: {
                uint64_t v;
                stream.Read(v);
                break;
            }
            case 6: {
                MorviaRudp::uint24_t v;
                stream.Read(v);
                break;
            }
            case 7: {
                uint16_t v;
                stream.ReadCompressed(v);
                break;
            }
            case 8: {
                int32_t v;
                stream.ReadCompressed(v);
                break;
            }
            case 9: {
                uint64_t v;
                stream.ReadCompressed(v);
                break;
            }
            case 10: {
                unsigned char out[256];
                // At most 255 bytes, which fit in out.
                stream.ReadAlignedBytes(out, arg);
                break;
            }
            case 11:
                stream.ReadAlignedVar8(buffer);
                break;
            case 12:
                stream.ReadAlignedVar16(buffer);
                break;
            case 13:
                stream.ReadAlignedVar32(buffer);
                break;
            case 14: {
                uint32_t length = 0;
                // The length has to respect the limit only when the read succeeds; after a failure
                // it is not looked at.
                FUZZ_CHECK(!stream.ReadAlignedBytesSafe(buffer, length, arg) || length <= arg);
                break;
            }
            case 15: {
                char* block = nullptr;
                uint32_t length = 0;
                // The limit runs from 1 to 1021 bytes. block starts as null, so the free below
                // gets either null or the pointer that the read stored, whether or not the read
                // succeeded.
                stream.ReadAlignedBytesSafeAlloc(&block, length, 1 + arg * 4);
                MorviaRudp::rudpFree_Ex(block, __FILE__, __LINE__);
                break;
            }
            case 16: {
                // From 1 to 256, so there is room for a terminator in every case. A length below
                // capacity after a successful read shows that the terminator lies inside the space
                // offered.
                const size_t capacity = 1 + arg;
                if (stream.ReadString(buffer, capacity))
                    FUZZ_CHECK(std::strlen(buffer) < capacity);
                break;
            }
            case 17: {
                MorviaRudp::SystemAddress v;
                stream.Read(v);
                break;
            }
            case 18: {
                MorviaRudp::RudpGUID v;
                stream.Read(v);
                break;
            }
            case 19:
                // With the top bit set the skip reaches 255 * 64 = 16320 bits, so it can go far
                // beyond short data; CheckOffset below then tests that the skip stopped at the
                // end.
                stream.IgnoreBits(arg * (op & 0x80 ? 64 : 1));
                break;
            case 20: {
                float v;
                stream.ReadFloat16(v, -1.0f, 1.0f);
                break;
            }
            case 21:
                stream.AlignReadPosition();
                break;
            case 22: {
                bool v;
                stream.Read(v);
                break;
            }
            case 23: {
                BitStream into;
                stream.Read(&into, arg * 3);
                // Fewer bits than asked for are allowed, since the source may run out, but never
                // more.
                FUZZ_CHECK(into.GetNumberOfBitsUsed() <= arg * 3);
                break;
            }
        }
        CheckOffset(stream);
    }
}

// Values of mixed kinds written, then read back from a copy of the bytes.
void RoundTrip(FuzzedDataProvider& input) {
    // number is both the value written and the value expected back. Kind 9 keeps its raw bytes in
    // text, their bit count in bits and the alignment flag in number; kind 10 keeps its bytes in
    // text.
    struct Value {
        uint8_t kind;
        uint64_t number;
        std::string text;
        uint32_t bits;
    };
    std::vector<Value> values;
    BitStream out;
    while (input.remaining_bytes() > 0 && values.size() < 64) {
        // Braced initialisers are evaluated left to right, so the kind is taken from the input
        // before the number. The range 0 to 12 has to match the cases in both switches, the
        // writing one here and the reading one below.
        Value v{static_cast<uint8_t>(input.ConsumeIntegralInRange<int>(0, 12)),
                input.ConsumeIntegral<uint64_t>(),
                {},
                0};
        switch (v.kind) {
            case 0:
                out.Write(v.number & 1 ? true : false);
                v.number &= 1;
                break;
            case 1:
                out.Write(static_cast<uint8_t>(v.number));
                // The value is cut to the width that was written, because the read side compares
                // all 64 bits. For example, 0x1234 goes out as 0x34, and 0x34 is what must come
                // back.
                v.number &= 0xFF;
                break;
            case 2:
                out.Write(static_cast<uint16_t>(v.number));
                v.number &= 0xFFFF;
                break;
            case 3:
                out.Write(static_cast<uint32_t>(v.number));
                v.number &= 0xFFFFFFFF;
                break;
            case 4:
                out.Write(v.number);
                break;
            case 5:
                out.Write(MorviaRudp::uint24_t(static_cast<uint32_t>(v.number & 0xFFFFFF)));
                v.number &= 0xFFFFFF;
                break;
            case 6:
                out.WriteCompressed(static_cast<uint32_t>(v.number));
                v.number &= 0xFFFFFFFF;
                break;
            case 7:
                // The cast keeps all 64 bits, so number needs no mask; the reader casts back to
                // unsigned before comparing.
                out.WriteCompressed(static_cast<int64_t>(v.number));
                break;
            case 8:
                out.WriteCompressed(static_cast<int16_t>(v.number));
                v.number &= 0xFFFF;
                break;
            case 9: {
                // 1 to 64 raw bits; the last byte's bits at its right or left end.
                v.bits = 1 + static_cast<uint32_t>(v.number >> 58);
                v.text = input.ConsumeBytesAsString((v.bits + 7) / 8);
                // The input may run out and return fewer bytes than asked for. Padding to the full
                // size keeps WriteBits from reading past the end of text.
                v.text.resize((v.bits + 7) / 8, '\x5A');
                // From here number is only the alignment flag. This has to come after bits is
                // taken from its top end.
                v.number &= 1;
                out.WriteBits(reinterpret_cast<const unsigned char*>(v.text.data()), v.bits, v.number != 0);
                break;
            }
            case 10: {
                // The longest text equals the limit of 300 given to the write, so a refusal for
                // length is not expected, and it also fits the 300-byte buffer on the read side.
                v.text = input.ConsumeRandomLengthString(300);
                out.WriteAlignedBytesSafe(v.text.data(), static_cast<uint32_t>(v.text.size()), 300);
                break;
            }
            case 11: {
                MorviaRudp::RudpGUID guid;
                guid.value = v.number;
                out.Write(guid);
                break;
            }
            case 12: {
                MorviaRudp::SystemAddress address;
                address.address.sin_family = AF_INET;
                address.address.sin_addr.s_addr = static_cast<uint32_t>(v.number);
                // The low 32 bits of number are the address and the next 16 the port, both stored
                // as raw network-order values without byte swapping. The mask below keeps just
                // those 48 bits, because the top 16 are not written.
                address.SetPortNetworkOrder(static_cast<uint16_t>(v.number >> 32));
                out.Write(address);
                v.number &= 0xFFFFFFFFFFFF;
                break;
            }
        }
        // Stored after the switch, so the list holds the trimmed number and the final text and
        // bits.
        values.push_back(v);
    }
    // Copies whole bytes, so the last one may carry unused bits after the final value. The reads
    // below stop by the count of values, not at the end of the data.
    Owned bytes(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()));
    BitStream in = bytes.Stream();
    // Each value is read with the call that matches its write and in the same order; one read of a
    // different width would shift all the reads after it.
    for (const Value& v : values) {
        uint64_t got = 0;
        bool read = false;
        switch (v.kind) {
            case 0: {
                bool b;
                read = in.Read(b);
                got = b;
                break;
            }
            case 1: {
                uint8_t x;
                read = in.Read(x);
                got = x;
                break;
            }
            case 2: {
                uint16_t x;
                read = in.Read(x);
                got = x;
                break;
            }
            case 3: {
                uint32_t x;
                read = in.Read(x);
                got = x;
                break;
            }
            case 4: {
                read = in.Read(got);
                break;
            }
            case 5: {
                MorviaRudp::uint24_t x;
                read = in.Read(x);
                got = x.val;
                break;
            }
            case 6: {
                uint32_t x;
                read = in.ReadCompressed(x);
                got = x;
                break;
            }
            case 7: {
                int64_t x;
                read = in.ReadCompressed(x);
                got = static_cast<uint64_t>(x);
                break;
            }
            case 8: {
                int16_t x;
                read = in.ReadCompressed(x);
                // Going through uint16_t stops sign extension: -1 becomes 0xFFFF, which matches
                // the masked number, rather than 64 set bits.
                got = static_cast<uint16_t>(x);
                break;
            }
            case 9: {
                // Eight bytes hold the maximum of 64 bits.
                unsigned char raw[8] = {};
                read = in.ReadBits(raw, v.bits, v.number != 0);
                // Bytes before the last are compared whole; in the last one only the bits that
                // were sent count. With 13 bits there are 2 bytes and 3 spare bits, so the mask is
                // 0x1F when the bits sit at the right end and 0xF8 when they sit at the left.
                const size_t last = v.text.size() - 1;
                const unsigned spare = 8 * v.text.size() - v.bits;
                const unsigned mask = v.number != 0 ? 0xFFu >> spare : (0xFFu << spare) & 0xFFu;
                FUZZ_CHECK(std::memcmp(raw, v.text.data(), last) == 0);
                FUZZ_CHECK((raw[last] & mask) == (static_cast<unsigned char>(v.text[last]) & mask));
                // The data was checked above, so the flag is handed back to satisfy the common
                // comparison after the switch.
                got = v.number;
                break;
            }
            case 10: {
                char text[300];
                uint32_t length = 0;
                read = in.ReadAlignedBytesSafe(text, length, 300);
                // read is tested first, so text and length are used only after a successful read.
                // The string is built from the length because the bytes may contain zeros and no
                // terminator is relied on.
                FUZZ_CHECK(read && std::string(text, length) == v.text);
                got = v.number;
                break;
            }
            case 11: {
                MorviaRudp::RudpGUID guid;
                read = in.Read(guid);
                got = guid.value;
                break;
            }
            case 12: {
                MorviaRudp::SystemAddress address;
                read = in.Read(address);
                // Puts address and port back where the write side took them from. The port is
                // widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
                // undefined.
                got = address.address.sin_addr.s_addr | uint64_t{address.GetPortNetworkOrder()} << 32;
                break;
            }
        }
        FUZZ_CHECK(read);
        FUZZ_CHECK(got == v.number);
        CheckOffset(in);
    }
}

// The library calls that use this text take it as a C string and so see nothing after the first
// zero byte; cutting it here makes the expected text match. "ab\0c" gives "ab", and text without a
// zero byte comes back whole, because find returns npos.
std::string UntilNul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

// The compressor's decode on any bytes, and its round trip on a text, with
// the English code and with one built from the input.
void Compressor(FuzzedDataProvider& input) {
    // One compressor serves every input in the process, so a tree built for one input lasts until
    // it is replaced.
    MorviaRudp::StringCompressor* compressor = MorviaRudp::StringCompressor::Instance();
    const std::string corpus = input.ConsumeRandomLengthString(256);
    // Language 0 uses the code already there; 7 gets a tree built from corpus, which may be empty.
    const uint8_t language = input.ConsumeBool() ? 0 : 7;
    if (language != 0)
        compressor->GenerateTreeFromStrings(reinterpret_cast<const unsigned char*>(corpus.data()),
                                            static_cast<unsigned>(corpus.size()), language);
    // At least 1, so there is room for a terminator and capacity - 1 below cannot wrap. The same
    // limit goes to both encoding and decoding.
    const int capacity = input.ConsumeIntegralInRange<int>(1, 600);
    const std::string text = UntilNul(input.ConsumeRandomLengthString(512));
    // Filled with a non-zero byte, so a terminator has to come from the decoder and not from
    // zeroed memory.
    std::vector<char> output(static_cast<size_t>(capacity), 'x');
    {
        BitStream out;
        compressor->EncodeString(text.c_str(), capacity, &out, language);
        Owned bytes(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()));
        BitStream in = bytes.Stream();
        const bool decoded = compressor->DecodeString(output.data(), capacity, &in, language);
        // An empty corpus gives language 7 no code to work with, so decoding is expected to fail
        // then and to succeed in the other cases. On success the text is cut to capacity - 1
        // characters: with capacity 4, "hello" comes back as "hel".
        const bool coded = language == 0 || !corpus.empty();
        FUZZ_CHECK(decoded == coded);
        if (coded)
            FUZZ_CHECK(std::string(output.data()) == text.substr(0, static_cast<size_t>(capacity) - 1));
    }
    {
        Owned bytes(input.ConsumeRemainingBytes<uint8_t>());
        BitStream in = bytes.Stream();
        // Any bytes may fail to decode, so the result is ignored, but the output has to hold a
        // terminator either way.
        compressor->DecodeString(output.data(), capacity, &in, language);
        FUZZ_CHECK(std::memchr(output.data(), '\0', output.size()) != nullptr);
        CheckOffset(in);
        // Inserting can move the block that in points to, so in is not used after this line and a
        // new stream is taken for the RudpString overload.
        bytes.data.insert(bytes.data.begin(), {0, 0, 0, 0});
        BitStream again = bytes.Stream();
        MorviaRudp::RudpString decoded;
        compressor->DecodeString(&decoded, capacity, &again, language);
        FUZZ_CHECK(std::strlen(decoded.C_String()) < static_cast<size_t>(capacity));
    }
    // Rebuilds language 7 from no text, so that this input's tree does not carry over to later
    // inputs and make a failure depend on the order of runs.
    if (language != 0)
        compressor->GenerateTreeFromStrings(nullptr, 0, language);
}

// A Huffman code from the input's counts: what it encodes decodes back.
void Huffman(FuzzedDataProvider& input) {
    unsigned int counts[256];
    // The bool is drawn before the count and picks its range, 0 to 3 or 0 to 0xFFFFFF. Mixing the
    // two gives very uneven trees, with long codes for the rare bytes.
    for (unsigned int& count : counts)
        count = input.ConsumeIntegralInRange<unsigned int>(0, input.ConsumeBool() ? 0xFFFFFF : 3);
    MorviaRudp::HuffmanEncodingTree tree;
    tree.GenerateFromFrequencyTable(counts);
    // Drawn independently of the counts, so it may hold bytes whose count is 0; those have to
    // encode and decode as well.
    const std::vector<uint8_t> plain =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 400));
    BitStream out;
    tree.EncodeArray(plain.data(), plain.size(), &out);
    Owned bytes(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()));
    BitStream in = bytes.Stream();
    // One byte more than needed, so that a decoder producing an extra symbol returns a count that
    // is too high instead of being stopped by the buffer size.
    std::vector<uint8_t> decoded(plain.size() + 1);
    // The limit is the exact number of bits written, not the size of the copied bytes. If 13 bits
    // were written, the copy has 16, and the 3 left over could otherwise decode as another symbol.
    const unsigned count = tree.DecodeArray(&in, out.GetNumberOfBitsUsed(), decoded.size(), decoded.data());
    FUZZ_CHECK(count == plain.size());
    // The empty case is settled first, as data() of an empty vector may be null and must not reach
    // memcmp.
    FUZZ_CHECK(plain.empty() || std::memcmp(decoded.data(), plain.data(), plain.size()) == 0);

    Owned noise(input.ConsumeRemainingBytes<uint8_t>());
    BitStream noisy = noise.Stream();
    std::vector<uint8_t> sink(64);
    // Asks for 13 bits more than there are, so the decoder has to stop at the end of the data by
    // itself; sink limits the output to 64 symbols.
    tree.DecodeArray(&noisy, noise.Size() * 8 + 13, sink.size(), sink.data());
    CheckOffset(noisy);
    BitStream expanded;
    tree.DecodeArray(noise.data.data(), noise.Size() * 8, &expanded);
    // This overload writes its symbols to a bit stream, and each is one whole byte, so the total
    // has to be a multiple of 8.
    FUZZ_CHECK(expanded.GetNumberOfBitsUsed() % 8 == 0);
}

// The string's plain and compressed forms: read on any bytes, and a round trip.
void Strings(FuzzedDataProvider& input) {
    const std::string text = UntilNul(input.ConsumeRandomLengthString(2000));
    // One choice covers the whole run, so the round trip and both reads of arbitrary bytes use the
    // same form.
    const bool compressed = input.ConsumeBool();
    {
        BitStream out;
        MorviaRudp::RudpString original;
        original = text.c_str();
        if (compressed)
            original.SerializeCompressed(&out, 0, true);
        else
            original.Serialize(&out);
        Owned bytes(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()));
        BitStream in = bytes.Stream();
        MorviaRudp::RudpString copy;
        // The two forms differ on the wire, so the reader has to be the one that matches the
        // writer above.
        FUZZ_CHECK(compressed ? copy.DeserializeCompressed(&in, true) : copy.Deserialize(&in));
        FUZZ_CHECK(text == copy.C_String());
        CheckOffset(in);
    }
    Owned bytes(input.ConsumeRemainingBytes<uint8_t>());
    {
        BitStream in = bytes.Stream();
        MorviaRudp::RudpString read;
        if (compressed)
            read.DeserializeCompressed(&in, true);
        else
            read.Deserialize(&in);
        CheckOffset(in);
    }
    {
        // A new stream over the same bytes starts again at bit 0, so the static readers see the
        // same data as the member functions did.
        BitStream in = bytes.Stream();
        // The static compressed reader is not told a buffer size, so it gets 65535 bytes. The
        // plain one is given its size, and 17 is small enough for ordinary lengths to reach the
        // limit.
        std::vector<char> output(compressed ? 65535 : 17);
        const bool read = compressed ? MorviaRudp::RudpString::DeserializeCompressed(output.data(), &in, true)
                                     : MorviaRudp::RudpString::Deserialize(output.data(), output.size(), &in);
        if (read)
            FUZZ_CHECK(std::memchr(output.data(), '\0', output.size()) != nullptr);
        CheckOffset(in);
    }
}

// What one parse produced. The ranges are copied out as plain number pairs so that two parses can
// be compared with ==; rangesRead stays false for a data header, which has no ranges.
struct Header {
    MorviaRudp::DatagramHeaderFormat header;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool rangesRead = false;
};

// Compares only the fields that belong to the kind of header: number and flags for data, hasBAndAS
// and, if set, AS for an ACK, and for a NAK just the kind and its ranges. Other fields may hold
// leftovers that are not sent. AS is compared byte for byte.
bool operator==(const Header& a, const Header& b) {
    const MorviaRudp::DatagramHeaderFormat& x = a.header;
    const MorviaRudp::DatagramHeaderFormat& y = b.header;
    return x.isValid == y.isValid && x.isACK == y.isACK && x.isNAK == y.isNAK &&
           (x.isACK || x.isNAK ||
            (x.datagramNumber.val == y.datagramNumber.val && x.isPacketPair == y.isPacketPair &&
             x.isContinuousSend == y.isContinuousSend && x.needsBAndAs == y.needsBAndAs)) &&
           (!x.isACK ||
            (x.hasBAndAS == y.hasBAndAS && (!x.hasBAndAS || std::memcmp(&x.AS, &y.AS, sizeof x.AS) == 0))) &&
           a.rangesRead == b.rangesRead && a.ranges == b.ranges;
}

// Reads the header first, since its flags decide whether a range list follows. The caller's stream
// is left just after the last part read, and Datagram uses that offset.
Header ParseDatagram(BitStream& stream) {
    Header parsed;
    parsed.header.Deserialize(&stream);
    CheckOffset(stream);
    if (parsed.header.isACK || parsed.header.isNAK) {
        DataStructures::RangeList<MorviaRudp::uint24_t> list;
        parsed.rangesRead = list.Deserialize(&stream);
        CheckOffset(stream);
        // rangesRead is part of the loop condition, so a list that failed part way adds nothing to
        // parsed.ranges.
        for (unsigned i = 0; parsed.rangesRead && i < list.Size(); ++i) {
            FUZZ_CHECK(list[i].minIndex.val <= list[i].maxIndex.val);
            parsed.ranges.emplace_back(list[i].minIndex.val, list[i].maxIndex.val);
        }
        if (parsed.rangesRead)
            DataStructures::ValidateReceivedRanges(list);
    }
    return parsed;
}

// A datagram header (and an ACK or NAK's ranges): parsed, written, parsed.
void Datagram(FuzzedDataProvider& input) {
    Owned bytes(input.ConsumeRemainingBytes<uint8_t>());
    BitStream stream = bytes.Stream();
    const Header first = ParseDatagram(stream);
    // A header cut short keeps defaults in fields the bits did not reach,
    // and the writer marks every header valid: only whole, valid headers
    // are written back.
    const uint32_t used = stream.GetReadOffset();
    if (!first.header.isValid)
        return;
    if (!first.header.isACK && !first.header.isNAK &&
        used < MorviaRudp::DatagramHeaderFormat::DATA_HEADER_BITS)
        return;
    // For an ACK or NAK, a range list read in full stands in for the length test above.
    if ((first.header.isACK || first.header.isNAK) && !first.rangesRead)
        return;

    BitStream out;
    // The header goes out before the ranges, the order in which ParseDatagram reads them.
    first.header.Serialize(&out);
    if (first.rangesRead) {
        DataStructures::RangeList<MorviaRudp::uint24_t> list;
        // Written as read, one range at a time.
        BitStream listBits;
        // Builds the wire form by hand: a 16-bit count, then for each range a flag byte, the first
        // number and, only if it differs, the last. Ranges {5,5} and {8,10} become 2, then 1, 5,
        // then 0, 8, 10.
        listBits.Write(static_cast<uint16_t>(first.ranges.size()));
        for (const auto& range : first.ranges) {
            const bool single = range.first == range.second;
            listBits.Write(static_cast<uint8_t>(single ? 1 : 0));
            listBits.Write(MorviaRudp::uint24_t(range.first));
            if (!single)
                listBits.Write(MorviaRudp::uint24_t(range.second));
        }
        FUZZ_CHECK(list.Deserialize(&listBits));
        // An empty list afterwards shows that all ranges fitted in this one write; one left behind
        // would make the second parse differ.
        const uint32_t written = list.SerializeAndClear(&out, 0x7FFFFFF0, 0xFFFFFFFF);
        FUZZ_CHECK(written > 0 && list.IsEmpty());
    }
    Owned copy(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()));
    BitStream again = copy.Stream();
    // The second parse also runs the checks inside ParseDatagram on the library's own output.
    FUZZ_CHECK(ParseDatagram(again) == first);
}

}  // namespace

// libFuzzer calls this once, before the first input, so the reference is held by the time
// Compressor asks for Instance().
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MorviaRudp::StringCompressor::AddReference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // An empty input gives 0 and so runs Reads with no operations. A new part needs the upper
    // bound raised along with its case, and that changes which part saved inputs lead to.
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            Reads(input);
            break;
        case 1:
            RoundTrip(input);
            break;
        case 2:
            Compressor(input);
            break;
        case 3:
            Huffman(input);
            break;
        case 4:
            Strings(input);
            break;
        case 5:
            Datagram(input);
            break;
    }
    // Failures are reported through FUZZ_CHECK, not through the return value, so inputs that end
    // early also return 0.
    return 0;
}
