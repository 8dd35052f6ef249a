/*
 * Checks the bytes a paint puts on the game pipe and the view and screen geometry the sink
 * reports. The fixture points the global gamePipe at an anonymous pipe, so a test paints through
 * the sink and reads the result from the other end. A frame is a 176-byte header followed by the
 * raw pixels. Painting runs on a second thread, because the write waits for the reader once the
 * pipe is full.
 */
#include "MorviaOverlay/browser/zubclient_osr_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx_seams.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

namespace {

// Assembles a little-endian number from its highest byte down: CC 01 00 00 gives 0x1CC, which is
// 460. There is no bounds check, so callers assert the frame's size first.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[offset + i];
    return value;
}

// Byte i is (i * 31 + 7) mod 256, so the data starts 7, 38, 69, 100. As 31 is odd, the pattern
// repeats only after 256 bytes, and pixels shifted by less than that compare unequal.
std::vector<uint8_t> Pixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 31 + 7);
    return pixels;
}

// gamePipe's write end on an anonymous pipe whose other end the test reads.
class OSRPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, pipe(m_fds));
        // Only the read end is non-blocking; the write end still blocks, which is why PaintAndRead
        // needs its thread.
        fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
        gameBufferWidth = 0;
        gameBufferHeight = 0;
        gamePipe.writeFd = m_fds[1];
        sink = OSRPipe::Create();
    }
    void TearDown() override {
        // The global lets go of the descriptor before it is closed, as the system may hand the
        // same number out again.
        gamePipe.writeFd = -1;
        close(m_fds[0]);
        close(m_fds[1]);
        platform_osx::testing::ResetAll();
    }

    // Paints on a thread (a frame write blocks until it is read) and reads
    // the frame's bytes here.
    std::vector<uint8_t> PaintAndRead(const std::vector<uint8_t>& pixels, int width, int height,
                                      PaintElementType type = PET_VIEW) {
        const size_t size = 176 + pixels.size();
        auto painting = std::async(std::launch::async, [&] {
            sink->OnPaint(nullptr, type, RectList(), pixels.data(), width, height);
        });
        std::vector<uint8_t> bytes = Read(size, 5000);
        // The lambda borrows the pixels and the size by reference, so the paint must have returned
        // before this function does.
        painting.wait();
        return bytes;
    }

    // Collects at most size bytes. The timeout applies to each wait, not to the whole read, and a
    // timeout, end of file or error gives a short result, which callers notice by its size.
    std::vector<uint8_t> Read(size_t size, int timeoutMs) {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> chunk(1 << 16);
        while (bytes.size() < size) {
            pollfd readable = {m_fds[0], POLLIN, 0};
            if (poll(&readable, 1, timeoutMs) <= 0)
                break;
            // The cap leaves surplus bytes in the pipe, where NothingWritten can find them.
            const ssize_t got = read(m_fds[0], chunk.data(), std::min(chunk.size(), size - bytes.size()));
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        }
        return bytes;
    }

    bool NothingWritten() { return Read(1, 50).empty(); }

    CefRefPtr<OSRPipe> sink;
    testsupport::LogCapture log;

private:
    int m_fds[2] = {-1, -1};
};

TEST_F(OSRPipeTest, FrameIsTheHeaderThenThePixelsUnchanged) {
    const std::vector<uint8_t> pixels = Pixels(460, 350);
    const std::vector<uint8_t> frame = PaintAndRead(pixels, 460, 350);

    ASSERT_EQ(176u + 460u * 350u * 4u, frame.size());
    EXPECT_EQ(0u, U32At(frame, 0));  // type: frame
    EXPECT_EQ(460u, U32At(frame, 4));
    EXPECT_EQ(350u, U32At(frame, 8));
    EXPECT_EQ(0u, U32At(frame, 12));  // no dirty rectangles
    for (size_t i = 16; i < 176; ++i)
        ASSERT_EQ(0, frame[i]) << "rectangle slot byte " << i;
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.begin() + 176));
    EXPECT_TRUE(NothingWritten());
}

TEST_F(OSRPipeTest, BufferFollowsTheByteSizeOfEachPaint) {
    // 1024 * 768 * 4 + 176 = 3145904.
    EXPECT_EQ(3145904u, sink->FrameSize());  // a 1024 x 768 frame, ready before any paint

    const std::vector<uint8_t> view = Pixels(640, 480);
    const std::vector<uint8_t> popup = Pixels(200, 100);
    const std::vector<uint8_t> turned = Pixels(100, 200);

    EXPECT_EQ(176u + view.size(), PaintAndRead(view, 640, 480).size());
    EXPECT_EQ(176u + view.size(), sink->FrameSize());

    const std::vector<uint8_t> popupFrame = PaintAndRead(popup, 200, 100, PET_POPUP);
    ASSERT_EQ(176u + popup.size(), popupFrame.size());
    EXPECT_EQ(200u, U32At(popupFrame, 4));
    EXPECT_EQ(100u, U32At(popupFrame, 8));
    EXPECT_TRUE(std::equal(popup.begin(), popup.end(), popupFrame.begin() + 176));

    // This paint has as many bytes as the popup, 80000, but with the sides swapped, so the header
    // must be written anew even when the frame size stays the same.
    const std::vector<uint8_t> turnedFrame = PaintAndRead(turned, 100, 200);
    ASSERT_EQ(176u + turned.size(), turnedFrame.size());
    EXPECT_EQ(100u, U32At(turnedFrame, 4));
    EXPECT_EQ(200u, U32At(turnedFrame, 8));
    EXPECT_TRUE(std::equal(turned.begin(), turned.end(), turnedFrame.begin() + 176));
}

TEST_F(OSRPipeTest, PaintsOfNoOrOversizedAreaAreSkippedWithALogLine) {
    // These 64 bytes back none of the sizes below, so the sink has to refuse a paint before it
    // touches the pixels.
    const std::vector<uint8_t> small = Pixels(4, 4);
    struct Case {
        int width;
        int height;
    } cases[] = {{16385, 1}, {1, 16385}, {16385, 16385}, {0, 10}, {10, 0}, {-5, 10}, {10, -1}};
    for (const Case& c : cases) {
        // Without this, a line from an earlier case could satisfy the check.
        log.Clear();
        sink->OnPaint(nullptr, PET_VIEW, RectList(), small.data(), c.width, c.height);
        EXPECT_TRUE(NothingWritten()) << c.width << " x " << c.height;
        EXPECT_TRUE(log.Has("Error", "Paint of " + std::to_string(c.width) + " x " +
                                         std::to_string(c.height) +
                                         " pixels skipped (at most 16384 x 16384)"))
            << c.width << " x " << c.height;
    }
    // The sink still works afterwards.
    const std::vector<uint8_t> pixels = Pixels(8, 2);
    EXPECT_EQ(176u + pixels.size(), PaintAndRead(pixels, 8, 2).size());
}

TEST_F(OSRPipeTest, ViewIsTheGameSizeAndScreenPointsAreUnchanged) {
    // Non-zero start values show that all four fields are overwritten.
    CefRect view(1, 2, 3, 4);
    sink->GetViewRect(nullptr, view);
    EXPECT_EQ(CefRect(0, 0, 0, 0), view);  // before any resize

    gameBufferWidth = 1280;
    gameBufferHeight = 720;
    sink->GetViewRect(nullptr, view);
    EXPECT_EQ(CefRect(0, 0, 1280, 720), view);

    int x = 0, y = 0;
    EXPECT_TRUE(sink->GetScreenPoint(nullptr, 17, -3, x, y));
    EXPECT_EQ(17, x);
    EXPECT_EQ(-3, y);

    platform_osx::testing::SetScreenSize(2560, 1440);
    CefRect screen;
    EXPECT_TRUE(sink->GetRootScreenRect(nullptr, screen));
    EXPECT_EQ(CefRect(0, 0, 2560, 1440), screen);
}

}  // namespace
