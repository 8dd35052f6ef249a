/*
 * Implements a string whose copies share one reference-counted block until one of them is changed.
 * Assignment takes a further reference, Release gives it up, and methods that write in place call
 * Clone first to get a block of their own. Empty strings point at one static block that is neither
 * counted nor freed. Many edits instead build the new text in a std::string and assign it back.
 * The last part writes strings to a BitStream and reads them back, either raw or through the
 * StringCompressor.
 */
#include "MorviaRudp/strings/RudpString.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/strings/StringCompressor.h"

namespace MorviaRudp {
namespace {

// Longest format, in characters, whose result comes from the stack buffer alone; see FormatV.
constexpr size_t SHORT_FORMAT = 510;
// Capacity given to a block that grows to this size or less.
constexpr size_t FIRST_GROWTH = 100;
constexpr int TO_STRING_BUFFERS = 64;
// Character limit handed to the compressor in both directions, so writer and reader agree.
constexpr size_t COMPRESSED_LIMIT = 65535;

// The local static is initialised on first use, exactly once even with several threads, so strings
// built during static initialisation can rely on it.
RudpString::SharedString& EmptyString() {
    // Never released, never counted; tested by address.
    static RudpString::SharedString* const empty = [] {
        static RudpString::SharedString storage;
        storage.bytesAllocated = 0;
        storage.heapBuffer = nullptr;
        storage.inlineBuffer[0] = '\0';
        storage.text = storage.inlineBuffer;
        return &storage;
    }();
    return *empty;
}

// `bytes` includes the terminator. Small requests use the buffer inside the block; larger ones get
// a heap buffer of twice the size, so 300 bytes reserve 600 where 300 exceeds INLINE_BYTES. The
// caller owns the one initial reference. Null means nothing was kept.
RudpString::SharedString* NewShared(size_t bytes) {
    void* memory = rudpMalloc_Ex(sizeof(RudpString::SharedString), __FILE__, __LINE__);
    if (memory == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return nullptr;
    }
    RudpString::SharedString* shared = new (memory) RudpString::SharedString(1);
    if (bytes <= RudpString::INLINE_BYTES) {
        shared->bytesAllocated = RudpString::INLINE_BYTES;
        shared->heapBuffer = nullptr;
        shared->text = shared->inlineBuffer;
    } else {
        shared->bytesAllocated = bytes * 2;
        shared->heapBuffer = static_cast<char*>(rudpMalloc_Ex(shared->bytesAllocated, __FILE__, __LINE__));
        if (shared->heapBuffer == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            // Built by placement new, so the destructor is called by hand before the memory is
            // given back.
            shared->~SharedString();
            rudpFree_Ex(memory, __FILE__, __LINE__);
            return nullptr;
        }
        shared->text = shared->heapBuffer;
    }
    // Gives the block valid text before the caller fills it.
    shared->text[0] = '\0';
    return shared;
}

// A request field: no CR or LF.
bool IsSafeField(const char* text) {
    return std::strpbrk(text, "\r\n") == nullptr;
}

// Extra header lines: non-empty lines joined by CR LF, nothing else.
bool IsSafeHeaderBlock(const char* text) {
    const std::string block(text);
    size_t start = 0;
    for (;;) {
        const size_t end = block.find("\r\n", start);
        const std::string line =
            block.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A stray CR or LF stays inside its line and is caught here. A block that ends in CR LF
        // fails too, because its last line is empty.
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 2;
    }
}

// Bytes of the UTF-8 character led by `c`, as counted by lead byte only.
size_t Utf8Step(unsigned char c) {
    if (c <= 0x7F) {
        return 1;
    }
    // 0xE0 to 0xEF lead 3 bytes, 0xF0 and up 4, and the rest of the upper half 2. A continuation
    // byte met as a lead therefore also counts as 2.
    return (c & 0xF0) == 0xE0 ? 3 : (c >= 0xF0 ? 4 : 2);
}

// Advances past one character; a terminator inside it ends the walk.
size_t NextCharacter(const char* text, size_t i) {
    // The terminator is tested before every step, so a character cut short at the end of the text
    // cannot carry the index past it.
    const size_t step = Utf8Step(static_cast<unsigned char>(text[i]));
    for (size_t s = 0; s < step && text[i] != '\0'; ++s) {
        ++i;
    }
    return i;
}

// One of the rotating buffers of a ToString family.
char* NextToStringBuffer(char (&buffers)[TO_STRING_BUFFERS][64], int& next) {
    char* buffer = buffers[next];
    // Wraps from 63 to 0, where the oldest result is overwritten.
    next = (next + 1) % TO_STRING_BUFFERS;
    return buffer;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Tells the caller that this is no hex digit; URLDecode then keeps the percent sign as it is.
    return -1;
}

}  // namespace

RudpString::RudpString() : shared(&EmptyString()) {}

RudpString::RudpString(char c) : shared(&EmptyString()) {
    *this = c;
}

RudpString::RudpString(unsigned char c) : shared(&EmptyString()) {
    *this = static_cast<char>(c);
}

// The text is a printf format, so a percent sign in it is interpreted. Use NonVariadic or
// assignment for text to be taken literally.
RudpString::RudpString(const char* format, ...) : shared(&EmptyString()) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

RudpString::RudpString(const unsigned char* format, ...) : shared(&EmptyString()) {
    va_list args;
    va_start(args, format);
    FormatV(reinterpret_cast<const char*>(format), args);
    va_end(args);
}

RudpString::RudpString(const RudpString& other) : shared(&EmptyString()) {
    *this = other;
}

// Takes over the caller's reference without raising the count. Null gives an empty string.
RudpString::RudpString(SharedString* adopted) : shared(adopted != nullptr ? adopted : &EmptyString()) {}

RudpString::~RudpString() {
    Release();
}

// Gives up this string's reference and leaves it empty, so it is usable afterwards. The last
// holder frees the heap buffer and then the block.
void RudpString::Release() {
    if (shared == &EmptyString()) {
        return;
    }
    uint32_t remaining;
    {
        // The guard's scope ends before the block can be destroyed, since the lock lives inside
        // it. The decision to free rests on the local copy of the count.
        SimpleMutexGuard guard(shared->lock);
        remaining = --shared->referenceCount;
    }
    if (remaining == 0) {
        if (shared->heapBuffer != nullptr) {
            rudpFree_Ex(shared->heapBuffer, __FILE__, __LINE__);
        }
        shared->~SharedString();
        rudpFree_Ex(shared, __FILE__, __LINE__);
    }
    shared = &EmptyString();
}

// Overwrites `shared` without releasing it, so the string must be on the empty block when this is
// called. The source needs no terminator, as `length` bytes are copied. When allocation fails the
// string stays empty.
void RudpString::AllocateFor(const char* text, size_t length) {
    SharedString* fresh = NewShared(length + 1);
    if (fresh == nullptr) {
        return;
    }
    std::memcpy(fresh->text, text, length);
    fresh->text[length] = '\0';
    shared = fresh;
}

// Formats into a stack buffer first and uses the heap only for long formats. The old text is
// dropped at the start, so a null or empty format, or an encoding error, leaves the string empty.
void RudpString::FormatV(const char* format, va_list args) {
    Release();
    if (format == nullptr || format[0] == '\0') {
        return;
    }
    char small[MAX_FORMATTED + 1];
    va_list copy;
    // A va_list can be consumed only once, and a long format is run twice, so each pass gets its
    // own copy.
    va_copy(copy, args);
    const int written = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (written < 0) {
        return;  // an encoding error: nothing usable
    }
    // The length of the format decides, not that of the result. A short format such as "%s" with a
    // very long argument is cut to MAX_FORMATTED characters.
    if (std::strlen(format) <= SHORT_FORMAT) {
        // Empty output stays on the shared empty block, which is what IsEmpty looks for.
        if (small[0] != '\0') {
            AllocateFor(small, std::strlen(small));
        }
        return;
    }
    // A long format: the whole text, sized by the first pass.
    const size_t bytes = static_cast<size_t>(written) + 1;
    char* heap = static_cast<char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
    if (heap == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        // Without memory for the full text, the part that fitted the stack buffer is kept.
        if (small[0] != '\0') {
            AllocateFor(small, std::strlen(small));
        }
        return;
    }
    va_copy(copy, args);
    const int second = vsnprintf(heap, bytes, format, copy);
    va_end(copy);
    if (second >= 0 && heap[0] != '\0') {
        AllocateFor(heap, std::strlen(heap));
    }
    rudpFree_Ex(heap, __FILE__, __LINE__);
}

void RudpString::Set(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Goes through assignment instead of the formatting constructor, so percent signs stay as they
// are.
RudpString RudpString::NonVariadic(const char* text) {
    RudpString result;
    result = text;
    return result;
}

RudpString& RudpString::operator=(const RudpString& other) {
    // Two strings on the same block already hold a reference each, so nothing needs to change.
    if (this == &other || shared == other.shared) {
        return *this;
    }
    Release();
    if (other.shared == &EmptyString()) {
        return *this;
    }
    // The count is raised under the same lock that Release takes to lower it.
    SimpleMutexGuard guard(other.shared->lock);
    if (other.shared->referenceCount != 0) {
        ++other.shared->referenceCount;
        shared = other.shared;
    }
    return *this;
}

// The old block is set aside and released only after the copy, so `text` may point into this
// string. Null, empty text or a failed allocation leaves the string empty.
RudpString& RudpString::operator=(const char* text) {
    SharedString* old = shared;
    shared = &EmptyString();
    if (text != nullptr && text[0] != '\0') {
        AllocateFor(text, std::strlen(text));  // taken before the old text goes
    }
    SharedString* fresh = shared;
    shared = old;
    Release();
    shared = fresh;
    return *this;
}

RudpString& RudpString::operator=(char c) {
    const char text[2] = {c, '\0'};
    return *this = text;
}

RudpString RudpString::Assign(const char* text, size_t pos, size_t n) {
    Release();
    if (text != nullptr) {
        const size_t length = std::strlen(text);
        if (pos < length) {
            // Clamps to what is left: from "abcdef" with pos 4 and n 10, two characters are kept
            // and the result is "ef". A pos at or past the end gives an empty string.
            const size_t kept = std::min(n, length - pos);
            if (kept > 0) {
                AllocateFor(text + pos, kept);
            }
        }
    }
    return *this;
}

void RudpString::Clear() {
    Release();
}

// Clone gives a string with text its own block first, so writes through the pointer do not show up
// in its copies. The caller must stay within the current text.
char* RudpString::C_StringUnsafe() {
    Clone();
    return shared->text;
}

// Counts the characters on each call, so loops should keep the result in a variable.
size_t RudpString::GetLength() const {
    return std::strlen(shared->text);
}

size_t RudpString::GetLengthUTF8() const {
    return porges_strlen2(shared->text);
}

// Compares the block and not the text. A string cut down by Truncate(0) keeps its own block and is
// not empty by this test, though its length is 0.
bool RudpString::IsEmpty() const {
    return shared == &EmptyString();
}

// The copy-on-write step: does nothing for the empty block or a sole owner, and otherwise moves
// this string to a private copy of the text.
void RudpString::Clone() {
    if (shared == &EmptyString()) {
        return;
    }
    bool alone;
    {
        SimpleMutexGuard guard(shared->lock);
        alone = shared->referenceCount == 1;
    }
    if (alone) {
        return;
    }
    // The old reference is held until the copy is made; otherwise another holder could free the
    // text while it is being read.
    SharedString* old = shared;
    shared = &EmptyString();
    const size_t length = std::strlen(old->text);
    if (length > 0) {
        AllocateFor(old->text, length);
    }
    SharedString* fresh = shared;
    shared = old;
    Release();
    shared = fresh;
}

// Makes room for `bytes`, terminator included, and keeps the text. The block must not be shared,
// so callers run Clone first. A failed allocation changes neither text nor capacity, which is why
// callers check bytesAllocated before they write.
void RudpString::GrowTo(size_t bytes) {
    if (shared == &EmptyString()) {
        SharedString* fresh = NewShared(bytes);
        if (fresh != nullptr) {
            shared = fresh;
        }
    }
    if (bytes <= shared->bytesAllocated) {
        return;
    }
    // A request for 80 bytes gets 100 and one for 150 gets 300, so repeated appends do not
    // reallocate each time.
    const size_t capacity = bytes <= FIRST_GROWTH ? FIRST_GROWTH : bytes * 2;
    if (shared->heapBuffer == nullptr) {
        char* heap = static_cast<char*>(rudpMalloc_Ex(capacity, __FILE__, __LINE__));
        if (heap == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            return;
        }
        std::memcpy(heap, shared->inlineBuffer, std::strlen(shared->inlineBuffer) + 1);
        shared->heapBuffer = heap;
    } else {
        // Kept in a separate variable because a failed realloc leaves the old buffer valid and
        // still owned.
        char* grown = static_cast<char*>(rudpRealloc_Ex(shared->heapBuffer, capacity, __FILE__, __LINE__));
        if (grown == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            return;
        }
        shared->heapBuffer = grown;
    }
    // The buffer may have moved, so the text pointer must follow it.
    shared->text = shared->heapBuffer;
    shared->bytesAllocated = capacity;
}

bool RudpString::operator==(const RudpString& other) const {
    return std::strcmp(C_String(), other.C_String()) == 0;
}

// Null is unequal to every string, including an empty one.
bool RudpString::operator==(const char* other) const {
    return other != nullptr && std::strcmp(C_String(), other) == 0;
}

int RudpString::StrCmp(const RudpString& other) const {
    return std::strcmp(C_String(), other.C_String());
}

int RudpString::StrNCmp(const RudpString& other, size_t n) const {
    return std::strncmp(C_String(), other.C_String(), n);
}

int RudpString::StrICmp(const RudpString& other) const {
    return strcasecmp(C_String(), other.C_String());
}

RudpString& RudpString::operator+=(const RudpString& other) {
    if (other.IsEmpty()) {
        return *this;
    }
    if (IsEmpty()) {
        // Shares the other block; no text is copied.
        return *this = other;
    }
    // The extra reference also makes Clone copy when a string is appended to itself. For "ab" both
    // lengths are 2, GrowTo is asked for 7 bytes and the result is "abab".
    const RudpString keep(other);  // `other` may be this string
    Clone();
    const size_t length = GetLength();
    const size_t otherLength = keep.GetLength();
    GrowTo(otherLength + 2 * length + 1);
    // Fails only if GrowTo found no memory; the string then keeps its old text.
    if (shared->bytesAllocated >= length + otherLength + 1) {
        std::memcpy(shared->text + length, keep.C_String(), otherLength + 1);
    }
    return *this;
}

RudpString& RudpString::operator+=(const char* other) {
    if (other == nullptr || other[0] == '\0') {
        return *this;
    }
    if (IsEmpty()) {
        return *this = other;
    }
    // Clone and GrowTo may free or move the buffer that `other` points into.
    const std::string keep(other);  // `other` may point into this string
    Clone();
    const size_t length = GetLength();
    GrowTo(length + keep.size() + 1);
    if (shared->bytesAllocated >= length + keep.size() + 1) {
        std::memcpy(shared->text + length, keep.c_str(), keep.size() + 1);
    }
    return *this;
}

RudpString& RudpString::operator+=(char c) {
    if (c == '\0') {
        return *this;
    }
    const char text[2] = {c, '\0'};
    return *this += text;
}

// Appends exactly `count` bytes, which need no terminator of their own. A zero byte among them is
// copied too, but GetLength stops at it.
void RudpString::AppendBytes(const char* bytes, unsigned int count) {
    if (count == 0) {
        return;
    }
    const std::string keep(bytes, count);
    size_t length = 0;
    if (IsEmpty()) {
        // The static empty block must not be written, so an empty string gets a new block first.
        SharedString* fresh = NewShared(count + 1);
        if (fresh == nullptr) {
            return;
        }
        shared = fresh;
    } else {
        Clone();
        length = GetLength();
        GrowTo(length + count + 1);
    }
    if (shared->bytesAllocated >= length + count + 1) {
        std::memcpy(shared->text + length, keep.data(), count);
        shared->text[length + count] = '\0';
    }
}

RudpString operator+(const RudpString& a, const RudpString& b) {
    // With one side empty, the result shares the other side's block.
    if (a.IsEmpty()) {
        return b;
    }
    if (b.IsEmpty()) {
        return a;
    }
    RudpString result;
    result = a.C_String();
    result += b.C_String();
    return result;
}

// Changes ASCII letters only, 'A' (65) becoming 'a' (97). Bytes of 0x80 and above pass unchanged,
// so UTF-8 sequences stay whole.
unsigned char RudpString::ToLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

unsigned char RudpString::ToUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

void RudpString::ToLower() {
    Clone();
    for (char* c = shared->text; *c != '\0'; ++c) {
        *c = static_cast<char>(ToLower(static_cast<unsigned char>(*c)));
    }
}

void RudpString::ToUpper() {
    Clone();
    for (char* c = shared->text; *c != '\0'; ++c) {
        *c = static_cast<char>(ToUpper(static_cast<unsigned char>(*c)));
    }
}

RudpString RudpString::SubStr(size_t index, size_t count) const {
    const size_t length = GetLength();
    RudpString result;
    if (count == 0 || index >= length) {
        return result;
    }
    // `result` is still on the empty block, as AllocateFor requires, and the count is clamped to
    // the end of the text.
    result.AllocateFor(C_String() + index, std::min(count, length - index));
    return result;
}

void RudpString::Truncate(size_t length) {
    // Tested before Clone, so a string that is already short enough keeps sharing its block.
    if (GetLength() > length) {
        Clone();
        shared->text[length] = '\0';
    }
}

// `length` counts characters while `i` counts bytes. For a two-byte character followed by 'a', a
// length of 1 cuts at byte 2, so no character is split.
void RudpString::TruncateUTF8(size_t length) {
    size_t characters = 0;
    const char* text = C_String();
    size_t i = 0;
    while (text[i] != '\0') {
        if (characters == length) {
            Clone();
            shared->text[i] = '\0';
            return;
        }
        i = NextCharacter(text, i);
        ++characters;
    }
}

void RudpString::Erase(size_t index, size_t count) {
    const size_t length = GetLength();
    if (index >= length) {
        return;
    }
    count = std::min(count, length - index);
    Clone();
    // The ranges overlap, hence memmove, and the extra 1 brings the terminator along. Erasing 2 at
    // index 1 of "abcdef" moves 4 bytes and leaves "adef".
    std::memmove(shared->text + index, shared->text + index + count, length - index - count + 1);
}

// Overwrites up to `count` characters with `c`, stopping at the end of the text, so the length
// does not grow.
void RudpString::Replace(size_t index, size_t count, unsigned char c) {
    const size_t length = GetLength();
    if (index >= length) {
        return;
    }
    count = std::min(count, length - index);
    Clone();
    std::memset(shared->text + index, c, count);
}

void RudpString::SetChar(size_t index, unsigned char c) {
    if (index >= GetLength()) {
        return;
    }
    Clone();
    shared->text[index] = static_cast<char>(c);
}

// Puts a whole string in place of one character: index 1 of "abc" with "XY" gives "aXYc". An index
// equal to the length appends, and a larger one is ignored.
void RudpString::SetChar(size_t index, const RudpString& s) {
    const std::string text(C_String());
    if (index > text.size()) {
        return;
    }
    const std::string after = index < text.size() ? text.substr(index + 1) : std::string();
    const std::string combined = text.substr(0, index) + s.C_String() + after;
    *this = combined.c_str();
}

void RudpString::TerminateAtLastCharacter(char c) {
    const char* found = std::strrchr(C_String(), c);
    // strrchr finds the terminator when asked for a zero character, so that case is ruled out. The
    // matched character goes too: "a/b/c" cut at '/' leaves "a/b".
    if (c != '\0' && found != nullptr) {
        Truncate(static_cast<size_t>(found - C_String()));
    }
}

void RudpString::TerminateAtFirstCharacter(char c) {
    const size_t length = GetLength();
    // Starts at 1, so a match in the first position is passed over and the text is not cut to
    // nothing.
    for (size_t i = 1; i < length; ++i) {
        if (C_String()[i] == c) {
            Truncate(i);
            return;
        }
    }
}

void RudpString::StartAfterLastCharacter(char c) {
    const char* found = c != '\0' ? std::strrchr(C_String(), c) : nullptr;
    // Unchanged when the character is missing or is the last one. Otherwise "a/b/c" with '/'
    // becomes "c".
    if (found == nullptr || found[1] == '\0') {
        return;
    }
    *this = std::string(found + 1).c_str();
}

void RudpString::StartAfterFirstCharacter(char c) {
    const char* found = c != '\0' ? std::strchr(C_String(), c) : nullptr;
    if (found == nullptr || found[1] == '\0') {
        return;
    }
    *this = std::string(found + 1).c_str();
}

void RudpString::RemoveCharacter(char c) {
    // Leaves early when there is nothing to remove, which keeps a shared block shared.
    if (c == '\0' || std::strchr(C_String(), c) == nullptr) {
        return;
    }
    std::string kept;
    for (const char* p = C_String(); *p != '\0'; ++p) {
        if (*p != c) {
            kept += *p;
        }
    }
    *this = kept.c_str();
}

uint32_t RudpString::GetCharacterCount(char c) const {
    uint32_t count = 0;
    for (const char* p = C_String(); *p != '\0'; ++p) {
        count += *p == c ? 1 : 0;
    }
    return count;
}

size_t RudpString::Find(const char* text, size_t pos) const {
    if (text == nullptr || text[0] == '\0' || pos >= GetLength()) {
        return nPos;
    }
    const char* found = std::strstr(C_String() + pos, text);
    // The index counts from the start of the string and not from `pos`: "bc" in "abcabc" from 2 is
    // found at 4.
    return found != nullptr ? static_cast<size_t>(found - C_String()) : nPos;
}

// A hash of the text, not a parse of its digits: "ab" gives 97 * 65599 + 98 = 6363201. Long texts
// wrap modulo 2^64; null and empty give 0.
uint64_t RudpString::ToInteger(const char* text) {
    uint64_t hash = 0;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        // The signed char step makes bytes of 0x80 and above negative whether plain char is signed
        // or not, so the hash is the same on such platforms.
        hash = hash * 65599 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
    }
    return hash;
}

// The result stays valid for the next 63 calls of this overload and is then overwritten. The
// unsigned overload rotates through buffers of its own.
const char* RudpString::ToString(int64_t value) {
    static char buffers[TO_STRING_BUFFERS][64];
    static int next = 0;
    char* buffer = NextToStringBuffer(buffers, next);
    std::snprintf(buffer, 64, "%lld", static_cast<long long>(value));
    return buffer;
}

const char* RudpString::ToString(uint64_t value) {
    static char buffers[TO_STRING_BUFFERS][64];
    static int next = 0;
    char* buffer = NextToStringBuffer(buffers, next);
    std::snprintf(buffer, 64, "%llu", static_cast<unsigned long long>(value));
    return buffer;
}

// `text` must have at least pos + n readable bytes, as its length is not checked. The copy gives
// atoi a terminator right after the n characters; more than 31 return 0.
int RudpString::ReadIntFromSubstring(const char* text, size_t pos, size_t n) {
    if (n > 31) {
        return 0;
    }
    char part[32];
    std::memcpy(part, text + pos, n);
    part[n] = '\0';
    return std::atoi(part);
}

bool RudpString::IPAddressMatch(const char* ip) const {
    // A dotted IPv4 address has at most 15 characters.
    if (ip == nullptr || ip[0] == '\0' || std::strlen(ip) >= 16) {
        return false;
    }
    const char* pattern = C_String();
    size_t i = 0;
    while (pattern[i] != '\0' && ip[i] != '\0' && pattern[i] == ip[i]) {
        ++i;
    }
    if (pattern[i] == ip[i]) {
        return true;  // both ended: equal
    }
    // The first difference must be a star in the pattern with at least one character of the
    // address left. The star then covers all the rest, and pattern text after it is not looked at.
    return pattern[i] == '*' && ip[i] != '\0';
}

bool RudpString::ContainsNonprintableExceptSpaces() const {
    for (const char* p = C_String(); *p != '\0'; ++p) {
        // As signed char, bytes of 0x80 and above are negative and fall under the first test, so
        // any non-ASCII text counts as nonprintable. So does a tab; a space does not.
        const signed char c = static_cast<signed char>(*p);
        if (c < 32 || c == 127) {
            return true;
        }
    }
    return false;
}

bool RudpString::IsEmailAddress() const {
    const size_t length = GetLength();
    if (length < 6) {
        return false;
    }
    const char* text = C_String();
    if (text[length - 4] != '.' && text[length - 3] != '.') {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const signed char c = static_cast<signed char>(text[i]);
        // Rejects spaces, control characters and, being negative here, all non-ASCII bytes.
        if (c <= 32 || c == 127) {
            return false;
        }
    }
    return GetCharacterCount('@') == 1 && GetCharacterCount('.') >= 1;
}

void RudpString::FPrintf(FILE* file) const {
    std::fputs(C_String(), file);
}

// Escapes everything but ASCII letters and digits, so '-', '.', '_' and '/' are escaped too.
// Encode single components and not a whole URI.
RudpString& RudpString::URLEncode() {
    static const char hex[] = "0123456789abcdef";
    std::string encoded;
    for (const char* p = C_String(); *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // High half first: a space, 0x20, becomes "%20".
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    *this = encoded.c_str();
    return *this;
}

RudpString& RudpString::URLDecode() {
    std::string decoded;
    const char* text = C_String();
    const size_t length = GetLength();
    for (size_t i = 0; i < length; ++i) {
        // Two more characters must follow the percent sign. "%41" gives 4 * 16 + 1 = 65, which is
        // 'A'; an incomplete or invalid escape is copied as it stands.
        if (text[i] == '%' && length - i > 2) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    *this = decoded.c_str();
    return *this;
}

// Puts a backslash before quotes, apostrophes and backslashes; other characters are copied
// unchanged.
RudpString& RudpString::SQLEscape() {
    std::string escaped;
    for (const char* p = C_String(); *p != '\0'; ++p) {
        if (*p == '"' || *p == '\'' || *p == '\\') {
            escaped += '\\';
        }
        escaped += *p;
    }
    *this = escaped.c_str();
    return *this;
}

void RudpString::SplitURI(RudpString& header, RudpString& domain, RudpString& path) const {
    header.Clear();
    domain.Clear();
    path.Clear();
    const std::string text(C_String());
    size_t start = 0;
    for (const char* prefix : {"http://", "https://"}) {
        if (text.compare(0, std::strlen(prefix), prefix) == 0) {
            header = prefix;
            start = std::strlen(prefix);
            break;
        }
    }
    if (start == 0 && text.compare(0, 4, "www.") == 0) {
        header = "www.";
        start = 4;
    }
    // The path keeps its leading slash: "host/a/b" splits into "host" and "/a/b". Without a slash
    // the rest is all domain and the path stays empty.
    const size_t slash = text.find('/', start);
    domain = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start).c_str();
    if (slash != std::string::npos) {
        path = text.substr(slash).c_str();
    }
}

// Shared by the four public Format functions. Any rejected argument gives an empty string, so
// callers should test the result before sending it.
RudpString RudpString::FormatRequest(const char* type, const char* uri, const char* contentType,
                                     const char* body, const char* extraHeaders, bool withBody) {
    RudpString result;
    // A CR or LF in these fields would end the line early and start another header.
    if (uri == nullptr || !IsSafeField(uri) || (contentType != nullptr && !IsSafeField(contentType))) {
        return result;
    }
    const bool hasExtra = extraHeaders != nullptr && extraHeaders[0] != '\0';
    if (hasExtra && !IsSafeHeaderBlock(extraHeaders)) {
        return result;
    }
    RudpString header, domain, path;
    RudpString(RudpString::NonVariadic(uri)).SplitURI(header, domain, path);
    // A URI without a path, such as a bare host name, is refused rather than given a default of
    // "/".
    if (domain.GetLength() == 0 || path.GetLength() == 0) {
        return result;
    }
    // Built without the formatted-text limit, so a body is never cut under
    // its stated length.
    std::string text = std::string(type) + " " + path.C_String() + " HTTP/1.1\r\n";
    if (hasExtra) {
        // The checked block has no CR LF at its end, so the one closing its last line is added
        // here.
        text += std::string(extraHeaders) + "\r\n";
    }
    if (withBody) {
        // A null body is sent as an empty one with Content-Length 0. The length is taken from the
        // same string that is appended, so the two agree.
        const std::string content = body != nullptr ? body : "";
        text += std::string("Host: ") + domain.C_String() +
                "\r\nContent-Type: " + (contentType != nullptr ? contentType : "") +
                "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
    } else if (std::strcmp(type, "DELETE") == 0) {
        text +=
            std::string("Content-Length: 0\r\nHost: ") + domain.C_String() + "\r\nConnection: close\r\n\r\n";
    } else {
        text += std::string("Host: ") + domain.C_String() + "\r\n\r\n";
    }
    // Assignment takes the text literally, so percent signs in the path or body are not read as a
    // format.
    result = text.c_str();
    return result;
}

RudpString RudpString::FormatForPOST(const char* uri, const char* contentType, const char* body,
                                     const char* extraHeaders) {
    return FormatRequest("POST", uri, contentType, body, extraHeaders, true);
}

RudpString RudpString::FormatForPUT(const char* uri, const char* contentType, const char* body,
                                    const char* extraHeaders) {
    return FormatRequest("PUT", uri, contentType, body, extraHeaders, true);
}

RudpString RudpString::FormatForGET(const char* uri, const char* extraHeaders) {
    return FormatRequest("GET", uri, nullptr, nullptr, extraHeaders, false);
}

RudpString RudpString::FormatForDELETE(const char* uri, const char* extraHeaders) {
    return FormatRequest("DELETE", uri, nullptr, nullptr, extraHeaders, false);
}

// Turns backslashes into slashes and makes sure of one at the end: "a\b" becomes "a/b/". An empty
// path stays empty and does not turn into the root.
RudpString& RudpString::MakeFilePath() {
    if (GetLength() == 0) {
        return *this;
    }
    std::string path(C_String());
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.back() != '/') {
        path += '/';
    }
    *this = path.c_str();
    return *this;
}

void RudpString::Serialize(BitStream* stream) const {
    Serialize(C_String(), stream);
}

// Writes a 16-bit length, aligns to a byte and then writes the characters without a terminator.
// Deserialize must follow the same order.
void RudpString::Serialize(const char* text, BitStream* stream) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    const uint16_t wireLength = static_cast<uint16_t>(length);
    stream->Write(wireLength);
    stream->AlignWritePosition();
    stream->Write(text, wireLength);
}

bool RudpString::Deserialize(BitStream* stream) {
    // Released first, so a failed read leaves an empty string and not the old text.
    Release();
    uint16_t length = 0;
    if (!stream->Read(length)) {
        return false;
    }
    if (length == 0) {
        // The writer aligns even for an empty string, so the reader must too, or whatever follows
        // is read from the wrong bit.
        stream->AlignReadPosition();
        return true;
    }
    SharedString* fresh = NewShared(size_t{length} + 1);
    if (fresh == nullptr) {
        return false;
    }
    shared = fresh;
    // Reads straight into the new block, which has room for the length and a terminator. A short
    // stream drops the half-filled block.
    if (!stream->ReadAlignedBytes(reinterpret_cast<unsigned char*>(shared->text), length)) {
        Release();
        return false;
    }
    shared->text[length] = '\0';
    return true;
}

bool RudpString::Deserialize(char* output, size_t capacity, BitStream* stream) {
    return stream->ReadString(output, capacity);
}

void RudpString::SerializeCompressed(BitStream* stream, uint8_t languageId, bool writeLanguageId) const {
    SerializeCompressed(C_String(), stream, languageId, writeLanguageId);
}

void RudpString::SerializeCompressed(const char* text, BitStream* stream, uint8_t languageId,
                                     bool writeLanguageId) {
    // The reader's flag must match this one. When the id is left out, the reader uses 0, so such
    // text should be written with language 0.
    if (writeLanguageId) {
        stream->WriteCompressed(languageId);
    }
    StringCompressor* compressor = StringCompressor::Instance();
    if (compressor != nullptr) {
        compressor->EncodeString(text, static_cast<int>(COMPRESSED_LIMIT), stream, languageId);
    }
}

bool RudpString::DeserializeCompressed(BitStream* stream, bool readLanguageId) {
    uint8_t languageId = 0;
    if (readLanguageId && !stream->ReadCompressed(languageId)) {
        return false;
    }
    StringCompressor* compressor = StringCompressor::Instance();
    // Reached when no compressor instance exists; the string is emptied before failure is
    // reported.
    if (compressor == nullptr) {
        Clear();
        return false;
    }
    return compressor->DecodeString(this, static_cast<int>(COMPRESSED_LIMIT), stream, languageId);
}

bool RudpString::DeserializeCompressed(char* output, BitStream* stream, bool readLanguageId) {
    // Comes first, so the buffer holds an empty string if reading the id fails. It must have room
    // for COMPRESSED_LIMIT bytes, as that is the size passed to the decoder.
    output[0] = '\0';
    uint8_t languageId = 0;
    if (readLanguageId && !stream->ReadCompressed(languageId)) {
        return false;
    }
    StringCompressor* compressor = StringCompressor::Instance();
    return compressor != nullptr &&
           compressor->DecodeString(output, static_cast<int>(COMPRESSED_LIMIT), stream, languageId);
}

// Counts characters by their lead bytes, without checking that the bytes after them are valid. A
// three-byte character followed by 'a' counts as 2. `text` must not be null.
size_t porges_strlen2(const char* text) {
    size_t characters = 0;
    size_t i = 0;
    while (text[i] != '\0') {
        i = NextCharacter(text, i);
        ++characters;
    }
    return characters;
}

}  // namespace MorviaRudp
