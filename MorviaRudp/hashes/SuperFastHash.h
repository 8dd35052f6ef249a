#pragma once

#include <cstdint>
#include <cstdio>

namespace MorviaRudp {

// Hash of `length` bytes, in 65,536-byte blocks, started from the length.
uint32_t SuperFastHash(const char* data, int length);
// One block continued from `lastHash`; 0 for null data or a length below 1.
uint32_t SuperFastHashIncremental(const char* data, int length, unsigned int lastHash);
// 0 when the file cannot be opened.
uint32_t SuperFastHashFile(const char* path);
uint32_t SuperFastHashFilePtr(FILE* file);

}  // namespace MorviaRudp
