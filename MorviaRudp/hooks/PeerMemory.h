#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {
namespace peermemory {

// Objects and arrays over the allocation hooks; null (reported through the
// out-of-memory hook) when the hook gives nothing.
template <typename T>
T* New(const char* file, unsigned int line) {
    void* memory = rudpMalloc_Ex(sizeof(T), file, line);
    if (memory == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    return new (memory) T();
}

template <typename T>
void Delete(T* object, const char* file, unsigned int line) {
    if (object != nullptr) {
        object->~T();
        rudpFree_Ex(object, file, line);
    }
}

template <typename T>
T* NewArray(size_t count, const char* file, unsigned int line) {
    T* items = static_cast<T*>(rudpMalloc_Ex(sizeof(T) * (count == 0 ? 1 : count), file, line));
    if (items == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        new (&items[i]) T();
    }
    return items;
}

template <typename T>
void DeleteArray(T* items, size_t count, const char* file, unsigned int line) {
    if (items == nullptr) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        items[i].~T();
    }
    rudpFree_Ex(items, file, line);
}

inline void FreeBytes(void* bytes, const char* file, unsigned int line) {
    if (bytes != nullptr) {
        rudpFree_Ex(bytes, file, line);
    }
}

// `length` zero bytes (at least one is allocated); null, reported through
// the out-of-memory hook, when the hook gives nothing.
inline unsigned char* NewZeroedBytes(size_t length, const char* file, unsigned int line) {
    const size_t size = length == 0 ? 1 : length;
    void* bytes = rudpMalloc_Ex(size, file, line);
    if (bytes == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    std::memset(bytes, 0, size);
    return static_cast<unsigned char*>(bytes);
}

// A zeroed byte buffer over the allocation hooks for one scope.
class ScopedBytes {
public:
    // No allocation for a length of 0 (Get gives null, Allocated true).
    ScopedBytes(size_t length, const char* file, unsigned int line)
        : bytes(length > 0 ? NewZeroedBytes(length, file, line) : nullptr),
          empty(length == 0),
          sourceFile(file),
          sourceLine(line) {}
    ~ScopedBytes() { FreeBytes(bytes, sourceFile, sourceLine); }
    ScopedBytes(const ScopedBytes&) = delete;
    ScopedBytes& operator=(const ScopedBytes&) = delete;

    unsigned char* Get() const { return bytes; }
    bool Allocated() const { return empty || bytes != nullptr; }

private:
    unsigned char* bytes;
    bool empty;
    const char* sourceFile;
    unsigned int sourceLine;
};

}  // namespace peermemory
}  // namespace MorviaRudp
