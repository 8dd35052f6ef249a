#pragma once

#include <cstdint>

namespace MorviaRudp {

// Mersenne twister (MT19937) seeded by powers of 69069, the seed's lowest
// bit forced to 1; used before any seeding it behaves as seeded with 4357.
// The global generator is for one thread at a time.
constexpr int MT_STATE_WORDS = 625;

void seedMT(unsigned int seed);
unsigned int reloadMT();
unsigned int randomMT();
float frandomMT();
// Whole words in host order, then the first bytes % 4 bytes of one more output.
void fillBufferMT(void* buffer, unsigned int bytes);

// The same on a caller's state: MT_STATE_WORDS words, the next pointer and
// the left counter (-1 for a state never seeded).
void seedMT(unsigned int seed, unsigned int* state, unsigned int*& next, int& left);
unsigned int reloadMT(unsigned int* state, unsigned int*& next, int& left);
unsigned int randomMT(unsigned int* state, unsigned int*& next, int& left);
float frandomMT(unsigned int* state, unsigned int*& next, int& left);
void fillBufferMT(void* buffer, unsigned int bytes, unsigned int* state, unsigned int*& next, int& left);

// A generator with its own state.
class RudpRandom {
public:
    RudpRandom();
    RudpRandom(const RudpRandom&) = delete;
    RudpRandom& operator=(const RudpRandom&) = delete;

    void SeedMT(unsigned int seed);
    unsigned int ReloadMT();
    unsigned int RandomMT();
    float FrandomMT();
    void FillBufferMT(void* buffer, unsigned int bytes);

private:
    unsigned int state[MT_STATE_WORDS];
    unsigned int* next;
    int left;
};

}  // namespace MorviaRudp
