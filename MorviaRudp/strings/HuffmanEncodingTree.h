#pragma once

#include <cstddef>
#include <cstdint>

namespace MorviaRudp {

class BitStream;

struct HuffmanEncodingTreeNode {
    unsigned char value;
    uint32_t weight;
    HuffmanEncodingTreeNode* left;
    HuffmanEncodingTreeNode* right;
    HuffmanEncodingTreeNode* parent;
};

// A Huffman code over 256 characters. Immutable once built: encoding and
// decoding may run on several threads, each with its own streams.
class HuffmanEncodingTree {
public:
    HuffmanEncodingTree();
    ~HuffmanEncodingTree();
    HuffmanEncodingTree(const HuffmanEncodingTree&) = delete;
    HuffmanEncodingTree& operator=(const HuffmanEncodingTree&) = delete;

    // Zero counts weigh 1, so every character gets a code.
    void GenerateFromFrequencyTable(const unsigned int frequencyTable[256]);
    // Appends the codes, then pads to a byte with a prefix of a longer code.
    void EncodeArray(const unsigned char* input, size_t sizeInBytes, BitStream* output) const;
    // Walks `sizeInBits` bits (fewer when the input ends first); stores the first `maxCharsToWrite`
    // characters. Returns the number decoded, stored or not.
    unsigned DecodeArray(BitStream* input, uint32_t sizeInBits, size_t maxCharsToWrite,
                         unsigned char* output) const;
    // The same over bits held in a byte array, each character appended as 8 bits.
    void DecodeArray(const unsigned char* input, uint32_t sizeInBits, BitStream* output) const;
    void FreeMemory();

    // For tests and diagnostics: the code of a character.
    uint16_t CodeLength(unsigned char c) const { return encodingTable[c].bitLength; }
    const unsigned char* CodeBits(unsigned char c) const { return encodingTable[c].encoding; }
    uint32_t RootWeight() const;

private:
    struct CharacterEncoding {
        unsigned char* encoding;
        uint16_t bitLength;
    };

    HuffmanEncodingTreeNode* root;
    CharacterEncoding encodingTable[256];
};

}  // namespace MorviaRudp
