#pragma once

#include <cstdint>
#include <string>

// SHA-1 over data fed in pieces. Reset must precede each new message.
class CSHA1 {
public:
    enum REPORT_TYPE { REPORT_HEX_SPACED = 0, REPORT_DECIMAL = 1, REPORT_HEX_PLAIN = 2 };
    static constexpr unsigned int HASH_LENGTH = 20;

    CSHA1();
    ~CSHA1();
    CSHA1(const CSHA1&) = delete;
    CSHA1& operator=(const CSHA1&) = delete;

    void Reset();
    void Update(const unsigned char* data, unsigned int length);
    // Feeds the file's bytes; neither resets nor finalises. False for a
    // missing file or a read error.
    bool HashFile(const char* path);
    void Final();

    // `out` holds at least 80 bytes.
    bool ReportHash(char* out, REPORT_TYPE type = REPORT_HEX_SPACED) const;
    bool ReportHashStl(std::string& text, REPORT_TYPE type = REPORT_HEX_SPACED) const;
    bool GetHash(unsigned char* out) const;
    unsigned char* GetHash() { return digest; }

    // RFC 2104 HMAC-SHA-1 into 20 bytes of `output`; a key longer than the
    // 64-byte block is hashed first.
    static void HMAC(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
                     unsigned char* output);

private:
    void Transform(uint32_t* state, const unsigned char* block);

    uint32_t state[5];
    uint32_t bitCount[2];
    unsigned char buffer[64];
    unsigned char digest[HASH_LENGTH];
    uint32_t workspaceWords[16];
    uint32_t* workspace;
};
