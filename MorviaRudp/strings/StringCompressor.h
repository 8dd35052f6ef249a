#pragma once

#include <cstdint>

#include "MorviaRudp/containers/Map.h"

namespace MorviaRudp {

class BitStream;
class HuffmanEncodingTree;
class RudpString;

// One Huffman code per language id (language 0: English) and the wire form
// of a compressed string: the compressed u32 bit count, then the bits.
// The shared instance lives from the first AddReference to the last
// RemoveReference; references are taken by one thread at a time.
class StringCompressor {
public:
    static StringCompressor* Instance();
    static void AddReference();
    static void RemoveReference();

    StringCompressor();
    ~StringCompressor();
    StringCompressor(const StringCompressor&) = delete;
    StringCompressor& operator=(const StringCompressor&) = delete;

    // Builds the language's code from the byte counts of `input`; a length of
    // 0 removes the language.
    void GenerateTreeFromStrings(const unsigned char* input, unsigned inputLength, uint8_t languageId);
    // At most maxCharsToWrite - 1 characters when maxCharsToWrite > 0.
    // Nothing is written for a language without a code.
    void EncodeString(const char* input, int maxCharsToWrite, BitStream* output, uint8_t languageId = 0);
    void EncodeString(const RudpString* input, int maxCharsToWrite, BitStream* output,
                      uint8_t languageId = 0);
    // Into `maxCharsToWrite` bytes, always terminated; false (output empty)
    // for a missing code or a bit count past the unread bits.
    bool DecodeString(char* output, int maxCharsToWrite, BitStream* input, uint8_t languageId = 0);
    bool DecodeString(RudpString* output, int maxCharsToWrite, BitStream* input, uint8_t languageId = 0);

    // Language 0's character counts.
    static const unsigned int englishCharacterFrequencies[256];

private:
    HuffmanEncodingTree* TreeOf(uint8_t languageId);

    DataStructures::Map<int, HuffmanEncodingTree*> languageTrees;
    static StringCompressor* instance;
    static int referenceCount;
};

}  // namespace MorviaRudp
