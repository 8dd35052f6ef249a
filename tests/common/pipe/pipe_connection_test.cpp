// The game pipe over real FIFOs: opening order, stale files, checks, closed
// ends, reconnection, and our library against fake-game in this process,
// in a forked process and as the fake-game command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "common/pipe/pipe.h"
#include "tests/common/pipe/pipe_test_support.h"
#include "tests/support/LogCapture.h"
#include "tools/fake-game/FakeGame.h"
#include "tools/fake-game/ScriptRunner.h"

// POSIX leaves the declaration of this variable to the program; posix_spawn passes it on as the
// child's environment.
extern char** environ;

using pipetest::ServerThread;
using pipetest::UniquePid;
using testsupport::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the next game message as the overlay would and describes it the
// way fake-game does, so both sides can be compared. Empty on time-out or
// failure.
std::string NextGameMessage(OverlayPipeHandle& h, int timeoutMs) {
    // One deadline covers both the wait for data and the wait for a full header, so a slow header
    // does not get a second time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!OverlayPipeIsDataAvailable(h, h.pid)) {
        if (Clock::now() >= deadline)
            return std::string();
    }
    overlayMsgType type = OVERLAY_MSG_INVALID;
    while (!OverlayPipePeekHeader(h, type)) {
        if (Clock::now() >= deadline)
            return std::string();
    }
    fakegame::Message m;
    m.type = type;
    // Text messages are read in two steps: the peek reports the character count, which the read
    // then takes.
    u32 n = 0;
    std::wstring text;
    bool ok = false;
    switch (type) {
        case OVERLAY_MSG_MOUSE: {
            u32 code = 0;
            int x, y, wheel, time;
            ok = OverlayPipeReadMouseMsg(h, code, x, y, wheel, time, m.keys.data());
            m.mouseCode = code;
            m.x = x;
            m.y = y;
            m.wheel = wheel;
            m.time = time;
            break;
        }
        case OVERLAY_MSG_KEYB: {
            int data = 0;
            ok = OverlayPipeReadKeybMsg(h, m.virtualKey, data, m.keys.data());
            m.keyData = data;
            break;
        }
        case OVERLAY_MSG_RESIZE:
            ok = OverlayPipeReadResizeMsg(h, m.width, m.height);
            break;
        case OVERLAY_MSG_KEYBOARD_LAYOUT: {
            // Eight bytes of value, lowest byte first, then the layout byte. Going from byte 7
            // down to 0 puts byte 0 lowest, so EF CD AB and five zeros give 0xABCDEF.
            u8 record[9];
            ok = OverlayPipeReadKeyboardLayoutMsg(h, record);
            for (int i = 7; i >= 0; --i)
                m.value64 = m.value64 << 8 | record[i];
            m.layoutByte = record[8];
            break;
        }
        case OVERLAY_MSG_TAKE_SCREENSHOT_START:
            // The read depends on the count from the peek, so it must not run when the peek fails;
            // the && sees to that.
            ok = OverlayPipePeekTakeScreenshotStartMsg(h, n) &&
                 OverlayPipeReadTakeScreenshotStartMsg(h, n, text);
            break;
        case OVERLAY_MSG_TAKE_SCREENSHOT_RESULT: {
            bool success = false;
            ok = OverlayPipePeekTakeScreenshotResultMsg(h, n) &&
                 OverlayPipeReadTakeScreenshotResultMsg(h, n, text, success);
            m.success = success ? 1 : 0;
            break;
        }
        default:
            // Returned as text, so the caller's comparison fails and shows the type that came.
            return "unexpected type " + std::to_string(type);
    }
    m.text.assign(text.begin(), text.end());
    // A failed read gives the same empty string as a time-out; expected descriptions are not
    // empty, so both fail the comparison.
    return ok ? fakegame::Describe(m) : std::string();
}

// Builds a whole frame message, header first and then four bytes a pixel. The pattern is computed
// from the offset in the message, not in the picture, so the first pixel byte, at offset 176, is
// 176 * 7 mod 256 = 208. As 7 is odd, the values repeat only after 256 bytes, which shows most
// shifts or losses.
std::vector<u8> PatternFrame(u32 width, u32 height) {
    // One factor is widened first so that the product is not computed in 32 bits.
    std::vector<u8> frame(OverlayPipeGetOverlayMsgDataOffset() + static_cast<size_t>(width) * height * 4);
    OverlayPipeWriteOverlayMsgHeader(frame.data(), width, height);
    for (size_t i = OverlayPipeGetOverlayMsgDataOffset(); i < frame.size(); ++i)
        frame[i] = static_cast<u8>(i * 7);
    return frame;
}

// An overlay connected to a FakeGame in this process.
struct Connected {
    // Opening a FIFO blocks until the other end is opened too, so the overlay side runs on a
    // thread of its own while the game connects from this one. A constructor cannot use ASSERT, so
    // the outcome is kept in connected, which tests must check before they use the link.
    explicit Connected(UniquePid& pid) : game(pid.value()) {
        ServerThread server(overlay, pid.value());
        connected = game.Connect(5000);
        // Wait stands first in the condition so that it runs even when the game failed to connect;
        // the other way round it would be skipped.
        connected = server.Wait(5000) && connected;
    }
    ~Connected() {
        game.Close();
        OverlayPipeDisconnectServer(overlay);
    }
    OverlayPipeHandle overlay;
    fakegame::FakeGame game;
    bool connected = false;
};

// A failed ASSERT leaves only this helper, and the calling test goes on with the failure recorded.
void ExpectOwnFifo(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a link to a FIFO does not pass.
    ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
    // The mask takes in the set-id and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 07777) << path;
    EXPECT_EQ(geteuid(), st.st_uid) << path;
}

TEST(PipeConnection, OverlayAndFakeGameExchangeEveryMessage) {
    UniquePid pid;
    Connected link(pid);
    ASSERT_TRUE(link.connected) << link.game.LastError();
    EXPECT_TRUE(OverlayPipeIsHandleValid(link.overlay));
    EXPECT_EQ(pid.value(), link.overlay.pid);
    ExpectOwnFifo(pid.Pull());
    ExpectOwnFifo(pid.Push());

    // Overlay to game.
    ASSERT_TRUE(OverlayPipeSendInitMsg(link.overlay, L"/shots"));
    ASSERT_TRUE(OverlayPipeSendRenderActiveMsg(link.overlay, true));
    ASSERT_TRUE(OverlayPipeSendInputActiveMsg(link.overlay, false));
    ASSERT_TRUE(OverlayPipeSendNotificationPositionMsg(link.overlay, 2));
    ASSERT_TRUE(OverlayPipeSendTakeScreenshotMsg(link.overlay));
    const std::vector<u8> frame = PatternFrame(1280, 720);  // far larger than the FIFO's buffer
    // The test thread reads nothing here, so the call can only finish because FakeGame empties the
    // FIFO in the meantime.
    ASSERT_TRUE(OverlayPipeSendOverlayMsg(link.overlay, frame.data(), static_cast<u32>(frame.size())));
    // Received is compared as a whole below, so all six messages must have arrived before it is
    // read.
    for (uint32_t type : {fakegame::kInit, fakegame::kRenderActive, fakegame::kInputActive,
                          fakegame::kNotificationPosition, fakegame::kTakeScreenshot, fakegame::kFrame})
        ASSERT_TRUE(link.game.WaitFor(type, 5000)) << link.game.LastError();
    std::vector<std::string> received;
    for (const fakegame::Message& m : link.game.Received())
        received.push_back(fakegame::Describe(m));
    // The list must match in order as well as content. The frame's size is 1280 * 720 * 4 + 176 =
    // 3686576 bytes.
    EXPECT_EQ((std::vector<std::string>{"init screenshot-path=\"/shots\"", "render-active on (1)",
                                        "input-active off (0)", "notification-position 2 (bottom-right)",
                                        "take-screenshot", "frame 1280x720 dirty=0 bytes=3686576"}),
              received);
    fakegame::Message last;
    ASSERT_TRUE(link.game.LastFrame(last));
    // The frame sent starts with its 176-byte header, which the stored pixels do not include.
    EXPECT_TRUE(std::equal(last.pixels.begin(), last.pixels.end(), frame.begin() + 176));
    EXPECT_TRUE(link.game.Problems().empty());

    // Game to overlay.
    fakegame::Message key = fakegame::Keyboard(9, 0);
    // One entry differs from zero, so the key table sent is not blank.
    key.keys[16] = 0x80;
    const fakegame::Message sent[] = {
        fakegame::Resize(1920, 1080),
        fakegame::Mouse(522, 5, 6, -120, 1000),
        key,
        fakegame::KeyboardLayout(0xABCDEF, 1),
        fakegame::Text(fakegame::kScreenshotStarted, U"/shots/1.png"),
        fakegame::ScreenshotResult(true, U"/shots/1.png"),
    };
    // Each message is read before the next is sent, so a mismatch points at one type. The wheel
    // value of -120 also shows that the sign survives.
    for (const fakegame::Message& m : sent) {
        ASSERT_TRUE(link.game.Send(m)) << link.game.LastError();
        EXPECT_EQ(fakegame::Describe(m), NextGameMessage(link.overlay, 5000));
    }
}

TEST(PipeConnection, OverlayOpensPushForWritingBeforePullForReading) {
    UniquePid pid;
    OverlayPipeHandle overlay;
    ServerThread server(overlay, pid.value());
    ASSERT_TRUE(pipetest::WaitForFifo(pid.Push(), 5000));
    // Leaves the overlay time to go on to .pull, so that a wrong order would show in the check
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The overlay waits for a reader of ".push" and has not opened ".pull" yet.
    EXPECT_EQ(-1, open(pid.Pull().c_str(), O_WRONLY | O_NONBLOCK));
    // A write-only, non-blocking open gives ENXIO when the FIFO exists but has no reader. A
    // missing file would give ENOENT, so this also shows that .pull is created before the overlay
    // waits on .push.
    EXPECT_EQ(ENXIO, errno);

    // A non-blocking open for reading succeeds at once, and having a reader lets the overlay's
    // open of .push return.
    const int gameRead = open(pid.Push().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(gameRead, 0);
    int gameWrite = -1;
    // The overlay needs a moment to reach its open of .pull; 500 tries with 10 ms between them
    // allow about five seconds.
    for (int i = 0; i < 500 && gameWrite < 0; ++i) {
        gameWrite = open(pid.Pull().c_str(), O_WRONLY | O_NONBLOCK);
        if (gameWrite < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT and not ASSERT, so the test still waits for the server and closes both ends.
    EXPECT_GE(gameWrite, 0);
    EXPECT_TRUE(server.Wait(5000));
    close(gameRead);
    if (gameWrite >= 0)
        close(gameWrite);
}

TEST(PipeConnection, GameSideOpensPushForReadingBeforePullForWriting) {
    UniquePid pid;
    // The game side opens FIFOs but does not create them, so the test makes both in the overlay's
    // place.
    ASSERT_EQ(0, mkfifo(pid.Pull().c_str(), 0600));
    ASSERT_EQ(0, mkfifo(pid.Push().c_str(), 0600));
    // Declared before the future: a future from std::async waits for its task when destroyed, so
    // the handle outlives the thread that fills it.
    OverlayPipeHandle game;
    auto connecting = std::async(std::launch::async, [&] { OverlayPipeConnectClient(game, pid.value()); });

    // A raw server in the overlay's order: ".push" for writing first.
    int overlayWrite = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // If the game opened .pull first, .push would get no reader, each open here would fail with
    // ENXIO and the loop would run out after five seconds.
    while (overlayWrite < 0 && Clock::now() < deadline) {
        overlayWrite = open(pid.Push().c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the game reads
        if (overlayWrite < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int overlayRead = open(pid.Pull().c_str(), O_RDONLY | O_NONBLOCK);  // releases the game's open
    ASSERT_EQ(std::future_status::ready, connecting.wait_for(std::chrono::seconds(5)));
    ASSERT_GE(overlayWrite, 0);
    ASSERT_GE(overlayRead, 0);
    ASSERT_TRUE(OverlayPipeIsHandleValid(game));
    // The game side leaves the handle's pid at this value, whereas the overlay side stores the
    // game's pid in it.
    EXPECT_EQ(0xFFFFFFFFu, game.pid);

    ASSERT_TRUE(OverlayPipeSendResizeMsg(game, 800, 600));
    u8 bytes[16] = {0};
    // The buffer has room for 16 bytes, so a result of 12 also shows that nothing follows the
    // message.
    EXPECT_EQ(12, read(overlayRead, bytes, sizeof(bytes)));
    // Three little-endian 32-bit numbers: type 5, 800 = 0x320 and 600 = 0x258.
    EXPECT_EQ("05000000 20030000 58020000", pipetest::ToHex({bytes, bytes + 12}));
    // Written by hand to fix the layout: type 1, then the flag as a 32-bit number.
    const u8 render[] = {1, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(8, write(overlayWrite, render, sizeof(render)));
    ASSERT_TRUE(OverlayPipeIsDataAvailable(game, pid.value()));
    bool active = false;
    EXPECT_TRUE(OverlayPipeReadRenderActiveMsg(game, active));
    EXPECT_TRUE(active);
    close(overlayWrite);
    close(overlayRead);
}

TEST(PipeConnection, StaleFilesAtBothNamesAreReplaced) {
    UniquePid pid;
    { std::ofstream(pid.Pull()) << "left over"; }
    ASSERT_EQ(0, mkfifo(pid.Push().c_str(), 0600));
    // mkfifo's mode is reduced by the umask, so chmod sets 0666 for certain. The mode is what
    // tells this FIFO from its replacement.
    ASSERT_EQ(0, chmod(pid.Push().c_str(), 0666));

    OverlayPipeHandle overlay;
    fakegame::FakeGame game(pid.value());
    {
        ServerThread server(overlay, pid.value());
        // Waiting for mode 0600 passes over the stale FIFO. A game that opened the old one would
        // hold a file the overlay is about to replace and would not meet it.
        ASSERT_TRUE(pipetest::WaitForFifo(pid.Push(), 5000, 0600));  // the new one
        ASSERT_TRUE(game.Connect(5000)) << game.LastError();
        ASSERT_TRUE(server.Wait(5000));
    }
    ExpectOwnFifo(pid.Pull());
    ExpectOwnFifo(pid.Push());
    // A message that gets through shows that both sides opened the same new FIFO, not just files
    // with the right mode.
    ASSERT_TRUE(OverlayPipeSendRenderActiveMsg(overlay, false));
    EXPECT_TRUE(game.WaitFor(fakegame::kRenderActive, 5000));
}

// In each case .push is the odd one and .pull is a proper FIFO, so a refusal can only come from
// .push. No overlay runs: a game side that opened a writerless FIFO in blocking mode would hang
// here.
TEST(PipeConnection, GameSideRefusesWhatIsNotItsOwnFifo) {
    struct Case {
        const char* name;
        std::function<bool(const UniquePid&)> make;  // false: skip
    };
    const Case cases[] = {
        {"regular file",
         [](const UniquePid& pid) {
             std::ofstream(pid.Push()) << "x";
             return mkfifo(pid.Pull().c_str(), 0600) == 0;
         }},
        {"symbolic link to a FIFO",
         [](const UniquePid& pid) {
             const std::string target = pid.Push() + ".target";
             // Removes a target left by an earlier run, on which mkfifo would fail.
             unlink(target.c_str());
             return mkfifo(target.c_str(), 0600) == 0 && symlink(target.c_str(), pid.Push().c_str()) == 0 &&
                    mkfifo(pid.Pull().c_str(), 0600) == 0;
         }},
        {"FIFO of another user",
         [](const UniquePid& pid) {
             // Giving a file away needs root. The user is checked first, so nothing is created
             // when the case is skipped.
             return geteuid() == 0 && mkfifo(pid.Push().c_str(), 0600) == 0 &&
                    chown(pid.Push().c_str(), 65534, 65534) == 0 && mkfifo(pid.Pull().c_str(), 0600) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniquePid pid;
        if (!c.make(pid)) {
            std::printf("skipped: %s (needs root)\n", c.name);
            continue;
        }
        LogCapture log;
        OverlayPipeHandle game;
        OverlayPipeConnectClient(game, pid.value());  // must not block
        EXPECT_FALSE(OverlayPipeIsHandleValid(game));
        // Both descriptors must stay at -1: no end may be left open by a connection that was
        // refused halfway.
        EXPECT_EQ(-1, game.readFd);
        EXPECT_EQ(-1, game.writeFd);
        bool refused = false;
        // The reason after the colon differs from case to case, so only the text up to the path is
        // matched.
        for (const testsupport::LogLine& line : log.Lines())
            refused =
                refused || (line.severity == "Error" &&
                            line.text.find("Refusing named pipe " + pid.Push() + ": ") != std::string::npos);
        EXPECT_TRUE(refused) << log.Dump();
        // The link's target has a name of its own beside the two pipes; in the other cases it does
        // not exist and the failed call does no harm.
        unlink((pid.Push() + ".target").c_str());
    }
}

TEST(PipeConnection, ClosedGameReadEndFailsWritesOnceAndThenQuietly) {
    UniquePid pid;
    Connected link(pid);
    ASSERT_TRUE(link.connected) << link.game.LastError();
    // FakeGame holds the only read end, so the overlay's next write fails with EPIPE. Such a write
    // also raises SIGPIPE, whose default action ends the process, so the test relies on that
    // signal being ignored or blocked.
    link.game.CloseReadEnd();
    LogCapture log;
    EXPECT_FALSE(OverlayPipeSendRenderActiveMsg(link.overlay, true));
    EXPECT_TRUE(log.HasError("Named pipe reading error: Broken pipe")) << log.Dump();
    // The write end is given up on the first failure. Later sends see -1 and return false without
    // a system call that could fail and be logged.
    EXPECT_EQ(-1, link.overlay.writeFd);
    EXPECT_GE(link.overlay.readFd, 0);  // input from the game still counts

    // Nothing more is written, and no line per frame or message.
    LogCapture later;
    const std::vector<u8> frame = PatternFrame(64, 64);
    // Nine sends over three rounds, through three different functions, must add no error line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(OverlayPipeSendOverlayMsg(link.overlay, frame.data(), static_cast<u32>(frame.size())));
        // The same frame in two parts, the 176-byte header and the pixels.
        EXPECT_FALSE(OverlayPipeSendOverlayMsgParts(link.overlay, frame.data(), frame.data() + 176,
                                                    static_cast<u32>(frame.size() - 176)));
        EXPECT_FALSE(OverlayPipeSendTakeScreenshotMsg(link.overlay));
    }
    EXPECT_EQ(0, later.CountSeverity("Error")) << later.Dump();
}

// The check after the end finds nothing and does not wait: the main loop's
// idle wait is what keeps a closed end from spinning (see its tests).
TEST(PipeConnection, ClosedGameWriteEndMidMessageFailsTheRead) {
    UniquePid pid;
    Connected link(pid);
    ASSERT_TRUE(link.connected) << link.game.LastError();
    std::vector<uint8_t> mouse;
    std::string error;
    ASSERT_TRUE(fakegame::Encode(fakegame::Mouse(512, 1, 2, 0, 0), mouse, error));
    // A mouse message has 280 bytes: six 32-bit numbers and 256 key bytes. Cut at 100, it has a
    // complete type but an incomplete key table.
    mouse.resize(100);
    ASSERT_TRUE(link.game.SendRaw(mouse));
    link.game.CloseWriteEnd();

    LogCapture log;
    // Bytes written before the close can still be read, so the check finds the 100 bytes.
    ASSERT_TRUE(OverlayPipeIsDataAvailable(link.overlay, pid.value()));
    overlayMsgType type = OVERLAY_MSG_INVALID;
    ASSERT_TRUE(OverlayPipePeekHeader(link.overlay, type));
    u32 code;
    int x, y, wheel, time;
    u8 keys[256];
    // The missing 180 bytes cannot come any more, so the read has to give up and not wait for
    // them.
    EXPECT_FALSE(OverlayPipeReadMouseMsg(link.overlay, code, x, y, wheel, time, keys));
    EXPECT_TRUE(log.HasError("CLIENT: PIPE MESSAGE MOUSE READ FAILED"));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(OverlayPipeIsDataAvailable(link.overlay, pid.value()));
    // The partial message is thrown away. If its bytes stayed, the first message of a returning
    // game would be read as their continuation.
    EXPECT_EQ(0u, link.overlay.buffer.size());
    EXPECT_TRUE(OverlayPipeIsHandleValid(link.overlay));  // our end stays open for a returning game
}

TEST(PipeConnection, GameSideReconnectsWhenTheOverlayComesBack) {
    UniquePid pid;
    OverlayPipeHandle overlay;
    OverlayPipeHandle game;
    {
        ServerThread server(overlay, pid.value());
        ASSERT_TRUE(pipetest::WaitForFifo(pid.Push(), 5000));
        // The overlay waits on its own thread with .push already in place, so this call can
        // connect from the test's thread.
        OverlayPipeConnectClient(game, pid.value());
        ASSERT_TRUE(server.Wait(5000));
    }
    // Both start as true so that their clearing after the loss can be seen.
    bool render = true, input = true;
    // Connected, but with nothing sent yet: false here means no data, not a lost connection.
    EXPECT_FALSE(OverlayPipeIsDataAvailableAndValidateClientConnection(game, pid.value(), render, input));

    // The overlay goes away with its FIFOs: the reconnection fails.
    OverlayPipeDisconnectServer(overlay);
    {
        LogCapture log;
        // One call notices the closed end, tries to connect again and fails. It clears both flags,
        // so the game does not go on acting on the state of an overlay that is gone.
        EXPECT_FALSE(OverlayPipeIsDataAvailableAndValidateClientConnection(game, pid.value(), render, input));
        EXPECT_TRUE(log.HasError("Named pipe error: the other side closed its end")) << log.Dump();
        EXPECT_TRUE(log.HasError("Named pipe was disconnected, re-connecting"));
        EXPECT_TRUE(log.HasError("Failed to re-connect named pipe"));
        EXPECT_FALSE(render);
        EXPECT_FALSE(input);
        EXPECT_FALSE(OverlayPipeIsHandleValid(game));
    }

    // It comes back: the next check connects again.
    ServerThread server(overlay, pid.value());
    // The FIFOs must exist before the next check; without them it would fail as it did above.
    ASSERT_TRUE(pipetest::WaitForFifo(pid.Push(), 5000));
    // Still false although it connects: the overlay has sent nothing, so there is no message to
    // read.
    EXPECT_FALSE(OverlayPipeIsDataAvailableAndValidateClientConnection(game, pid.value(), render, input));
    ASSERT_TRUE(server.Wait(5000));
    ASSERT_TRUE(OverlayPipeIsHandleValid(game));
    ASSERT_TRUE(OverlayPipeSendNotificationPositionMsg(overlay, 1));
    EXPECT_TRUE(OverlayPipeIsDataAvailableAndValidateClientConnection(game, pid.value(), render, input));
    u32 position = 0;
    EXPECT_TRUE(OverlayPipeReadNotificationPositionMsg(game, position));
    EXPECT_EQ(1u, position);
    OverlayPipeDisconnectServer(overlay);
}

TEST(PipeConnection, FakeGameSurvivesAnUnknownTypeAHugeCountAndAStaleFrameHeader) {
    UniquePid pid;
    Connected link(pid);
    ASSERT_TRUE(link.connected) << link.game.LastError();
    // Hex bytes as the game would receive them: type 0x63 = 99, then type 6 with a text count of
    // 0xFFFFFFFF, then a 1x1 frame. The frame's first 16 bytes and 150 zeros put the 01 at offset
    // 166; nine more zeros complete the 176-byte header, and four pixel bytes follow.
    const std::vector<std::string> raw = {"63000000 01020304", "06000000 ffffffff",
                                          "00000000 01000000 01000000 00000000" + std::string(300, '0') +
                                              "01" + std::string(18, '0') + "01020304"};
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::vector<u8> bytes = pipetest::Hex(raw[i]);
        // Used as a plain writer: the bytes go out as given, malformed header included.
        ASSERT_TRUE(OverlayPipeSendOverlayMsg(link.overlay, bytes.data(), static_cast<u32>(bytes.size())));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // Waits for the problem of message i before sending the next. Recovery drops the bytes
        // received so far, so a message sent too early could be dropped along with the bad one.
        while (link.game.Problems().size() <= i && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::vector<std::string> problems = link.game.Problems();
    ASSERT_EQ(3u, problems.size());
    EXPECT_EQ("unknown type 99; dropped 8 bytes", problems[0]);
    EXPECT_EQ("init: text count 4294967295 over the limit; dropped 8 bytes", problems[1]);
    EXPECT_EQ("frame header: bytes 12-175 not zero", problems[2]);  // a stale rectangle slot
    // A well-formed message after the three shows that the reader found the start of a message
    // again.
    ASSERT_TRUE(OverlayPipeSendRenderActiveMsg(link.overlay, true));
    EXPECT_TRUE(link.game.WaitFor(fakegame::kRenderActive, 5000));
}

// Waits for a child process with a time-out; kills it when the time is up.
int WaitChild(pid_t child, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child is running.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            // This wait blocks until the killed child has ended, so that it does not stay behind
            // as a zombie.
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal has no exit code and gives -1, which cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The overlay's half of the scripted exchange used by the two tests below.
void PlayOverlay(OverlayPipeHandle& overlay) {
    // The steps here and in kScript wait for each other: the game holds back the mouse message
    // until it has init, and then waits for render-active and the frame. Changing the order on one
    // side alone leaves both waiting until a time-out.
    EXPECT_EQ("resize 640x480", NextGameMessage(overlay, 5000));
    ASSERT_TRUE(OverlayPipeSendInitMsg(overlay, L"/shots"));
    // The script sends this message in two pieces, 100 of its 280 bytes first, so the reader must
    // wait for the rest instead of failing.
    EXPECT_EQ("mouse left-down(513) x=10 y=20 wheel=0 time=0", NextGameMessage(overlay, 5000));
    EXPECT_EQ("keyboard down vk=65 data=0x00000000 native=0", NextGameMessage(overlay, 5000));
    ASSERT_TRUE(OverlayPipeSendRenderActiveMsg(overlay, true));
    const std::vector<u8> frame = PatternFrame(4, 2);
    ASSERT_TRUE(OverlayPipeSendOverlayMsg(overlay, frame.data(), static_cast<u32>(frame.size())));
}

// A printf format whose one %s takes the path of the saved picture; any other percent sign would
// have to be doubled. The result must fit the callers' 512-byte buffers.
const char* const kScript =
    "# the game's side\n"
    "connect 5000\n"
    "resize 640 480\n"
    "wait init 5000\n"
    "split 100 20 mouse left-down 10 20\n"
    "key down 65\n"
    "wait render-active\n"
    "wait frame 5000\n"
    "save-frame %s\n"
    "close-write\n";

TEST(PipeConnection, OverlayAndFakeGameInAnotherProcess) {
    UniquePid pid;
    // Built from the pipe's name, so the picture's name differs from test to test as the pid does.
    const std::string ppm = pid.Push() + ".ppm";
    char script[512];
    std::snprintf(script, sizeof(script), kScript, ppm.c_str());

    // Forks before the server thread is started: a forked child gets only the thread that called
    // fork, so an earlier one would be missing there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fakegame::FakeGame game(pid.value());
        fakegame::ScriptRunner runner(game);
        std::istringstream in(script);
        std::string error;
        const bool ok = runner.RunAll(in, error);
        if (!ok)
            std::fprintf(stderr, "fake-game script: %s\n", error.c_str());
        // _exit skips static destructors, the rest of the test program and the flushing of output
        // buffers copied from the parent.
        _exit(ok ? 0 : 1);
    }
    OverlayPipeHandle overlay;
    {
        ServerThread server(overlay, pid.value());
        ASSERT_TRUE(server.Wait(5000));
    }
    PlayOverlay(overlay);
    // Exit code 0 means that the child ran its whole script, including save-frame, so the picture
    // can be read now.
    EXPECT_EQ(0, WaitChild(child, 10000));

    std::ifstream image(ppm, std::ios::binary);
    std::string header;
    std::getline(image, header);
    EXPECT_EQ("P6", header);
    std::getline(image, header);
    EXPECT_EQ("4 2", header);
    std::getline(image, header);
    EXPECT_EQ("255", header);
    char rgb[3] = {0};
    // The picture stores red first and the frame blue first, so the three bytes come in reverse:
    // 222, 215, 208. The casts below give the expected values the same signedness as char.
    image.read(rgb, 3);
    // The first pixel's BGRA bytes are 176*7, 177*7, 178*7 (mod 256).
    EXPECT_EQ(static_cast<char>(178 * 7), rgb[0]);
    EXPECT_EQ(static_cast<char>(177 * 7), rgb[1]);
    EXPECT_EQ(static_cast<char>(176 * 7), rgb[2]);
    unlink(ppm.c_str());
    OverlayPipeDisconnectServer(overlay);
}

#ifdef FAKE_GAME_PATH
// Plays the same script through the command itself, so its arguments, its exit code and its
// printed lines are covered too.
TEST(PipeConnection, FakeGameCommandPlaysAScriptAndPrintsWhatItReceives) {
    UniquePid pid;
    const std::string ppm = pid.Push() + ".ppm";
    char script[512];
    std::snprintf(script, sizeof(script), kScript, ppm.c_str());
    const std::string scriptPath = pid.Push() + ".script";
    { std::ofstream(scriptPath) << script; }

    int out[2];
    ASSERT_EQ(0, pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the child gives up the read
    // end, which belongs to the test.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string pidText = std::to_string(pid.value());
    const char* argv[] = {FAKE_GAME_PATH, "--pid", pidText.c_str(), "-f", scriptPath.c_str(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(0, posix_spawn(&child, FAKE_GAME_PATH, &actions, nullptr, const_cast<char**>(argv), environ));
    posix_spawn_file_actions_destroy(&actions);
    // The reader sees the end of the output only when no write end is open, so the parent's copy
    // must go; otherwise the future below would not become ready.
    close(out[1]);
    // Reads on another thread while the exchange runs, so the child cannot get stuck on a full
    // pipe. The task takes over the descriptor and closes it.
    auto printed = std::async(std::launch::async, [fd = out[0]] {
        std::string text;
        char chunk[1024];
        ssize_t count;
        while ((count = read(fd, chunk, sizeof(chunk))) > 0)
            text.append(chunk, static_cast<size_t>(count));
        close(fd);
        return text;
    });

    OverlayPipeHandle overlay;
    {
        ServerThread server(overlay, pid.value());
        ASSERT_TRUE(server.Wait(5000));
    }
    PlayOverlay(overlay);
    EXPECT_EQ(0, WaitChild(child, 10000));
    // The child has ended, and its write end with it, so the reader should finish at once; the
    // time-out guards against a hang in get.
    ASSERT_EQ(std::future_status::ready, printed.wait_for(std::chrono::seconds(5)));
    const std::string text = printed.get();
    // Lines are looked for one by one, so their order and any further output do not matter. The
    // arrows show the direction as the game sees it, and 208 bytes are 176 + 4 * 2 * 4.
    for (const char* line :
         {"-> resize 640x480\n", "<- init screenshot-path=\"/shots\"\n", "-> first 100 of 280 bytes\n",
          "<- render-active on (1)\n", "<- frame 4x2 dirty=0 bytes=208 #1\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in:\n" << text;
    unlink(ppm.c_str());
    unlink(scriptPath.c_str());
    OverlayPipeDisconnectServer(overlay);
}
#endif

}  // namespace
