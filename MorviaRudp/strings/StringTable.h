#pragma once

#include "MorviaRudp/containers/OrderedList.h"

namespace MorviaRudp {

class BitStream;

struct StrAndBool {
    char* str;
    bool b;  // the table owns `str`
};

int StrAndBoolComp(char* const& key, const StrAndBool& data);

// Registered strings travel as a 1 bit and their sorted index (8 bits);
// others as a 0 bit and the compressed form of language 0. Both peers must
// register the same strings. One thread at a time registers and references.
class StringTable {
public:
    static StringTable* Instance();
    static void AddReference();
    static void RemoveReference();

    StringTable() = default;
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // With `copyString` the table keeps its own copy; otherwise the caller
    // keeps the text alive while the table exists.
    void AddString(const char* str, bool copyString);
    void EncodeString(const char* input, int maxCharsToWrite, BitStream* output);
    bool DecodeString(char* output, int maxCharsToWrite, BitStream* input);
    void LogStringNotFound(const char*) {}

private:
    DataStructures::OrderedList<char*, StrAndBool, StrAndBoolComp> orderedStringList;
    static StringTable* instance;
    static int referenceCount;
};

}  // namespace MorviaRudp
