/*
 * Checks the request and response headers as plain objects, with no bytes encoded. The request
 * tests follow a retry budget and a timeout that change together: a mode sets the budget, and each
 * granted retry takes one from it and may double the timeout. The response tests cover the sorting
 * of codes into success, client and server classes, the optional retry-after field, and codes
 * outside the named values. The last test pins the exact text each header type prints.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/error/Error.h"
#include "ZubUtils/zubpb/BasicZubPbMessage.h"
#include "ZubUtils/zubpb/ZubPbRequestHeader.h"
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"

namespace {

using zub::ZubPbRequestHeader;
using zub::ZubPbResponseCode;
using zub::ZubPbResponseHeader;

constexpr uint32_t ALL_BITS = std::numeric_limits<uint32_t>::max();

TEST(ZubPbHeaderTest, RetryModesSetTheBudgetAndLeaveTheTimeout) {
    struct Case {
        uint32_t mode;
        uint32_t retries;
    };
    // Mode 1 gives three retries and mode 2 the all-ones value, while the out-of-range 7 ends with
    // no retries, just as 0 does. The timeout is set to 10 beforehand, so a mode that reset it
    // would show.
    const std::vector<Case> cases = {{0, 0}, {1, 3}, {2, ALL_BITS}, {7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ZubPbRequestHeader header;
        header.SetTimeout(10);
        header.SetRetryMode(static_cast<ZubPbRequestHeader::RetryMode>(c.mode));
        EXPECT_EQ(c.retries, header.GetRetriesLeft());
        EXPECT_EQ(10u, header.GetTimeout());
    }
}

TEST(ZubPbHeaderTest, UseRetryDoublesTheTimeoutUntilTheBudgetIsSpent) {
    ZubPbRequestHeader header;
    // The list starts with the default timeout of 3, before any retry. The default budget of 3
    // then allows three doublings: 6, 12 and 24.
    std::vector<uint32_t> waits = {header.GetTimeout()};
    while (header.UseRetry()) {
        waits.push_back(header.GetTimeout());
    }
    EXPECT_EQ((std::vector<uint32_t>{3, 6, 12, 24}), waits);
    EXPECT_EQ(0u, header.GetRetriesLeft());
    // A refused retry must change nothing: the timeout stays at 24 and does not become 48.
    EXPECT_FALSE(header.UseRetry());
    EXPECT_EQ(24u, header.GetTimeout());

    struct Case {
        uint32_t timeout;
        uint32_t retries;  // as a mode: unlimited or three
        uint32_t timeoutAfter;
        uint32_t retriesAfter;
    };
    // Doubling happens only when the result fits in 32 bits. 3000000000 * 2 = 6000000000 exceeds
    // 4294967295, so that timeout is kept, yet the retry is still granted and the budget drops
    // from 3 to 2.
    const std::vector<Case> cases = {
        {0, 1, 0, 2},                      // 0 stays 0
        {3000000000u, 1, 3000000000u, 2},  // doubling would overflow
        {0x80000000u, 1, 0x80000000u, 2},  // doubling gives exactly 0
        {0x7FFFFFFFu, 1, 0xFFFFFFFEu, 2},  // largest that still doubles
        {10, 2, 20, ALL_BITS - 1},         // the unlimited budget counts down too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        ZubPbRequestHeader h;
        h.SetTimeout(c.timeout);
        // The retries column only picks the mode: 2 selects the unlimited budget and the other
        // value used, 1, selects three retries.
        h.SetRetryMode(c.retries == 2 ? ZubPbRequestHeader::UNLIMITED_RETRIES
                                      : ZubPbRequestHeader::THREE_RETRIES);
        EXPECT_TRUE(h.UseRetry());
        EXPECT_EQ(c.timeoutAfter, h.GetTimeout());
        EXPECT_EQ(c.retriesAfter, h.GetRetriesLeft());
    }
}

TEST(ZubPbHeaderTest, CodeClassesCompareAsSigned) {
    struct Case {
        int32_t code;
        bool success;
        bool client;
        bool server;
    };
    // The rows sit on both sides of each class border. -1 belongs to no class; compared as
    // unsigned it would be 4294967295 and pass for a server error. The server class has no upper
    // end, so even the largest int32_t falls in it.
    const std::vector<Case> cases = {
        {0, false, false, false},   {-1, false, false, false},
        {199, false, false, false}, {200, true, false, false},
        {299, true, false, false},  {302, false, false, false},
        {399, false, false, false}, {400, false, true, false},
        {499, false, true, false},  {500, false, false, true},
        {503, false, false, true},  {std::numeric_limits<int32_t>::max(), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ZubPbResponseHeader header;
        header.SetCode(static_cast<ZubPbResponseCode>(c.code));
        EXPECT_EQ(c.success, header.IsSuccess());
        EXPECT_EQ(c.client, header.IsClientError());
        EXPECT_EQ(c.server, header.IsServerError());
    }
}

TEST(ZubPbHeaderTest, ResponseFieldsStartEmptyAndRetryAfterIsGuarded) {
    ZubPbResponseHeader header;
    EXPECT_EQ(ZubPbResponseCode::UNKNOWN_RESPONSE, header.GetCode());
    EXPECT_FALSE(header.HasDescription());
    EXPECT_FALSE(header.HasRetryAfter());
    try {
        header.GetRetryAfter();
        // Reached only if the getter returns normally. FAIL records the failure and leaves the
        // test at once.
        FAIL() << "no exception";
    } catch (const zub::InvalidStateError& e) {
        EXPECT_STREQ("Header field not present", e.GetMsg());
    }

    // Zero is a real value here: presence is tracked apart from the number, so a retry-after of 0
    // counts as set until it is cleared.
    header.SetRetryAfter(0);
    EXPECT_TRUE(header.HasRetryAfter());
    EXPECT_EQ(0u, header.GetRetryAfter());
    header.ClearRetryAfter();
    EXPECT_FALSE(header.HasRetryAfter());

    header.SetCodeFromPb(zub::protocols::pb::Header::UNAVAILABLE);
    EXPECT_EQ(ZubPbResponseCode::UNAVAILABLE, header.GetCode());
    // A number the enum does not name must pass through the conversion to the protobuf type
    // unchanged.
    header.SetCode(static_cast<ZubPbResponseCode>(302));
    EXPECT_EQ(302, static_cast<int>(header.GetCodeAsPb()));
}

TEST(ZubPbHeaderTest, TextForms) {
    zub::BasicZubPbMessage<zub::ZubPbHeader> plain;
    plain.SetSort(6);
    plain.SetType(4);
    plain.SetMessageID(2);
    EXPECT_EQ("(sort=6, type=4, id=2)", plain.ToString());

    ZubPbRequestHeader request;
    request.SetSort(3);
    request.SetType(1);
    request.SetMessageID(9);
    // The timeout and the retries were not set, so the text shows their defaults, 3 and 3.
    EXPECT_EQ("(sort=3, type=1, id=9, timeout=3, retriesLeft=3)", request.ToString());

    ZubPbResponseHeader response;
    response.SetSort(3);
    response.SetType(4);
    response.SetReferenceMessageID(7);
    response.SetMessageID(99);  // not part of a response's text
    response.SetCode(ZubPbResponseCode::NOT_IMPLEMENTED);
    EXPECT_EQ("(sort=3, type=4, requestId=7, code=501)", response.ToString());
    // The optional field adds its part to the text only once it is set.
    response.SetRetryAfter(5);
    EXPECT_EQ("(sort=3, type=4, requestId=7, code=501, retryAfter=5)", response.ToString());
}

}  // namespace
