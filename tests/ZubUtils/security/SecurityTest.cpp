/*
 * Checks the MD5 and SHA-256 wrappers against well-known digests, feeding each text whole and in
 * pieces, and checks that the process helper reports the real pid while its start and wait calls
 * return without a running process.
 */
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ZubUtils/security/OpensslDigest.h"
#include "ZubUtils/security/Process.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

// Writes two lower-case digits for each byte, keeping leading zeros; the third char of the buffer
// holds the terminator snprintf adds.
template <size_t N>
std::string Hex(const zub::security::Hash<N>& hash) {
    std::string text;
    char digits[3];
    for (uint8_t byte : hash.bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// N cannot be deduced from the arguments, so callers name it: 16 for MD5, 32 for SHA-256. The
// piece size must not be 0, or the loop would never advance. An empty text reaches Finish with no
// Update at all.
template <class Digest, size_t N>
std::string DigestOf(const std::string& text, size_t pieceSize) {
    Digest digest;
    for (size_t i = 0; i < text.size(); i += pieceSize) {
        EXPECT_TRUE(digest.Update(text.data() + i, std::min(pieceSize, text.size() - i)));
    }
    zub::security::Hash<N> hash;
    EXPECT_TRUE(digest.Finish(hash));
    return Hex(hash);
}

TEST(DigestTest, PublishedVectorsAndPieces) {
    using zub::security::openssl::Md5;
    using zub::security::openssl::Sha256;
    struct Case {
        std::string text;
        std::string md5;
        std::string sha256;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 1000 exceeds every text, giving one update; 7 splits the 56-character text into eight,
        // and "abc" is clipped to a single piece of 3.
        for (size_t piece : {size_t(1000), size_t(1), size_t(7)}) {
            EXPECT_EQ(c.md5, (DigestOf<Md5, 16>(c.text, piece)));
            EXPECT_EQ(c.sha256, (DigestOf<Sha256, 32>(c.text, piece)));
        }
    }
}

TEST(ProcessTest, PidAndInertOperations) {
    EXPECT_EQ(static_cast<int32_t>(getpid()), zub::Process::GetCurrentPid());
    zub::Process process(std::make_shared<testsupport::RecordingLoggerRoot>());
    EXPECT_FALSE(process.Start("/bin/true", zub::Process::StartMode::Normal, 100));
    EXPECT_FALSE(process.IsRunning());
    EXPECT_FALSE(process.WaitForProcessInitialization(100));
    process.WaitForProcessTermination(100);
    process.Close(zub::Process::ShutdownMode::Normal, 100);
}

}  // namespace
