#include "MorviaRudp/hooks/RudpMemoryOverride.h"

#include <cstdlib>

namespace MorviaRudp {
namespace {

void* PlatformMalloc(size_t size) {
    return std::malloc(size);
}
void* PlatformRealloc(void* pointer, size_t size) {
    return std::realloc(pointer, size);
}
void PlatformFree(void* pointer) {
    std::free(pointer);
}
void* PlatformMallocEx(size_t size, const char*, unsigned int) {
    return std::malloc(size);
}
void* PlatformReallocEx(void* pointer, size_t size, const char*, unsigned int) {
    return std::realloc(pointer, size);
}
void PlatformFreeEx(void* pointer, const char*, unsigned int) {
    std::free(pointer);
}
void DefaultOutOfMemoryHandler(const char*, long) {}
void* NoMMap(size_t) {
    return nullptr;
}
void* NoDirectMMap(size_t) {
    return nullptr;
}
int NoMUnmap(void*, size_t) {
    return 0;
}

}  // namespace

MallocFn rudpMalloc = PlatformMalloc;
ReallocFn rudpRealloc = PlatformRealloc;
FreeFn rudpFree = PlatformFree;
MallocExFn rudpMalloc_Ex = PlatformMallocEx;
ReallocExFn rudpRealloc_Ex = PlatformReallocEx;
FreeExFn rudpFree_Ex = PlatformFreeEx;
OutOfMemoryFn notifyOutOfMemory = DefaultOutOfMemoryHandler;
MMapFn dlMallocMMap = NoMMap;
MMapFn dlMallocDirectMMap = NoDirectMMap;
MUnmapFn dlMallocMUnmap = NoMUnmap;

void SetMalloc(MallocFn fn) {
    rudpMalloc = fn;
}
void SetRealloc(ReallocFn fn) {
    rudpRealloc = fn;
}
void SetFree(FreeFn fn) {
    rudpFree = fn;
}
void SetMalloc_Ex(MallocExFn fn) {
    rudpMalloc_Ex = fn;
}
void SetRealloc_Ex(ReallocExFn fn) {
    rudpRealloc_Ex = fn;
}
void SetFree_Ex(FreeExFn fn) {
    rudpFree_Ex = fn;
}
void SetNotifyOutOfMemory(OutOfMemoryFn fn) {
    notifyOutOfMemory = fn;
}
void SetDLMallocMMap(MMapFn fn) {
    dlMallocMMap = fn;
}
void SetDLMallocDirectMMap(MMapFn fn) {
    dlMallocDirectMMap = fn;
}
void SetDLMallocMUnmap(MUnmapFn fn) {
    dlMallocMUnmap = fn;
}

MallocFn GetMalloc() {
    return rudpMalloc;
}
ReallocFn GetRealloc() {
    return rudpRealloc;
}
FreeFn GetFree() {
    return rudpFree;
}
MallocExFn GetMalloc_Ex() {
    return rudpMalloc_Ex;
}
ReallocExFn GetRealloc_Ex() {
    return rudpRealloc_Ex;
}
FreeExFn GetFree_Ex() {
    return rudpFree_Ex;
}
MMapFn GetDLMallocMMap() {
    return dlMallocMMap;
}
MMapFn GetDLMallocDirectMMap() {
    return dlMallocDirectMMap;
}
MUnmapFn GetDLMallocMUnmap() {
    return dlMallocMUnmap;
}

void* DLMalloc(size_t) {
    return nullptr;
}
void* DLRealloc(void*, size_t) {
    return nullptr;
}
void DLFree(void*) {}
void* DLMalloc_Ex(size_t, const char*, unsigned int) {
    return nullptr;
}
void* DLRealloc_Ex(void*, size_t, const char*, unsigned int) {
    return nullptr;
}
void DLFree_Ex(void*, const char*, unsigned int) {}
void UseRudpFixedHeap(size_t, MMapFn, MMapFn, MUnmapFn) {}
void FreeRudpFixedHeap() {}

}  // namespace MorviaRudp
