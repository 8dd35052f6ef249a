// Peeks, reads and their faults, over in-process pipe pairs.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "common/pipe/pipe.h"
#include "common/pipe/pipe_seams.h"
#include "tests/common/pipe/pipe_test_support.h"
#include "tests/support/LogCapture.h"
#include "tools/fake-game/Wire.h"

using pipetest::Hex;
using pipetest::Loopback;
using testsupport::LogCapture;

namespace {

// The result and error text of the encoding are dropped, so a caller sees a failure only through
// the bytes it gets back.
std::vector<uint8_t> Encoded(const fakegame::Message& message) {
    std::vector<uint8_t> bytes;
    std::string error;
    fakegame::Encode(message, bytes, error);
    return bytes;
}

// Needs n to be at most bytes.size(), since an iterator past the end is undefined. Prefix and
// Suffix with the same n split a message without loss or overlap.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<uint8_t> Suffix(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
}

TEST(PipeBuffer, HoldsBytesOldestFirstAndGrowsToExactlyWhatIsNeeded) {
    PipeBuffer buffer;
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(1024u, buffer.remaining());
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    buffer.push(bytes.data(), 1000);
    EXPECT_EQ(24u, buffer.remaining());

    uint8_t out[600];
    // Asking for one byte more than the 1000 held must fail as a whole, not hand out a part. The
    // later size of 400 shows that neither failed call consumed anything.
    EXPECT_FALSE(buffer.peek(out, 1001));
    EXPECT_FALSE(buffer.read(out, 1001));
    ASSERT_TRUE(buffer.peek(out, 4));
    EXPECT_EQ(3, out[3]);
    ASSERT_TRUE(buffer.read(out, 600));
    // The pattern wraps at 256, so byte 599 holds 599 - 512 = 87 and byte 600 holds 88. The casts
    // make the expected values wrap the same way.
    EXPECT_EQ(static_cast<uint8_t>(599), out[599]);
    EXPECT_EQ(400u, buffer.size());
    ASSERT_TRUE(buffer.peek(out, 1));
    EXPECT_EQ(static_cast<uint8_t>(600), out[0]);  // the rest moved to the front

    // 624 free: a push of 700 makes the array exactly 400 + 700 bytes.
    buffer.push(bytes.data(), 700);
    EXPECT_EQ(1100u, buffer.size());
    EXPECT_EQ(0u, buffer.remaining());
    buffer.clear();
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(1100u, buffer.remaining());  // never shrinks
}

TEST(PipeRead, MouseMessageInTwoPartsPeekFailsThenReadCompletes) {
    LogCapture log;
    Loopback link;
    const std::vector<uint8_t> mouse = Encoded(fakegame::Mouse(512, 10, 20, 0, 7));
    // 100 bytes cover the header but not the 256 key states, so the type can be told while the
    // message is still incomplete.
    link.ToOverlay(Prefix(mouse, 100));

    overlayMsgType type = OVERLAY_MSG_INVALID;
    ASSERT_TRUE(OverlayPipePeekHeader(link.overlay, type));
    EXPECT_EQ(OVERLAY_MSG_MOUSE, type);
    u32 code = 0;
    int x = 0, y = 0, wheel = 0, time = 0;
    // A failed peek must leave the 100 bytes in the buffer. If it dropped them, the read below
    // would begin in the middle of the message and find no valid type.
    EXPECT_FALSE(OverlayPipePeekMouseMsg(link.overlay, code, x, y, wheel, time));
    EXPECT_TRUE(log.HasError("PIPE MESSAGE MOUSE PEEK FAILED"));
    EXPECT_EQ(100u, link.overlay.buffer.size());

    link.ToOverlay(Suffix(mouse, 100));
    u8 keys[256];
    ASSERT_TRUE(OverlayPipeReadMouseMsg(link.overlay, code, x, y, wheel, time, keys));
    EXPECT_EQ(512u, code);
    EXPECT_EQ(10, x);
    EXPECT_EQ(20, y);
    EXPECT_EQ(7, time);
    EXPECT_EQ(0u, link.overlay.buffer.size());
}

TEST(PipeRead, HeaderPeekThenResizeReadTakesBufferedBytesAndReadsTheRest) {
    Loopback link;
    // Little-endian words: type 5, then 0x320 = 800 and 0x258 = 600.
    link.ToOverlay(Hex("05000000 20030000 58020000"));
    overlayMsgType type = OVERLAY_MSG_INVALID;
    ASSERT_TRUE(OverlayPipePeekHeader(link.overlay, type));
    EXPECT_EQ(OVERLAY_MSG_RESIZE, type);
    // The header peek takes just the four type bytes out of the pipe. The other eight are still in
    // it, so the read has to join bytes from both places.
    EXPECT_EQ(4u, link.overlay.buffer.size());
    int width = 0, height = 0;
    ASSERT_TRUE(OverlayPipeReadResizeMsg(link.overlay, width, height));
    EXPECT_EQ(800, width);
    EXPECT_EQ(600, height);
    EXPECT_EQ(0u, link.overlay.buffer.size());
}

void IgnoreSignal(int value) {
    (void)value;
}

// The pipe's first read and poll calls fail with the given errors; later
// calls are the system's.
class FailingCalls {
public:
    // The lambdas capture this, so the object must outlive each pipe call made while it is
    // installed, and it cannot be copied. Errors are used up front to back, one per call, and the
    // read and poll queues run independently of each other.
    FailingCalls(std::deque<int> readErrors, std::deque<int> pollErrors)
        : m_readErrors(std::move(readErrors)), m_pollErrors(std::move(pollErrors)) {
        pipe_seams::SetRead([this](int fd, void* buffer, size_t size) -> ssize_t {
            if (Fail(m_readErrors))
                return -1;
            return read(fd, buffer, size);
        });
        pipe_seams::SetPoll([this](pollfd* entries, nfds_t count, int timeoutMs) {
            if (Fail(m_pollErrors))
                return -1;
            return poll(entries, count, timeoutMs);
        });
    }
    // Puts the seams back, so that later tests do not call into a destroyed object.
    ~FailingCalls() {
        pipe_seams::SetRead(nullptr);
        pipe_seams::SetPoll(nullptr);
    }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    // True once each scripted error has been handed out. Without this check a test could pass
    // although the pipe code never met the errors.
    bool AllFailed() const { return m_readErrors.empty() && m_pollErrors.empty(); }

private:
    // Sets errno as a failing system call would, so the caller only has to return -1. An empty
    // queue means the real call should be made.
    static bool Fail(std::deque<int>& errors) {
        if (errors.empty())
            return false;
        errno = errors.front();
        errors.pop_front();
        return true;
    }

    std::deque<int> m_readErrors;
    std::deque<int> m_pollErrors;
};

TEST(PipeRead, StartedMessageIsReadToItsEndThroughWouldBlockAndSignals) {
    Loopback link;
    const std::vector<uint8_t> resize = Hex("05000000 00040000 00030000");
    // Six bytes are the type and the first half of the width, so the message breaks inside a
    // field. The remaining six are sent only after the header peek.
    link.ToOverlay(Prefix(resize, 6));
    overlayMsgType type = OVERLAY_MSG_INVALID;
    ASSERT_TRUE(OverlayPipePeekHeader(link.overlay, type));
    link.ToOverlay(Suffix(resize, 6));

    // The wait for the rest is interrupted twice, the read once, and the read
    // then finds nothing yet (would block): every one is retried.
    FailingCalls calls({EINTR, EAGAIN}, {EINTR, EINTR});
    // Zero start values make the checks meaningful: 0x400 = 1024 and 0x300 = 768 can only come
    // from the message.
    int width = 0, height = 0;
    ASSERT_TRUE(OverlayPipeReadResizeMsg(link.overlay, width, height));
    EXPECT_TRUE(calls.AllFailed());
    EXPECT_EQ(1024, width);
    EXPECT_EQ(768, height);
}

// The id of a process that has ended and been reaped.
pid_t EndedProcess() {
    // The child leaves through _exit, which skips the exit handlers and the stdio flushing it
    // inherited from the test process.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Reaping matters: until it is waited for, an ended child stays as a zombie whose id still
    // counts as an existing process.
    waitpid(pid, &status, 0);
    return pid;
}

// A game that ends while the overlay waits for the rest of a message, or for
// room for a frame, breaks the link instead of holding the overlay forever.
TEST(PipeStall, GameThatEndedBreaksTheLinkOfAStartedMessageOrAFrame) {
    // 1 << 20 is 512 * 512 * 4 bytes, the pixel size that matches the header written below.
    const std::vector<uint8_t> frameBytes(1 << 20, 0x5a);  // more than the pipe holds
    u8 header[OVERLAY_PIPE_FRAME_DATA_OFFSET] = {};
    OverlayPipeWriteOverlayMsgHeader(header, 512, 512);
    struct Case {
        const char* what;
        std::function<bool(Loopback&)> run;
    };
    // Both cases would wait forever on the pipe alone. The test itself holds the game's ends open,
    // so there is neither an end of file nor a broken pipe, and only the check of the process can
    // end the wait.
    const Case cases[] = {
        {"half a resize message",
         [](Loopback& link) {
             link.ToOverlay(Hex("05000000 0004"));
             int width = 0, height = 0;
             return OverlayPipeReadResizeMsg(link.overlay, width, height);
         }},
        {"a frame the game does not take",
         [&](Loopback& link) {
             return OverlayPipeSendOverlayMsgParts(link.overlay, header, frameBytes.data(),
                                                   static_cast<u32>(frameBytes.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loopback link;
        link.overlay.pid = static_cast<u32>(EndedProcess());
        link.overlay.watchGame = true;
        // Loopback leaves the write end blocking. In that mode a write to a full pipe would sleep
        // in the kernel, and the sender would get no chance to look at the process.
        fcntl(link.overlay.writeFd, F_SETFL, fcntl(link.overlay.writeFd, F_GETFL) | O_NONBLOCK);
        LogCapture log;
        EXPECT_FALSE(c.run(link));
        EXPECT_TRUE(log.HasError("Named pipe link broken: the game process has ended")) << log.Dump();
        EXPECT_FALSE(OverlayPipeIsHandleValid(link.overlay));
        // Both descriptors must be gone, whichever direction stalled: the first case fails while
        // reading, the second while writing.
        EXPECT_EQ(-1, link.overlay.readFd);
        EXPECT_EQ(-1, link.overlay.writeFd);
    }
}

TEST(PipeStall, LiveGameGetsItsMessageFinishedAfterManySlices) {
    Loopback link;
    link.overlay.pid = static_cast<u32>(getpid());  // a process that runs
    link.overlay.watchGame = true;
    const std::vector<uint8_t> resize = Hex("05000000 00040000 00030000");
    // Five bytes are the type and one byte of the width, so the read has started the message and
    // must wait for the other seven.
    link.ToOverlay(Prefix(resize, 5));
    // The 350 ms pause keeps the reader waiting while the game's process is alive. A slow game
    // must not be treated like one that has ended.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        link.ToOverlay(Suffix(resize, 5));
    });
    int width = 0, height = 0;
    // EXPECT and not ASSERT, because an early return would destroy the thread before join(), which
    // terminates the program.
    EXPECT_TRUE(OverlayPipeReadResizeMsg(link.overlay, width, height));
    writer.join();
    EXPECT_EQ(1024, width);
    EXPECT_TRUE(OverlayPipeIsHandleValid(link.overlay));
}

TEST(PipeWrite, FrameCutShortBySignalsIsWrittenWholeByBothSenders) {
    // The flags stay zero, so SA_RESTART is not set and a signal makes a blocked write return
    // early, with EINTR or a short count. A handler is needed at all because the default action of
    // SIGUSR1 ends the process.
    struct sigaction action = {};
    action.sa_handler = IgnoreSignal;
    struct sigaction previous = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    const u32 width = 640, height = 360;  // far larger than a pipe's buffer
    std::vector<u8> frame(OverlayPipeGetOverlayMsgDataOffset() + width * height * 4);
    OverlayPipeWriteOverlayMsgHeader(frame.data(), width, height);
    // i * 11 alone repeats every 256 bytes, which would hide a lost or doubled block of 4096. The
    // term i / 4096 shifts the pattern by one per block: i = 4096 gives 45056 + 1, which is 1 as a
    // byte, where i = 0 would give 0.
    for (size_t i = OverlayPipeGetOverlayMsgDataOffset(); i < frame.size(); ++i)
        frame[i] = static_cast<u8>(i * 11 + i / 4096);
    const u8* pixels = frame.data() + OverlayPipeGetOverlayMsgDataOffset();
    const u32 pixelBytes = static_cast<u32>(frame.size()) - OverlayPipeGetOverlayMsgDataOffset();

    // The first sender gets the frame as one block, the second gets header and pixels as separate
    // pointers into the same frame. Both must therefore put identical bytes on the pipe.
    const std::function<bool(OverlayPipeHandle&)> senders[] = {
        [&](OverlayPipeHandle& h) {
            return OverlayPipeSendOverlayMsg(h, frame.data(), static_cast<u32>(frame.size()));
        },
        [&](OverlayPipeHandle& h) {
            return OverlayPipeSendOverlayMsgParts(h, frame.data(), pixels, pixelBytes);
        },
    };
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "whole" : "parts");
        Loopback link;
        // A slow reader that interrupts the blocked writer between its chunks.
        const pthread_t writer = pthread_self();
        std::vector<u8> received;
        // Only this thread touches received until join(), so the vector needs no lock. The signal
        // goes to the thread that runs the sender, not to the process, as it has to hit the
        // blocked write.
        std::thread reader([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The deadline keeps a sender that lost bytes from making the loop run forever, since
            // the expected size would then never be reached.
            while (received.size() < frame.size() && std::chrono::steady_clock::now() < deadline) {
                pthread_kill(writer, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::vector<u8> chunk = link.FromOverlay();
                received.insert(received.end(), chunk.begin(), chunk.end());
            }
            if (received.size() < frame.size()) {  // releases a writer that hangs
                close(link.game.readFd);
                link.game.readFd = -1;
            }
        });
        // The result is checked only after join(), so a failure cannot leave a running thread
        // behind.
        const bool sent = senders[s](link.overlay);
        reader.join();
        EXPECT_TRUE(sent);
        ASSERT_EQ(frame.size(), received.size());
        EXPECT_TRUE(received == frame);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

// Reads a message the way the overlay's dispatcher does.
bool ReadLikeTheDispatcher(OverlayPipeHandle& h) {
    overlayMsgType type = OVERLAY_MSG_INVALID;
    if (!OverlayPipePeekHeader(h, type))
        return false;
    u32 code = 0, n = 0;
    int a = 0, b = 0, c = 0, d = 0;
    u8 keys[256];
    u8 record[9];
    std::wstring text;
    bool success = false;
    switch (type) {
        case OVERLAY_MSG_MOUSE:
            return OverlayPipeReadMouseMsg(h, code, a, b, c, d, keys);
        case OVERLAY_MSG_KEYB:
            return OverlayPipeReadKeybMsg(h, code, a, keys);
        case OVERLAY_MSG_RESIZE:
            return OverlayPipeReadResizeMsg(h, a, b);
        case OVERLAY_MSG_KEYBOARD_LAYOUT:
            return OverlayPipeReadKeyboardLayoutMsg(h, record);
        // Text messages need two steps: the peek yields the count n, and the read takes it as an
        // argument. If the peek fails, && skips the read.
        case OVERLAY_MSG_TAKE_SCREENSHOT_START:
            return OverlayPipePeekTakeScreenshotStartMsg(h, n) &&
                   OverlayPipeReadTakeScreenshotStartMsg(h, n, text);
        case OVERLAY_MSG_TAKE_SCREENSHOT_RESULT:
            return OverlayPipePeekTakeScreenshotResultMsg(h, n) &&
                   OverlayPipeReadTakeScreenshotResultMsg(h, n, text, success);
        // An unknown type is reported as a failure without a read.
        default:
            return false;
    }
}

TEST(PipeRead, EveryTruncatedGameMessageFailsWithItsLineWhenTheWriterCloses) {
    struct Case {
        fakegame::Message message;
        const char* line;  // the failure line once the header has arrived
    };
    const Case cases[] = {
        {fakegame::Mouse(513, 1, 2, 3, 4), "CLIENT: PIPE MESSAGE MOUSE READ FAILED"},
        {fakegame::Keyboard(65, 0), "LIB: PIPE MESSAGE KEYB READ FAILED"},
        {fakegame::Resize(640, 480), "LIB: PIPE MESSAGE RESIZE READ FAILED"},
        {fakegame::KeyboardLayout(1, 2), "LIB: PIPE MESSAGE KEYBOARD LAYOUT READ FAILED"},
        {fakegame::Text(fakegame::kScreenshotStarted, U"abc"),
         "LIB: PIPE MESSAGE TAKE SCREENSHOT START READ FAILED"},
        {fakegame::ScreenshotResult(true, U"abc"), "LIB: PIPE MESSAGE TAKE SCREENSHOT RESULT READ FAILED"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> whole = Encoded(c.message);
        // Tries each length from 1 to 16, where the fixed fields lie, then steps by 13: 29, 42 and
        // so on. The complete message is never tried.
        for (size_t n = 1; n < whole.size(); n += n < 16 ? 1 : 13) {
            SCOPED_TRACE(std::string(fakegame::TypeName(c.message.type)) + ", prefix " + std::to_string(n));
            LogCapture log;
            Loopback link;
            link.ToOverlay(Prefix(whole, n));
            // After the prefix the overlay meets the end of file, so the missing bytes can never
            // come and waiting for them would be wrong.
            link.CloseGameWriteEnd();
            // Passes of the main loop: each finds data, fails to read it, and
            // at the latest the third finds nothing.
            int passes = 0;
            while (passes < 3 && OverlayPipeIsDataAvailable(link.overlay, 1)) {
                EXPECT_FALSE(ReadLikeTheDispatcher(link.overlay));
                ++passes;
            }
            // Three passes would mean that a broken message keeps reporting data, which would keep
            // the main loop busy.
            EXPECT_LT(passes, 3);
            const bool textPeek = c.message.type == fakegame::kScreenshotStarted ||
                                  c.message.type == fakegame::kScreenshotResult;
            // Below four bytes there is no type, and text messages also need the count in bytes 4
            // to 7 before their read is called. With n = 6 a resize message logs its own line, but
            // a screenshot message logs the dropped bytes.
            if (n < 4 || (textPeek && n < 8))
                EXPECT_TRUE(log.HasError("Named pipe closed by the other side; dropping " +
                                         std::to_string(n) + " buffered bytes"))
                    << log.Dump();
            else
                EXPECT_TRUE(log.HasError(c.line)) << log.Dump();
            EXPECT_EQ(0u, link.overlay.buffer.size());
        }
    }
}

TEST(PipeRead, TextCountAboveTheLimitBreaksTheLink) {
    struct Case {
        const char* hex;
        bool accepted;
        const char* peekLine;
    };
    // The counts are little-endian: 00000100 is 0x10000 = 65536 and 01000100 is 65537. The last
    // two rows, 0xffffffff and 0x7fffffff, cover values that are negative or largest as a signed
    // 32-bit number. No text follows, as the peek needs the count alone.
    const Case cases[] = {
        {"08000000 00000100", true, nullptr},  // 65536 units: the limit itself
        {"08000000 01000100", false, "PIPE MESSAGE TAKE SCREENSHOT START PEEK FAILED"},
        {"09000000 ffffffff 01000000", false, "PIPE MESSAGE TAKE SCREENSHOT RESULT PEEK FAILED"},
        {"06000000 ffffff7f", false, "PIPE MESSAGE INIT ALL THREADS ALL HOOKS WITH STRING PEEK FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        LogCapture log;
        Loopback link;
        const std::vector<uint8_t> bytes = Hex(c.hex);
        // The init message travels from overlay to game, so it is sent and peeked in the other
        // direction than the screenshot messages.
        const bool init = bytes[0] == OVERLAY_MSG_INIT;
        if (init)
            link.ToGame(bytes);
        else
            link.ToOverlay(bytes);
        OverlayPipeHandle& h = init ? link.game : link.overlay;
        u32 n = 12345;
        const bool peeked = init ? OverlayPipePeekInitMsg(h, n)
                            : bytes[0] == OVERLAY_MSG_TAKE_SCREENSHOT_START
                                ? OverlayPipePeekTakeScreenshotStartMsg(h, n)
                                : OverlayPipePeekTakeScreenshotResultMsg(h, n);
        EXPECT_EQ(c.accepted, peeked);
        if (c.accepted) {
            EXPECT_EQ(65536u, n);
            EXPECT_TRUE(OverlayPipeIsHandleValid(h));
            continue;
        }
        // A rejected count must not reach the caller, so n keeps the value it had before the call.
        EXPECT_EQ(12345u, n);
        EXPECT_TRUE(log.HasError(c.peekLine)) << log.Dump();
        EXPECT_TRUE(log.HasError("Named pipe link broken: text count above the limit")) << log.Dump();
        EXPECT_FALSE(OverlayPipeIsHandleValid(h));
        EXPECT_EQ(0u, h.buffer.size());
        EXPECT_FALSE(OverlayPipeIsDataAvailable(h, 1));
        std::wstring text;
        EXPECT_FALSE(OverlayPipeReadTakeScreenshotStartMsg(h, 0, text));  // a closed handle fails at once
    }
}

TEST(PipeRead, TextAboveTheLimitIsNotSent) {
    LogCapture log;
    Loopback link;
    EXPECT_FALSE(OverlayPipeSendInitMsg(link.overlay, std::wstring(65537, L'a')));
    EXPECT_TRUE(log.HasError("Named pipe text too long: count=65537, limit=65536"));
    EXPECT_TRUE(log.HasError("PIPE MESSAGE INIT ALL THREADS ALL HOOKS WRITE FAILED"));
    // The length is checked before anything is written. A header without its text would leave the
    // game waiting in the middle of a message.
    EXPECT_TRUE(link.FromOverlay().empty());
}

TEST(PipeRead, UnknownTypePeeksAsItsValueAndCanBeDropped) {
    Loopback link;
    link.ToOverlay(Hex("63000000 01020304"));
    overlayMsgType type = OVERLAY_MSG_INVALID;
    ASSERT_TRUE(OverlayPipePeekHeader(link.overlay, type));
    // 0x63 is 99. The peek succeeds for a value outside the known types and leaves the decision to
    // the caller.
    EXPECT_EQ(99u, static_cast<u32>(type));
    link.overlay.buffer.clear();
    // A failed header peek reports the invalid type.
    Loopback quiet;
    // type still holds 99 from the first link, so the check below proves that the failed peek
    // overwrites it. With no byte sent, the peek returns instead of waiting.
    EXPECT_FALSE(OverlayPipePeekHeader(quiet.overlay, type));
    EXPECT_EQ(OVERLAY_MSG_INVALID, type);
}

TEST(PipeRead, TypeMismatchFailsTheRead) {
    LogCapture log;
    Loopback link;
    // A complete resize message, so the read fails because of its type and not because bytes are
    // missing.
    link.ToOverlay(Hex("05000000 20030000 58020000"));
    u32 position = 0;
    EXPECT_FALSE(OverlayPipeReadNotificationPositionMsg(link.overlay, position));
    EXPECT_TRUE(log.HasError("LIB: PIPE MESSAGE NOTIFICATION POSITION READ FAILED"));
}

TEST(PipeRead, PeekUInt32AndBytesAvailable) {
    Loopback link;
    u32 count = 99;
    ASSERT_TRUE(OverlayPipeBytesAvailable(link.overlay, count));
    EXPECT_EQ(0u, count);
    link.ToOverlay(Hex("08000000 05000000"));
    u32 value = 0;
    // The 8 is the number of bytes up to the end of the value, not its offset: the result is the
    // word in bytes 4 to 7, which is 5.
    ASSERT_TRUE(OverlayPipePeekUInt32(link.overlay, 8, value));
    EXPECT_EQ(5u, value);
    ASSERT_TRUE(OverlayPipeBytesAvailable(link.overlay, count));
    // The peek moved the bytes from the pipe to the buffer, and the count includes both places, so
    // it does not fall.
    EXPECT_EQ(8u, count);  // all buffered, nothing more readable
}

}  // namespace
