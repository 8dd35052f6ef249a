/*
 * Checks how the error classes turn a printf-style format into a message and then into "Name:
 * message" text. The errors are built from formats and read back through ToString, as a string or
 * into a caller's buffer, and through GetMsg and GetName. Two cases throw them and catch them by
 * interface. The last test sets errno by hand before asking for the last error's description.
 */
#include "ZubUtils/error/Error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// An empty format is what the error classes must cope with.
#pragma GCC diagnostic ignored "-Wformat-zero-length"

TEST(ErrorTest, ToStringShowsNameAndMessage) {
    const zub::RuntimeError empty("");
    // With an empty message the separator goes too: the text is the bare name, not "RuntimeError:
    // ".
    EXPECT_EQ("RuntimeError", empty.ToString(true));
    EXPECT_EQ("RuntimeError", empty.ToString(false));
    EXPECT_STREQ("", empty.GetMsg());

    const zub::InvalidArgumentError argument("Unknown section: %s", "Logging");
    EXPECT_EQ("InvalidArgumentError: Unknown section: Logging", argument.ToString(true));
    EXPECT_EQ("InvalidArgumentError: Unknown section: Logging", argument.ToString(false));
    EXPECT_STREQ("Unknown section: Logging", argument.GetMsg());

    const zub::InvalidStateError state("handler for sort=%u, type=%u", 6u, 3u);
    EXPECT_STREQ("InvalidStateError", state.GetName());
    EXPECT_EQ("InvalidStateError: handler for sort=6, type=3", state.ToString(true));
}

TEST(ErrorTest, LongMessageIsCutTo1023Characters) {
    const std::string longText(2000, 'x');
    const zub::RuntimeError error("%s", longText.c_str());
    EXPECT_EQ(std::string(1023, 'x'), error.GetMsg());
    // The limit holds for the message alone. The name and separator add 14 characters, so this
    // text is 1037 long.
    EXPECT_EQ("RuntimeError: " + std::string(1023, 'x'), error.ToString(false));
}

TEST(ErrorTest, CaughtThroughInterfaces) {
    try {
        throw zub::InvalidArgumentError("bad value %d", 7);
    } catch (const zub::IInvalidArgumentError& error) {
        EXPECT_STREQ("InvalidArgumentError", error.GetName());
    }
    try {
        throw zub::RuntimeError("failed");
    } catch (const zub::IError& error) {
        EXPECT_EQ("RuntimeError: failed", error.ToString(true));
    }
}

TEST(ErrorTest, ToStringIntoBufferCutsEveryPrefixAndNeverOverruns) {
    const zub::InvalidArgumentError error("Unknown section: %s", "Logging");
    const std::string full = error.ToString(true);

    // The full text has 46 characters, so the sizes run from 1 to 48. Size 5 must give "Inva" and
    // return 4; size 47 is the first that holds everything with its terminator.
    for (size_t size = 1; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(size);
        char buffer[128];
        memset(buffer, '#', sizeof(buffer));
        const size_t written = error.ToString(buffer, size, true);
        const size_t expected = std::min(size - 1, full.size());
        EXPECT_EQ(expected, written);
        EXPECT_EQ(full.substr(0, expected), std::string(buffer));
        for (size_t i = size; i < sizeof(buffer); ++i) {
            ASSERT_EQ('#', buffer[i]) << "written beyond size at " << i;
        }
    }
}

TEST(ErrorTest, ToStringIntoSmallBuffers) {
    const zub::RuntimeError error("x");
    char buffer[16];

    memset(buffer, '#', sizeof(buffer));
    // Size 0 leaves no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(0u, error.ToString(buffer, 0, true));
    EXPECT_EQ('#', buffer[0]);

    EXPECT_EQ(0u, error.ToString(buffer, 1, true));
    EXPECT_STREQ("", buffer);

    EXPECT_EQ(9u, error.ToString(buffer, 10, false));
    EXPECT_STREQ("RuntimeEr", buffer);
}

TEST(ErrorTest, LastErrorDescriptionNamesErrnoAndText) {
    // Copied into a string at once, because a later strerror call may reuse its buffer.
    const std::string expected = std::string("(2): ") + strerror(ENOENT);
    errno = ENOENT;
    EXPECT_EQ(expected, zub::GetLastErrorDescription());
    // Set again, since the call before may have changed errno.
    errno = ENOENT;
    EXPECT_EQ(expected, zub::GetLastCErrorDescription());
}

}  // namespace
