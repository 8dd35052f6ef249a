// The peak memory the e2e cases read from their children: the child's own,
// whatever this process held when it started the child.
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/MorviaOverlay/e2e/OverlayProcess.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int kTimeoutMs = 30000 * e2e::kGuardScale;
constexpr long kMiB = 1024;

// Starts hold-memory with heldMiB, stops it once it holds them and returns
// the peak read.
long PeakOfChildHolding(long heldMiB) {
    testsupport::TempFolder folder;
    const std::string out = folder.Join("out");
    e2e::ChildProcess child;
    EXPECT_TRUE(child.Start(HOLD_MEMORY_EXE, {std::to_string(heldMiB)}, std::string(), {}, std::string(), out));
    EXPECT_TRUE(coretest::WaitUntil([&] { return coretest::ReadFile(out).find("held") != std::string::npos; },
                                    kTimeoutMs));
    EXPECT_EQ(0, kill(child.Pid(), SIGTERM));
    int status = -1;
    EXPECT_TRUE(child.WaitExit(kTimeoutMs, status));
    EXPECT_EQ(0, status);
    return child.PeakResidentKb();
}

TEST(ChildPeakTest, ReadsWhatTheChildHeld) {
    EXPECT_GE(PeakOfChildHolding(100), 100 * kMiB);
}

// The flood case's bound, read after a case of this process that peaked
// at 200 MB. (A sanitizer's runtime alone takes tens of MB in the child:
// there it is measured first, before this process grows, and added.)
TEST(ChildPeakTest, LeavesOutWhatThisProcessHeldAtTheStart) {
    const long runtime = E2E_SANITIZED_BUILD ? PeakOfChildHolding(0) : 0;
    std::vector<char> ours(200 * 1024 * 1024);
    std::memset(ours.data(), 1, ours.size());
    EXPECT_LT(PeakOfChildHolding(20), runtime + 64 * kMiB);
    EXPECT_EQ(1, ours[ours.size() / 2]);
}

}  // namespace
