/*
 * Checks the overlay pipe name and the application data folders. The local folder is built from
 * HOME, then from the user's password entry when HOME is unusable, and is empty when neither gives
 * a folder. HOME and the user id belong to the whole process, so one test restores HOME and the
 * other works in a forked child.
 */
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "MorviaCommon/environment/EnvironmentPaths.h"
#include "MorviaCommon/environment/OverlayPipeNameProvider.h"

namespace {

using morvia::common::EnvironmentPaths;
using morvia::common::OverlayPipeNameProvider;

TEST(OverlayPipeNameProviderTest, NamesThePipeAfterTheGame) {
    EXPECT_EQ("/tmp/Morvia-1234-CommunicationService-Overlay",
              OverlayPipeNameProvider::GetOverlayPipeName(1234));
    // The largest 32-bit value must be printed as unsigned, not as -1.
    EXPECT_EQ("/tmp/Morvia-4294967295-CommunicationService-Overlay",
              OverlayPipeNameProvider::GetOverlayPipeName(4294967295u));
}

// The home folder of the password entry, or "" without one.
std::string PasswordHome() {
    // The entry may sit in static storage that a later getpwuid call overwrites; returning a
    // string copies the folder in time.
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(EnvironmentPathsTest, AppDataFolders) {
    EXPECT_EQ("/Users/Shared", EnvironmentPaths::GetCommonAppDataPath().ToString());

    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards oldHome is only
    // compared with null.
    const std::string saved = oldHome != nullptr ? oldHome : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ("/home/someone/Library/Application Support",
              EnvironmentPaths::GetLocalAppDataPath().ToString());
    // Unset, empty or not UTF-8: the password entry's folder.
    const std::string fromEntry = PasswordHome();
    const std::string expected = fromEntry.empty() ? "" : fromEntry + "/Library/Application Support";
    unsetenv("HOME");
    EXPECT_EQ(expected, EnvironmentPaths::GetLocalAppDataPath().ToString());
    setenv("HOME", "", 1);
    EXPECT_EQ(expected, EnvironmentPaths::GetLocalAppDataPath().ToString());
    // The byte 0xff never occurs in valid UTF-8.
    setenv("HOME", "/home/\xff", 1);
    EXPECT_EQ(expected, EnvironmentPaths::GetLocalAppDataPath().ToString());
    if (oldHome != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

// A child without HOME switches to a user id that has no password entry.
TEST(EnvironmentPathsTest, NoHomeAndNoPasswordEntryGivesEmptyPath) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to a user without a password entry";
    }
    uid_t unknown = 3999999;
    // Walks upwards until an id has no entry, in case 3999999 is taken.
    while (getpwuid(unknown) != nullptr) {
        ++unknown;
    }
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    // The child reports by exit code: 0 for an empty path, 1 for any other, 2 if the switch
    // failed. It uses _exit so that it never returns into the test runner or runs the parent's
    // exit handlers.
    if (child == 0) {
        unsetenv("HOME");
        if (setuid(unknown) != 0) {
            _exit(2);
        }
        _exit(EnvironmentPaths::GetLocalAppDataPath().Empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit code has a meaning only if the child ended normally and was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
