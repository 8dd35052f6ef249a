/*
 * Keeps process-wide function pointers through which memory is obtained and released, the plain
 * and _Ex allocation pointers starting at thin wrappers over the C runtime heap. The setters
 * overwrite one pointer and the getters read it back, with no lock and no null test, so valid
 * functions have to be in place before other threads allocate. The pointers start from function
 * addresses, which is constant initialisation, so static initialisers elsewhere can already
 * allocate through them. The fixed-heap functions at the end ignore their arguments and touch none
 * of this state.
 */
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
void* PlatformMallocEx(size_t size, const char* file, unsigned int line) {
    (void)file, (void)line;
    return std::malloc(size);
}
void* PlatformReallocEx(void* pointer, size_t size, const char* file, unsigned int line) {
    (void)file, (void)line;
    return std::realloc(pointer, size);
}
void PlatformFreeEx(void* pointer, const char* file, unsigned int line) {
    (void)file, (void)line;
    std::free(pointer);
}
// Does nothing, so with this default a null result is the caller's only sign that memory ran out.
void DefaultOutOfMemoryHandler(const char* file, long size) {
    (void)file, (void)size;
}
void* NoMMap(size_t size) {
    (void)size;
    return nullptr;
}
void* NoDirectMMap(size_t size) {
    (void)size;
    return nullptr;
}
int NoMUnmap(void* pointer, size_t size) {
    (void)pointer, (void)size;
    return 0;
}

}  // namespace

MallocFn rudpMalloc = PlatformMalloc;
ReallocFn rudpRealloc = PlatformRealloc;
FreeFn rudpFree = PlatformFree;
// The _Ex defaults call the runtime heap directly and not through rudpMalloc and its companions,
// so replacing the plain hooks does not redirect _Ex allocations.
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
// Replace this together with SetFree_Ex while no block is outstanding: a block is released by
// whatever rudpFree_Ex points to at that moment, not by the partner of the function that allocated
// it.
void SetMalloc_Ex(MallocExFn fn) {
    rudpMalloc_Ex = fn;
}
void SetRealloc_Ex(ReallocExFn fn) {
    rudpRealloc_Ex = fn;
}
void SetFree_Ex(FreeExFn fn) {
    rudpFree_Ex = fn;
}
// The pointer is called without a null test, so silence reports with an empty function, not with
// null.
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

void* DLMalloc(size_t size) {
    (void)size;
    return nullptr;
}
void* DLRealloc(void* pointer, size_t size) {
    (void)pointer, (void)size;
    return nullptr;
}
void DLFree(void* pointer) {
    (void)pointer;
}
void* DLMalloc_Ex(size_t size, const char* file, unsigned int line) {
    (void)size, (void)file, (void)line;
    return nullptr;
}
void* DLRealloc_Ex(void* pointer, size_t size, const char* file, unsigned int line) {
    (void)pointer, (void)size, (void)file, (void)line;
    return nullptr;
}
void DLFree_Ex(void* pointer, const char* file, unsigned int line) {
    (void)pointer, (void)file, (void)line;
}
void UseRudpFixedHeap(size_t size, MMapFn mmap, MMapFn directMmap, MUnmapFn munmap) {
    (void)size, (void)mmap, (void)directMmap, (void)munmap;
}
void FreeRudpFixedHeap() {}

}  // namespace MorviaRudp
