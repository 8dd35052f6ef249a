#pragma once

// Golden ZubPb frames, checked against every encoder and decoder of the
// frame (our wire functions and the simulated desktop client's own).

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct GoldenZubPbFrame {
    enum Kind { REQUEST, RESPONSE, AD_HOC };

    const char* name;
    Kind kind;
    uint32_t sort;
    uint32_t type;
    uint32_t id;              // request: its id (oseq); response: the id answered (rseq)
    int32_t code;             // responses only
    std::string description;  // responses only
    bool hasRetryAfter;       // responses only
    uint32_t retryAfter;
    std::string contentHex;
    std::string frameHex;  // the whole frame: length, header, content
};

const std::vector<GoldenZubPbFrame>& GoldenZubPbFrames();

}  // namespace testsupport
