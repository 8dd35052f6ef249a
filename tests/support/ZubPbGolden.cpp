#include "tests/support/ZubPbGolden.h"

namespace testsupport {

const std::vector<GoldenZubPbFrame>& GoldenZubPbFrames() {
    using F = GoldenZubPbFrame;
    static const std::vector<GoldenZubPbFrame> frames = {
        // sort 3 type 1: the access-token request has no content.
        {"request without content", F::REQUEST, 3, 1, 1, 0, "", false, 0, "",  //
         "0006 0803 1001 2001"},
        // sort 7 type 2 with game_pid 1234.
        {"request with content", F::REQUEST, 7, 2, 2, 0, "", false, 0, "0DD2040000",
         "0008 0807 1002 1805 2002  0DD2040000"},
        // Only sort, type and rseq: no size, no code for 200.
        {"200 response without content", F::RESPONSE, 3, 1, 1, 200, "", false, 0, "",
         "0007 0803 1001 A00601"},
        {"200 response with content", F::RESPONSE, 3, 1, 4, 200, "", false, 0, "0A03746F6B",
         "0009 0803 1001 1805 A00604  0A03746F6B"},
        // 503 = F7 03; retry-after 0 is still written.
        {"503 with description and retry-after 0", F::RESPONSE, 2, 3, 5, 503, "busy", true, 0, "",
         "0015 0802 1003 A00605 A806F703 B2060462757379 B80600"},
        {"501 echo", F::RESPONSE, 9, 8, 9, 501, "", false, 0, "",  //
         "000B 0809 1008 A00609 A806F503"},
        // A code outside the wire enum (302 = AE 02) travels after the
        // known fields.
        {"302 response", F::RESPONSE, 3, 1, 1, 302, "", false, 0, "",  //
         "000B 0803 1001 A00601 A806AE02"},
        {"code 0 response", F::RESPONSE, 3, 1, 1, 0, "", false, 0, "",  //
         "000A 0803 1001 A00601 A80600"},
        // sort 6 type 1 with active true; no oseq for an ad-hoc message.
        {"ad-hoc with content", F::AD_HOC, 6, 1, 0, 0, "", false, 0, "0801",  //
         "0006 0806 1001 1802  0801"},
        {"ad-hoc without content", F::AD_HOC, 3, 3, 0, 0, "", false, 0, "",  //
         "0004 0803 1003"},
    };
    return frames;
}

}  // namespace testsupport
