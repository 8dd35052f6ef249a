#pragma once

#include <cstddef>

namespace MorviaRudp {

// Process-wide allocation hooks. Set them before the library is used; they
// are read without locks. Every allocation of the library goes through the
// _Ex forms with the caller's source file and line.
using MallocFn = void* (*)(size_t size);
using ReallocFn = void* (*)(void* pointer, size_t size);
using FreeFn = void (*)(void* pointer);
using MallocExFn = void* (*)(size_t size, const char* file, unsigned int line);
using ReallocExFn = void* (*)(void* pointer, size_t size, const char* file, unsigned int line);
using FreeExFn = void (*)(void* pointer, const char* file, unsigned int line);
using OutOfMemoryFn = void (*)(const char* file, long line);
using MMapFn = void* (*)(size_t size);
using MUnmapFn = int (*)(void* pointer, size_t size);

extern MallocFn rudpMalloc;
extern ReallocFn rudpRealloc;
extern FreeFn rudpFree;
extern MallocExFn rudpMalloc_Ex;
extern ReallocExFn rudpRealloc_Ex;
extern FreeExFn rudpFree_Ex;
extern OutOfMemoryFn notifyOutOfMemory;
extern MMapFn dlMallocMMap;
extern MMapFn dlMallocDirectMMap;
extern MUnmapFn dlMallocMUnmap;

void SetMalloc(MallocFn fn);
void SetRealloc(ReallocFn fn);
void SetFree(FreeFn fn);
void SetMalloc_Ex(MallocExFn fn);
void SetRealloc_Ex(ReallocExFn fn);
void SetFree_Ex(FreeExFn fn);
void SetNotifyOutOfMemory(OutOfMemoryFn fn);
void SetDLMallocMMap(MMapFn fn);
void SetDLMallocDirectMMap(MMapFn fn);
void SetDLMallocMUnmap(MUnmapFn fn);

MallocFn GetMalloc();
ReallocFn GetRealloc();
FreeFn GetFree();
MallocExFn GetMalloc_Ex();
ReallocExFn GetRealloc_Ex();
FreeExFn GetFree_Ex();
MMapFn GetDLMallocMMap();
MMapFn GetDLMallocDirectMMap();
MUnmapFn GetDLMallocMUnmap();

// The fixed-heap allocator is not built: these allocate nothing.
void* DLMalloc(size_t size);
void* DLRealloc(void* pointer, size_t size);
void DLFree(void* pointer);
void* DLMalloc_Ex(size_t size, const char* file, unsigned int line);
void* DLRealloc_Ex(void* pointer, size_t size, const char* file, unsigned int line);
void DLFree_Ex(void* pointer, const char* file, unsigned int line);
void UseRudpFixedHeap(size_t initialCapacity, MMapFn mmap, MMapFn directMmap, MUnmapFn munmap);
void FreeRudpFixedHeap();

}  // namespace MorviaRudp
