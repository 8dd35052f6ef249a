#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "MorviaRudp/threading/SimpleMutex.h"

namespace MorviaRudp {

class BitStream;

// A text shared between copies; every change first makes it private (copy
// on write). Copies may be made and destroyed on different threads; one
// object is used by one thread at a time. Never throws.
class RudpString {
public:
    static constexpr size_t INLINE_BYTES = 36;
    // Texts formatted from a short format are cut to this many characters.
    static constexpr size_t MAX_FORMATTED = 511;

    struct SharedString {
        // The count is set here, before the string is shared.
        explicit SharedString(uint32_t references = 0) : referenceCount(references) {}

        SimpleMutex lock;
        uint32_t referenceCount GUARDED_BY(lock);
        size_t bytesAllocated;
        char* heapBuffer;
        char* text;
        char inlineBuffer[INLINE_BYTES];
    };

    RudpString();
    explicit RudpString(char c);
    explicit RudpString(unsigned char c);
    explicit RudpString(const char* format, ...) __attribute__((format(printf, 2, 3)));
    explicit RudpString(const unsigned char* format, ...);
    RudpString(const RudpString& other);
    // Adopts `shared` without counting it.
    explicit RudpString(SharedString* shared);
    ~RudpString();

    RudpString& operator=(const RudpString& other);
    RudpString& operator=(const char* text);
    RudpString& operator=(char* text) { return *this = static_cast<const char*>(text); }
    RudpString& operator=(const unsigned char* text) { return *this = reinterpret_cast<const char*>(text); }
    RudpString& operator=(unsigned char* text) { return *this = reinterpret_cast<const char*>(text); }
    RudpString& operator=(char c);

    void Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static RudpString NonVariadic(const char* text);
    RudpString Assign(const char* text, size_t pos, size_t n);
    void Clear();
    void Free() { Clear(); }

    const char* C_String() const { return shared->text; }
    operator const char*() const { return shared->text; }  // NOLINT: implicit by design
    char* C_StringUnsafe();
    size_t GetLength() const;
    size_t GetLengthUTF8() const;
    bool IsEmpty() const;
    unsigned char operator[](size_t index) const { return static_cast<unsigned char>(shared->text[index]); }
    void Clone();

    bool operator==(const RudpString& other) const;
    bool operator==(const char* other) const;
    bool operator==(char* other) const { return *this == static_cast<const char*>(other); }
    bool operator!=(const RudpString& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator!=(char* other) const { return !(*this == other); }
    bool operator<(const RudpString& other) const { return StrCmp(other) < 0; }
    bool operator<=(const RudpString& other) const { return StrCmp(other) <= 0; }
    bool operator>(const RudpString& other) const { return StrCmp(other) > 0; }
    bool operator>=(const RudpString& other) const { return StrCmp(other) >= 0; }
    int StrCmp(const RudpString& other) const;
    int StrNCmp(const RudpString& other, size_t n) const;
    int StrICmp(const RudpString& other) const;
    static int RudpStringComp(const RudpString& key, const RudpString& data) { return key.StrCmp(data); }

    RudpString& operator+=(const RudpString& other);
    RudpString& operator+=(const char* other);
    RudpString& operator+=(char* other) { return *this += static_cast<const char*>(other); }
    RudpString& operator+=(const unsigned char* other) {
        return *this += reinterpret_cast<const char*>(other);
    }
    RudpString& operator+=(char c);
    void AppendBytes(const char* bytes, unsigned int count);

    void ToLower();
    void ToUpper();
    static unsigned char ToLower(unsigned char c);
    static unsigned char ToUpper(unsigned char c);

    RudpString SubStr(size_t index, size_t count) const;
    void Truncate(size_t length);
    void TruncateUTF8(size_t length);
    void Erase(size_t index, size_t count);
    void Replace(size_t index, size_t count, unsigned char c);
    void SetChar(size_t index, unsigned char c);
    void SetChar(size_t index, const RudpString& s);
    void TerminateAtLastCharacter(char c);
    void TerminateAtFirstCharacter(char c);
    void StartAfterLastCharacter(char c);
    void StartAfterFirstCharacter(char c);
    void RemoveCharacter(char c);
    uint32_t GetCharacterCount(char c) const;
    static constexpr size_t nPos = static_cast<size_t>(-1);
    // Index of the first match at or after `pos`, or nPos.
    size_t Find(const char* text, size_t pos = 0) const;

    static uint64_t ToInteger(const char* text);
    static uint64_t ToInteger(const RudpString& text) { return ToInteger(text.C_String()); }
    // One of 64 static buffers, used in turn; not for concurrent callers.
    static const char* ToString(int64_t value);
    static const char* ToString(uint64_t value);
    static int ReadIntFromSubstring(const char* text, size_t pos, size_t n);
    bool IPAddressMatch(const char* ip) const;
    bool ContainsNonprintableExceptSpaces() const;
    bool IsEmailAddress() const;

    void Printf() const {}
    void FPrintf(FILE* file) const;

    RudpString& URLEncode();
    RudpString& URLDecode();
    // Not a safe way to build SQL; kept for callers that need the same text.
    RudpString& SQLEscape();
    void SplitURI(RudpString& header, RudpString& domain, RudpString& path) const;
    // HTTP request texts; empty when the URI lacks a domain or a path, or a
    // field holds CR or LF (extra headers: lines joined by CR LF only).
    static RudpString FormatForPOST(const char* uri, const char* contentType, const char* body,
                                    const char* extraHeaders = "");
    static RudpString FormatForPUT(const char* uri, const char* contentType, const char* body,
                                   const char* extraHeaders = "");
    static RudpString FormatForGET(const char* uri, const char* extraHeaders = "");
    static RudpString FormatForDELETE(const char* uri, const char* extraHeaders = "");
    RudpString& MakeFilePath();

    void Serialize(BitStream* stream) const;
    static void Serialize(const char* text, BitStream* stream);
    bool Deserialize(BitStream* stream);
    // Into `output` of `capacity` bytes: a longer text is read whole and cut.
    static bool Deserialize(char* output, size_t capacity, BitStream* stream);
    void SerializeCompressed(BitStream* stream, uint8_t languageId = 0, bool writeLanguageId = false) const;
    static void SerializeCompressed(const char* text, BitStream* stream, uint8_t languageId = 0,
                                    bool writeLanguageId = false);
    bool DeserializeCompressed(BitStream* stream, bool readLanguageId = false);
    // `output` holds 65535 bytes.
    static bool DeserializeCompressed(char* output, BitStream* stream, bool readLanguageId = false);

private:
    void FormatV(const char* format, va_list args);
    void Release();
    void AllocateFor(const char* text, size_t length);
    void GrowTo(size_t bytes);
    static RudpString FormatRequest(const char* type, const char* uri, const char* contentType,
                                    const char* body, const char* extraHeaders, bool withBody);

    SharedString* shared;
};

RudpString operator+(const RudpString& a, const RudpString& b);

// UTF-8 characters of `text`, counted by lead bytes.
size_t porges_strlen2(const char* text);

}  // namespace MorviaRudp
