/*
 * Checks that the string provider returns the last text set, also while another thread keeps
 * replacing it, and that the reported host name matches the kernel's.
 */
#include "ZubUtils/string/ZubStringProvider.h"
#include "ZubUtils/string/SystemInfo.h"

#include <atomic>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ZubStringProviderTest, GetReturnsWhatWasSet) {
    zub::ZubStringProvider provider("undefined");
    EXPECT_EQ("undefined", provider.Get());
    provider.Set("client-7");
    EXPECT_EQ("client-7", provider.Get());
    zub::IStringProvider& asInterface = provider;
    EXPECT_EQ("client-7", asInterface.Get());
}

TEST(ZubStringProviderTest, ConcurrentGetSeesWholeTexts) {
    // The texts differ in both length and letter, so a mix of old and new content would equal
    // neither.
    const std::string first(300, 'a');
    const std::string second(700, 'b');
    zub::ZubStringProvider provider(first);
    std::atomic<bool> stop(false);
    std::thread setter([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            provider.Set(i % 2 == 0 ? second : first);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = provider.Get();
        if (seen != first && seen != second) {
            stop = true;
            // FAIL returns from the test at once, and destroying a thread that is still joinable
            // ends the program, so the join comes first.
            setter.join();
            FAIL() << "torn text of size " << seen.size();
        }
    }
    stop = true;
    setter.join();
}

TEST(SystemInfoTest, HostnameIsTheKernels) {
    char expected[256] = {0};
    // Passing one byte less keeps the final zero as a terminator even if the name fills the rest.
    ASSERT_EQ(0, gethostname(expected, sizeof(expected) - 1));
    const std::string hostname = zub::SystemInfo::GetHostname();
    EXPECT_EQ(std::string(expected), hostname);
    EXPECT_LE(hostname.size(), 255u);
}

}  // namespace
