/*
 * Sends strings known to both peers as a short index and hands the rest to StringCompressor.
 * Registered strings sit in a sorted list whose positions are the indexes on the wire, so
 * registering another string can shift them: "b" alone has index 0, and adding "a" moves it to 1.
 * Both peers therefore need the same set before they exchange strings.
 */
#include "MorviaRudp/strings/StringTable.h"

#include <cstring>
#include <new>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/strings/StringCompressor.h"

namespace MorviaRudp {

// The order is that of strcmp, by byte value and independent of locale, so equal sets sort alike
// on both peers.
int StrAndBoolComp(char* const& key, const StrAndBool& data) {
    return std::strcmp(key, data.str);
}

StringTable* StringTable::instance = nullptr;
int StringTable::referenceCount = 0;

StringTable* StringTable::Instance() {
    return instance;
}

void StringTable::AddReference() {
    if (++referenceCount == 1) {
        void* memory = rudpMalloc_Ex(sizeof(StringTable), __FILE__, __LINE__);
        if (memory == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            return;
        }
        instance = new (memory) StringTable();
    }
}

void StringTable::RemoveReference() {
    if (referenceCount < 1) {
        return;
    }
    if (--referenceCount == 0 && instance != nullptr) {
        instance->~StringTable();
        rudpFree_Ex(instance, __FILE__, __LINE__);
        instance = nullptr;
    }
}

// Frees the copies made by AddString; borrowed texts stay with their callers.
StringTable::~StringTable() {
    for (unsigned i = 0; i < orderedStringList.Size(); ++i) {
        if (orderedStringList[i].b) {
            rudpFree_Ex(orderedStringList[i].str, __FILE__, __LINE__);
        }
    }
}

void StringTable::AddString(const char* str, bool copyString) {
    char* key = const_cast<char*>(str);
    // A duplicate leaves the first entry and its ownership as they were, even if this call asks
    // for a copy.
    if (str == nullptr || orderedStringList.HasData(key)) {
        return;
    }
    StrAndBool entry{key, false};
    if (copyString) {
        const size_t bytes = std::strlen(str) + 1;
        entry.str = static_cast<char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
        if (entry.str == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            return;
        }
        std::memcpy(entry.str, str, bytes);
        entry.b = true;
    }
    // The key is entry.str, not str, so a copied entry does not refer to the caller's text.
    orderedStringList.Insert(entry.str, entry);
}

void StringTable::EncodeString(const char* input, int maxCharsToWrite, BitStream* output) {
    bool exists = false;
    const unsigned index = orderedStringList.GetIndexFromKey(const_cast<char*>(input), &exists);
    // The index has 8 bits on the wire: 255 is the last that fits, and a string at 256 or above is
    // sent compressed.
    if (exists && index < 256) {
        output->Write1();
        const unsigned char byte = static_cast<unsigned char>(index);
        output->WriteBits(&byte, 8, true);
        return;
    }
    LogStringNotFound(input);
    output->Write0();
    if (StringCompressor* compressor = StringCompressor::Instance()) {
        compressor->EncodeString(input, maxCharsToWrite, output, 0);
    }
}

bool StringTable::DecodeString(char* output, int maxCharsToWrite, BitStream* input) {
    if (maxCharsToWrite < 1) {
        return false;
    }
    bool registered = false;
    if (!input->Read(registered)) {
        return false;
    }
    if (!registered) {
        StringCompressor* compressor = StringCompressor::Instance();
        return compressor != nullptr && compressor->DecodeString(output, maxCharsToWrite, input, 0);
    }
    unsigned char index = 0;
    // The index comes from the peer, so it is checked against this table before use.
    if (!input->ReadBits(&index, 8, true) || index >= orderedStringList.Size()) {
        return false;
    }
    // strncpy adds no terminator when the text fills the buffer, hence the line below: with 4
    // bytes, "hello" becomes "hel".
    std::strncpy(output, orderedStringList[index].str, static_cast<size_t>(maxCharsToWrite));
    output[maxCharsToWrite - 1] = '\0';
    return true;
}

}  // namespace MorviaRudp
