/*
 * Produces 32-bit pseudo-random numbers with a Mersenne twister, each function working on a state
 * array, a next pointer and a count of unread words. seedMT fills the array, reloadMT regenerates
 * all 624 words at once, and randomMT hands them out one by one, reloading when they run out. The
 * global functions and RudpRandom are thin wrappers that pass their own copies of these three to
 * the same code.
 */
#include "MorviaRudp/hashes/Rand.h"

#include <cstring>

namespace MorviaRudp {
namespace {

constexpr int N = 624;
constexpr int M = 397;
constexpr unsigned int MATRIX = 0x9908B0DFu;
constexpr unsigned int DEFAULT_SEED = 4357u;

unsigned int globalState[MT_STATE_WORDS];
unsigned int* globalNext = nullptr;
int globalLeft = -1;

unsigned int Twist(unsigned int current, unsigned int following, unsigned int far) {
    const unsigned int mixed = (current & 0x80000000u) | (following & 0x7FFFFFFFu);
    return far ^ (mixed >> 1) ^ ((following & 1u) != 0 ? MATRIX : 0u);
}

unsigned int Temper(unsigned int y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    return y ^ (y >> 18);
}

}  // namespace

void seedMT(unsigned int seed, unsigned int* state, unsigned int*& next, int& left) {
    // Forcing an odd seed keeps every word odd, hence nonzero, because the multiplier is odd as
    // well. Seeds 4 and 5 therefore give the same sequence.
    unsigned int x = seed | 1u;
    state[0] = x;
    for (int j = 1; j < N; ++j) {
        x *= 69069u;
        state[j] = x;
    }
    // No words are ready yet, so the first randomMT takes left to -1 and reloads without
    // reseeding.
    left = 0;
    next = state;
}

unsigned int reloadMT(unsigned int* state, unsigned int*& next, int& left) {
    // randomMT brings an unseeded state from -1 to -2, which tells it apart from a seeded one that
    // has run out.
    if (left < -1) {
        seedMT(DEFAULT_SEED, state, next, left);
    }
    // Word 0 is returned from here, so 623 remain, starting at the second.
    left = N - 1;
    next = state + 1;
    for (int i = 0; i < N - 1; ++i) {
        // The update is in place and its order matters: from i = 227 on, (i + M) % N wraps to
        // words already regenerated in this pass.
        state[i] = Twist(state[i], state[i + 1], state[(i + M) % N]);
    }
    state[N - 1] = Twist(state[N - 1], state[0], state[M - 1]);
    return Temper(state[0]);
}

unsigned int randomMT(unsigned int* state, unsigned int*& next, int& left) {
    if (--left < 0) {
        return reloadMT(state, next, left);
    }
    return Temper(*next++);
}

float frandomMT(unsigned int* state, unsigned int*& next, int& left) {
    // The factor is 2^-32. Rounding to float can bring the largest outputs up to exactly 1.0.
    return static_cast<float>(static_cast<double>(randomMT(state, next, left)) * 2.3283064365386963e-10);
}

void fillBufferMT(void* buffer, unsigned int bytes, unsigned int* state, unsigned int*& next, int& left) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    unsigned int offset = 0;
    for (; offset + 4 <= bytes; offset += 4) {
        const unsigned int word = randomMT(state, next, left);
        std::memcpy(out + offset, &word, 4);
    }
    // This draw happens even when no bytes are left over, so 8 bytes consume three outputs;
    // dropping it would shift all later numbers.
    const unsigned int word = randomMT(state, next, left);
    std::memcpy(out + offset, &word, bytes - offset);
}

void seedMT(unsigned int seed) {
    seedMT(seed, globalState, globalNext, globalLeft);
}
unsigned int reloadMT() {
    return reloadMT(globalState, globalNext, globalLeft);
}
unsigned int randomMT() {
    return randomMT(globalState, globalNext, globalLeft);
}
float frandomMT() {
    return frandomMT(globalState, globalNext, globalLeft);
}
void fillBufferMT(void* buffer, unsigned int bytes) {
    fillBufferMT(buffer, bytes, globalState, globalNext, globalLeft);
}

RudpRandom::RudpRandom() : state(), next(nullptr), left(-1) {}

void RudpRandom::SeedMT(unsigned int seed) {
    seedMT(seed, state, next, left);
}
unsigned int RudpRandom::ReloadMT() {
    return reloadMT(state, next, left);
}
unsigned int RudpRandom::RandomMT() {
    return randomMT(state, next, left);
}
float RudpRandom::FrandomMT() {
    return frandomMT(state, next, left);
}
void RudpRandom::FillBufferMT(void* buffer, unsigned int bytes) {
    fillBufferMT(buffer, bytes, state, next, left);
}

}  // namespace MorviaRudp
