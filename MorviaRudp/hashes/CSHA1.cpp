/*
 * Computes SHA-1 digests piece by piece, and HMAC on top of them. Update collects bytes in buffer
 * and runs Transform on each full 64-byte block, folding it into state; Final pads the message,
 * stores digest and clears the running values. The getters and report methods read digest alone,
 * so they are meaningful only after Final, and a later Reset does not disturb them. The order is
 * Reset, then Update or HashFile as often as needed, then Final, then reading.
 */
#include "MorviaRudp/hashes/CSHA1.h"

#include <cstdio>
#include <cstring>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace {

constexpr size_t FILE_CHUNK = 524800;

uint32_t Rotate(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

}  // namespace

CSHA1::CSHA1() : workspace(workspaceWords) {
    Reset();
}

CSHA1::~CSHA1() {
    Reset();
}

void CSHA1::Reset() {
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    state[4] = 0xC3D2E1F0;
    bitCount[0] = bitCount[1] = 0;
}

void CSHA1::Transform(uint32_t* chain, const unsigned char* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // SHA-1 reads its words big-endian; assembling them from bytes gives the same result on
        // every host and needs no alignment of block.
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = Rotate(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotate(b, 30);
        b = a;
        a = t;
    }
    // The round result is added to the old chain values, not stored over them, so each block
    // depends on all the blocks before it.
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
    // The scratch block keeps the last message words until the next transform.
    std::memcpy(workspace, w, sizeof workspaceWords);
}

void CSHA1::Update(const unsigned char* data, unsigned int length) {
    uint32_t used = (bitCount[0] >> 3) & 63;
    // The message length in bits spans two words. The low word takes length << 3, and the three
    // bits shifted out are added to the high word as length >> 29. A sum smaller than the old
    // value means a carry: 0xFFFFFFF8 plus 16 bits gives 8 and carries 1.
    const uint32_t low = bitCount[0] + (length << 3);
    if (low < bitCount[0]) {
        ++bitCount[1];
    }
    bitCount[0] = low;
    bitCount[1] += length >> 29;

    unsigned int offset = 0;
    // With 60 bytes buffered and 100 arriving, 4 complete the buffered block, the next 64 are
    // transformed straight from data, and the last 32 go to the start of buffer.
    if (used + length >= 64) {
        offset = 64 - used;
        std::memcpy(buffer + used, data, offset);
        Transform(state, buffer);
        for (; offset + 63 < length; offset += 64) {
            Transform(state, data + offset);
        }
        used = 0;
    }
    std::memcpy(buffer + used, data + offset, length - offset);
}

bool CSHA1::HashFile(const char* path) {
    if (path == nullptr) {
        return false;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char* chunk =
        static_cast<unsigned char*>(MorviaRudp::rudpMalloc_Ex(FILE_CHUNK, __FILE__, __LINE__));
    if (chunk == nullptr) {
        MorviaRudp::notifyOutOfMemory(__FILE__, __LINE__);
        std::fclose(file);
        return false;
    }
    for (;;) {
        const size_t read = std::fread(chunk, 1, FILE_CHUNK, file);
        if (read > 0) {
            Update(chunk, static_cast<unsigned int>(read));
        }
        // A short read means the end of the file or an error. A file that is an exact multiple of
        // the chunk size ends on a further read of 0 bytes.
        if (read < FILE_CHUNK) {
            break;
        }
    }
    // Taken before fclose, after which the stream's flags can't be queried. Bytes read before an
    // error have already gone into the hash, so a false result may leave the message partly fed.
    const bool reachedEnd = std::feof(file) != 0 && std::ferror(file) == 0;
    std::fclose(file);
    MorviaRudp::rudpFree_Ex(chunk, __FILE__, __LINE__);
    return reachedEnd;
}

void CSHA1::Final() {
    // The length must be saved before padding, since the Update calls below also advance bitCount.
    // It is stored high word first, each word big-endian.
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<unsigned char>(bitCount[i >= 4 ? 0 : 1] >> ((3 - (i & 3)) * 8));
    }
    const unsigned char pad = 0x80;
    Update(&pad, 1);
    const unsigned char zero = 0;
    // Zeros run until 56 bytes of a block are filled, leaving 8 for the length. A 3-byte message
    // gets 0x80 and 52 zeros; a 56-byte one has no room left and spills into a second block.
    while ((bitCount[0] & 504) != 448) {
        Update(&zero, 1);
    }
    Update(length, 8);
    for (int i = 0; i < 20; ++i) {
        digest[i] = static_cast<unsigned char>(state[i >> 2] >> ((3 - (i & 3)) * 8));
    }
    // digest is kept while the running values go. The transform below then leaves state with
    // values that are not the SHA-1 starting ones, so Reset has to come before the next message.
    std::memset(state, 0, sizeof state);
    std::memset(bitCount, 0, sizeof bitCount);
    std::memset(buffer, 0, sizeof buffer);
    // Overwrite the message words left in the scratch block.
    Transform(state, buffer);
}

bool CSHA1::ReportHash(char* out, REPORT_TYPE type) const {
    if (out == nullptr) {
        return false;
    }
    const char* first;
    const char* next;
    switch (type) {
        case REPORT_HEX_SPACED:
            first = "%02X";
            next = " %02X";
            break;
        case REPORT_DECIMAL:
            first = "%u";
            next = " %u";
            break;
        case REPORT_HEX_PLAIN:
            first = next = "%02X";
            break;
        default:
            return false;
    }
    // The longest text is decimal: 20 numbers of up to 3 digits, 19 spaces and the terminator make
    // exactly 80 bytes.
    size_t length = 0;
    for (unsigned int i = 0; i < HASH_LENGTH; ++i) {
        length += static_cast<size_t>(
            std::snprintf(out + length, 80 - length, i == 0 ? first : next, unsigned{digest[i]}));
    }
    return true;
}

bool CSHA1::ReportHashStl(std::string& text, REPORT_TYPE type) const {
    char out[80];
    if (!ReportHash(out, type)) {
        return false;
    }
    text = out;
    return true;
}

bool CSHA1::GetHash(unsigned char* out) const {
    if (out == nullptr) {
        return false;
    }
    std::memcpy(out, digest, HASH_LENGTH);
    return true;
}

void CSHA1::HMAC(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
                 unsigned char* output) {
    constexpr int BLOCK = 64;
    unsigned char keyBlock[BLOCK] = {};
    CSHA1 sha;
    // A long key shrinks to its 20-byte digest; in either case the rest of the block stays zero,
    // as the zero initialiser left it.
    if (keyLength > BLOCK) {
        sha.Update(key, static_cast<unsigned int>(keyLength));
        sha.Final();
        sha.GetHash(keyBlock);
    } else if (keyLength > 0) {
        std::memcpy(keyBlock, key, static_cast<size_t>(keyLength));
    }
    unsigned char pad[BLOCK];
    for (int i = 0; i < BLOCK; ++i) {
        pad[i] = keyBlock[i] ^ 0x36;
    }
    unsigned char inner[HASH_LENGTH];
    sha.Reset();
    sha.Update(pad, BLOCK);
    if (dataLength > 0) {
        sha.Update(data, static_cast<unsigned int>(dataLength));
    }
    sha.Final();
    sha.GetHash(inner);
    for (int i = 0; i < BLOCK; ++i) {
        pad[i] = keyBlock[i] ^ 0x5C;
    }
    // The outer pass hashes the second pad followed by the inner digest. The same object serves
    // both passes, so it is reset in between.
    sha.Reset();
    sha.Update(pad, BLOCK);
    sha.Update(inner, HASH_LENGTH);
    sha.Final();
    sha.GetHash(output);
}
