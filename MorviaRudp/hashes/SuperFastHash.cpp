/*
 * Hashes memory or files into 32 bits, for uses that need speed and not cryptographic strength.
 * The hash starts from the total length and is carried through SuperFastHashIncremental block by
 * block. Each block ends with the final mixing steps, so the block size is part of the result:
 * memory and file hashing must split at the same 65,536 bytes to agree.
 */
#include "MorviaRudp/hashes/SuperFastHash.h"

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {
namespace {

constexpr int BLOCK = 65536;

uint32_t Get16Bits(const char* data) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    // Reading byte by byte fixes little-endian order, so the hash is the same on every host and
    // data needs no alignment.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
}

}  // namespace

uint32_t SuperFastHashIncremental(const char* data, int length, unsigned int lastHash) {
    if (data == nullptr || length < 1) {
        return 0;
    }
    uint32_t hash = lastHash;
    const int remainder = length & 3;
    for (int groups = length >> 2; groups > 0; --groups, data += 4) {
        hash += Get16Bits(data);
        const uint32_t tmp = (Get16Bits(data + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        hash += hash >> 11;
    }
    switch (remainder) {
        case 3:
            hash += Get16Bits(data);
            hash ^= hash << 16;
            // The odd byte is sign-extended, here and in case 1, so 0xFF enters as 0xFFFFFFFF.
            // Treating it as unsigned would change the hash for bytes from 0x80 up.
            hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[2]))) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += Get16Bits(data);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[0])));
            hash ^= hash << 10;
            hash += hash >> 1;
            break;
        default:
            break;
    }
    // These shifts spread the last bytes' influence over all the bits.
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

uint32_t SuperFastHash(const char* data, int length) {
    uint32_t hash = static_cast<uint32_t>(length);
    int remaining = length;
    int offset = 0;
    // 70,000 bytes are hashed as 65,536 and then 4,464. A full block is a multiple of 4, so only
    // the last one can have odd bytes.
    while (remaining >= BLOCK) {
        hash = SuperFastHashIncremental(data + offset, BLOCK, hash);
        remaining -= BLOCK;
        offset += BLOCK;
    }
    if (remaining > 0) {
        hash = SuperFastHashIncremental(data + offset, remaining, hash);
    }
    return hash;
}

uint32_t SuperFastHashFile(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return 0;
    }
    const uint32_t hash = SuperFastHashFilePtr(file);
    std::fclose(file);
    return hash;
}

// Hashes the whole file whatever the current position, and leaves the stream open for the caller.
// An empty file and a failed allocation both give 0.
uint32_t SuperFastHashFilePtr(FILE* file) {
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (length <= 0) {
        return 0;
    }
    char* block = static_cast<char*>(rudpMalloc_Ex(BLOCK, __FILE__, __LINE__));
    if (block == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return 0;
    }
    uint32_t hash = static_cast<uint32_t>(length);
    long remaining = length;
    while (remaining > 0) {
        const size_t wanted = remaining >= BLOCK ? BLOCK : static_cast<size_t>(remaining);
        const size_t read = std::fread(block, 1, wanted, file);
        // The file ended early or failed; the result covers the bytes read so far, though it
        // started from the full length.
        if (read == 0) {
            break;
        }
        hash = SuperFastHashIncremental(block, static_cast<int>(read), hash);
        remaining -= static_cast<long>(read);
    }
    rudpFree_Ex(block, __FILE__, __LINE__);
    return hash;
}

}  // namespace MorviaRudp
