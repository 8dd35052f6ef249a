/*
 * Keeps one Huffman tree per language id and turns strings into a bit count followed by that many
 * code bits, and back. The reference-counted shared instance builds the tree of language 0 in its
 * constructor; GenerateTreeFromStrings adds, replaces or removes others. Encoding and decoding
 * both look the tree up through TreeOf and stop early when there is none. The tree itself does not
 * travel, so both ends must have built a language from the same byte counts.
 */
#include "MorviaRudp/strings/StringCompressor.h"

#include <cstring>
#include <new>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/strings/HuffmanEncodingTree.h"
#include "MorviaRudp/strings/RudpString.h"

namespace MorviaRudp {
namespace {

// Decoding scratch space above this goes on the heap.
constexpr int STACK_SCRATCH = 4096;

// Pairs with Destroy: the memory comes from the allocation hooks, so a plain delete must not be
// used on the result. Null means that allocation failed, which has been reported by then.
template <typename T>
T* Construct() {
    void* memory = rudpMalloc_Ex(sizeof(T), __FILE__, __LINE__);
    if (memory == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return nullptr;
    }
    return new (memory) T();
}

// Runs the destructor by hand because the object was made with placement new, then returns the
// block to the hooks. Null is accepted.
template <typename T>
void Destroy(T* object) {
    if (object != nullptr) {
        object->~T();
        rudpFree_Ex(object, __FILE__, __LINE__);
    }
}

}  // namespace

// clang-format off
const unsigned int StringCompressor::englishCharacterFrequencies[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 722, 0, 0, 2, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    11084, 58, 63, 1, 0, 31, 0, 317, 64, 64, 44, 0, 695, 62, 980, 266,
    69, 67, 56, 7, 73, 3, 14, 2, 69, 1, 167, 9, 1, 2, 25, 94,
    0, 195, 139, 34, 96, 48, 103, 56, 125, 653, 21, 5, 23, 64, 85, 44,
    34, 7, 92, 76, 147, 12, 14, 57, 15, 39, 15, 1, 1, 1, 2, 3,
    0, 3611, 845, 1077, 1884, 5870, 841, 1057, 2501, 3212, 164, 531, 2019, 1330, 3056, 4037,
    848, 47, 2586, 2919, 4771, 1707, 535, 1106, 152, 1243, 100, 0, 2, 0, 10, 0,
};
// clang-format on

StringCompressor* StringCompressor::instance = nullptr;
int StringCompressor::referenceCount = 0;

// Null before the first AddReference, after the last RemoveReference, and when the allocation
// failed, so callers must test it.
StringCompressor* StringCompressor::Instance() {
    return instance;
}

// The count rises even when construction fails; instance then stays null until the count has gone
// back to 0 and up again.
void StringCompressor::AddReference() {
    if (++referenceCount == 1) {
        instance = Construct<StringCompressor>();
    }
}

// Surplus calls are ignored, which keeps the count from going negative and a later AddReference
// from missing the step to 1.
void StringCompressor::RemoveReference() {
    if (referenceCount < 1) {
        return;
    }
    if (--referenceCount == 0) {
        Destroy(instance);
        instance = nullptr;
    }
}

StringCompressor::StringCompressor() {
    HuffmanEncodingTree* english = Construct<HuffmanEncodingTree>();
    if (english != nullptr) {
        // Entries that the table's initializer does not list are zero by the rules of the
        // language.
        english->GenerateFromFrequencyTable(englishCharacterFrequencies);
        languageTrees.Set(0, english);
    }
}

// The map holds plain pointers, so each tree has to be destroyed here.
StringCompressor::~StringCompressor() {
    for (unsigned i = 0; i < languageTrees.Size(); ++i) {
        Destroy(languageTrees[i]);
    }
}

HuffmanEncodingTree* StringCompressor::TreeOf(uint8_t languageId) {
    return languageTrees.Has(languageId) ? languageTrees.Get(languageId) : nullptr;
}

void StringCompressor::GenerateTreeFromStrings(const unsigned char* input, unsigned inputLength,
                                               uint8_t languageId) {
    // The old tree goes first, before the length test, so an empty input acts as removal. Deleting
    // the map entry as well keeps TreeOf from returning a destroyed tree. If the new tree cannot
    // be allocated, the language is left without a code.
    if (HuffmanEncodingTree* old = TreeOf(languageId)) {
        Destroy(old);
        languageTrees.Delete(languageId);
    }
    if (inputLength == 0) {
        return;
    }
    // One counter per byte value; input is unsigned char, so the index stays within 0 to 255. The
    // input "aab" gives 2 for 'a' and 1 for 'b'.
    unsigned int counts[256] = {};
    for (unsigned i = 0; i < inputLength; ++i) {
        ++counts[input[i]];
    }
    HuffmanEncodingTree* tree = Construct<HuffmanEncodingTree>();
    if (tree == nullptr) {
        return;
    }
    tree->GenerateFromFrequencyTable(counts);
    languageTrees.Set(languageId, tree);
}

void StringCompressor::EncodeString(const char* input, int maxCharsToWrite, BitStream* output,
                                    uint8_t languageId) {
    HuffmanEncodingTree* tree = TreeOf(languageId);
    if (tree == nullptr) {
        return;
    }
    if (input == nullptr) {
        // A null string travels as a bit count of 0 with no bits after it. The type is spelled out
        // because DecodeString reads the count into a uint32_t.
        output->WriteCompressed(uint32_t{0});
        return;
    }
    size_t characters = std::strlen(input);
    // The limit includes room for the terminator: with a limit of 5, "hello" is cut to the 4
    // characters "hell". A limit of 0 or less means no cut.
    if (maxCharsToWrite > 0 && characters >= static_cast<size_t>(maxCharsToWrite)) {
        characters = static_cast<size_t>(maxCharsToWrite) - 1;
    }
    // Encoded into a stream of its own because the bit count must precede the bits and is known
    // only once the whole string is encoded.
    BitStream encoded;
    tree->EncodeArray(reinterpret_cast<const unsigned char*>(input), characters, &encoded);
    const uint32_t bits = encoded.GetNumberOfBitsUsed();
    output->WriteCompressed(bits);
    output->WriteBits(encoded.GetData(), bits, true);
}

void StringCompressor::EncodeString(const RudpString* input, int maxCharsToWrite, BitStream* output,
                                    uint8_t languageId) {
    EncodeString(input->C_String(), maxCharsToWrite, output, languageId);
}

bool StringCompressor::DecodeString(char* output, int maxCharsToWrite, BitStream* input, uint8_t languageId) {
    HuffmanEncodingTree* tree = TreeOf(languageId);
    if (maxCharsToWrite < 1) {
        return false;
    }
    // Terminated before the remaining checks, so that each later failure leaves an empty string.
    output[0] = '\0';
    if (tree == nullptr) {
        return false;
    }
    uint32_t bits = 0;
    // A count equal to the unread bits is accepted; a larger one is refused before the tree reads
    // anything.
    if (!input->ReadCompressed(bits) || bits > input->GetNumberOfUnreadBits()) {
        return false;
    }
    const unsigned decoded = tree->DecodeArray(input, bits, static_cast<size_t>(maxCharsToWrite),
                                               reinterpret_cast<unsigned char*>(output));
    // The terminator goes after the last decoded character or, when the buffer is full, over the
    // last byte. With 8 bytes, 3 decoded characters put it at index 3, and 8 or more put it at
    // index 7.
    output[decoded < static_cast<unsigned>(maxCharsToWrite) ? decoded : maxCharsToWrite - 1] = '\0';
    return true;
}

bool StringCompressor::DecodeString(RudpString* output, int maxCharsToWrite, BitStream* input,
                                    uint8_t languageId) {
    // Unlike the char overload, a limit below 1 counts as success here, with an empty result.
    if (maxCharsToWrite < 1) {
        output->Clear();
        return true;
    }
    char stackScratch[STACK_SCRATCH];
    char* scratch = stackScratch;
    // A limit of exactly 4096 still fits the stack buffer; 4097 is the first to use the heap.
    if (maxCharsToWrite > STACK_SCRATCH) {
        scratch = static_cast<char*>(rudpMalloc_Ex(static_cast<size_t>(maxCharsToWrite), __FILE__, __LINE__));
        if (scratch == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            output->Clear();
            return false;
        }
    }
    // Scratch is terminated even when decoding fails, since the limit is at least 1 here, so the
    // assignment below is valid for either result.
    const bool result = DecodeString(scratch, maxCharsToWrite, input, languageId);
    *output = scratch;
    if (scratch != stackScratch) {
        rudpFree_Ex(scratch, __FILE__, __LINE__);
    }
    return result;
}

}  // namespace MorviaRudp
