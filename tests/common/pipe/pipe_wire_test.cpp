// Golden byte layouts of every game-pipe message type, checked four ways:
// our sender's bytes, fake-game's encoder, fake-game's decoder of our bytes
// and our reader of fake-game's bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "common/pipe/pipe.h"
#include "tests/common/pipe/pipe_test_support.h"
#include "tools/fake-game/FakeGame.h"
#include "tools/fake-game/Wire.h"

using pipetest::Hex;
using pipetest::Loopback;
using pipetest::ToHex;

namespace {

// Takes a count of wire bytes, not of digits: each byte is two hex digits, so Zeros(160) gives 320
// characters. The frame cases use it for the ten 16-byte rectangle slots between the 16-byte
// header and the pixels.
std::string Zeros(size_t bytes) {
    return std::string(bytes * 2, '0');
}

// Key states with three marked entries, and their 256 bytes as hex.
std::array<uint8_t, 256> MarkedKeys() {
    // The braces zero every entry, and MarkedKeysHex counts on that for the unmarked ones.
    std::array<uint8_t, 256> keys{};
    keys[0] = 0x24;   // native key code, low byte
    keys[65] = 0x80;  // 'A' down
    keys[255] = 0x01;
    return keys;
}

// Must be changed together with MarkedKeys. The marks sit at indexes 0, 65 and 255, so the gaps
// are 64 and 189 bytes, and 1 + 64 + 1 + 189 + 1 = 256.
std::string MarkedKeysHex() {
    return "24" + Zeros(64) + "80" + Zeros(189) + "01";
}

// One message in its several forms, with the hex text as the reference the others are held
// against. The direction flag picks which Loopback handle sends and which one receives, so a wrong
// flag runs the sender and reader on the wrong ends.
struct GoldenCase {
    const char* name;
    bool fromGame;  // the game side sends it
    // The blanks only help the eye, since Hex drops them. Numbers are written low byte first, so
    // 1280 (0x500) reads 00050000.
    std::string hex;
    // Our library's sender on the sending handle.
    std::function<bool(OverlayPipeHandle&)> send;
    // The same message for fake-game's encoder and decoder.
    fakegame::Message message;
    // Our library's reader on the receiving handle, with its checks.
    std::function<void(OverlayPipeHandle&)> read;
};

// Builds the whole table anew on each call. The lambdas run after this function has returned, so
// those that need the key states capture the array by value; a reference would dangle.
std::vector<GoldenCase> Cases() {
    const std::array<uint8_t, 256> keys = MarkedKeys();
    std::vector<GoldenCase> cases;

    {
        // A picture of 2 by 1 with four bytes per pixel, hence eight pixel bytes. On the wire come
        // type 0, width 2, height 1 and a dirty count of 0, then 160 zero bytes, then the pixels
        // at offset 176.
        fakegame::Message m = fakegame::Frame(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
        cases.push_back(
            {"frame", false, "00000000 02000000 01000000 00000000" + Zeros(160) + "01020304 05060708",
             [](OverlayPipeHandle& h) {
                 // Stale bytes in the rectangle slots must not reach the wire.
                 std::vector<u8> frame(OverlayPipeGetOverlayMsgDataOffset() + 8, 0xAA);
                 // The vector was filled with 0xAA, so the header writer has to zero the slots
                 // itself. Without that the sent hex would show a run of aa where the golden text
                 // has zeros.
                 OverlayPipeWriteOverlayMsgHeader(frame.data(), 2, 1);
                 for (u8 i = 0; i < 8; ++i)
                     frame[OverlayPipeGetOverlayMsgDataOffset() + i] = i + 1;
                 // The size covers header and pixels together: 176 + 8 = 184 bytes.
                 return OverlayPipeSendOverlayMsg(h, frame.data(), static_cast<u32>(frame.size()));
             },
             m,
             [](OverlayPipeHandle& h) {
                 // The count starts at 99 because 0 is the expected answer; a peek that never
                 // wrote it would otherwise pass.
                 u32 width = 0, height = 0, dirty = 99;
                 // The peek must leave the frame in place, as the same message is read whole a few
                 // lines below.
                 ASSERT_TRUE(OverlayPipePeekOverlayMsg(h, width, height, dirty));
                 EXPECT_EQ(2u, width);
                 EXPECT_EQ(1u, height);
                 EXPECT_EQ(0u, dirty);
                 // The offset is a literal here, not the library's own value, so a changed layout
                 // fails this check instead of moving along with it.
                 std::vector<u8> frame(176 + 8);
                 ASSERT_TRUE(OverlayPipeReadOverlayMsg(h, frame.data(), static_cast<u32>(frame.size())));
                 EXPECT_EQ("01020304 05060708", ToHex({frame.begin() + 176, frame.end()}));
             }});
    }
    {
        // Carries the same golden bytes as the case before: a receiver must not be able to tell
        // whether a frame was sent from one buffer or from two.
        fakegame::Message m = fakegame::Frame(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
        cases.push_back({"frame from its parts", false,
                         "00000000 02000000 01000000 00000000" + Zeros(160) + "01020304 05060708",
                         [](OverlayPipeHandle& h) {
                             // Holds the header and rectangle slots only, 176 bytes; the pixels
                             // stay in a buffer of their own.
                             std::vector<u8> header(OverlayPipeGetOverlayMsgDataOffset(), 0xAA);
                             OverlayPipeWriteOverlayMsgHeader(header.data(), 2, 1);
                             const u8 pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                             // The call is given the pixel size but no header length, so the
                             // header buffer has to span the full data offset.
                             return OverlayPipeSendOverlayMsgParts(h, header.data(), pixels, sizeof(pixels));
                         },
                         m,
                         [](OverlayPipeHandle& h) {
                             // Reads without a peek first, unlike the case above, so the read has
                             // to work by itself.
                             std::vector<u8> frame(176 + 8);
                             ASSERT_TRUE(
                                 OverlayPipeReadOverlayMsg(h, frame.data(), static_cast<u32>(frame.size())));
                             EXPECT_EQ("01020304 05060708", ToHex({frame.begin() + 176, frame.end()}));
                         }});
    }
    // An on/off value takes four bytes on the wire, as the type does. The reader's variable starts
    // as the opposite of the expected value, so a read that leaves it alone is noticed.
    cases.push_back({"render active", false, "01000000 01000000",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendRenderActiveMsg(h, true); },
                     fakegame::Flag(fakegame::kRenderActive, 1),
                     [](OverlayPipeHandle& h) {
                         bool active = false;
                         ASSERT_TRUE(OverlayPipeReadRenderActiveMsg(h, active));
                         EXPECT_TRUE(active);
                     }});
    // The off state is a zero word, not a shorter message. The variable starts as true for the
    // same reason as above, turned round.
    cases.push_back({"input active off", false, "02000000 00000000",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendInputActiveMsg(h, false); },
                     fakegame::Flag(fakegame::kInputActive, 0),
                     [](OverlayPipeHandle& h) {
                         bool active = true;
                         ASSERT_TRUE(OverlayPipeReadInputActiveMsg(h, active));
                         EXPECT_FALSE(active);
                     }});
    {
        // Negative values travel as two's complement: -5 is fbffffff and -120 is 88ffffff. The
        // others are 513 = 0x201, 300 = 0x12c and 123456 = 0x1e240, low byte first. With the type
        // and 256 key bytes the message is 4 + 20 + 256 = 280 bytes long.
        fakegame::Message m = fakegame::Mouse(513, -5, 300, -120, 123456);
        // The builder takes no key states, so they are set on the message afterwards; without this
        // the encoder's bytes would miss the three marks.
        m.keys = keys;
        cases.push_back({"mouse", true,
                         "03000000 01020000 fbffffff 2c010000 88ffffff 40e20100" + MarkedKeysHex(),
                         [keys](OverlayPipeHandle& h) {
                             return OverlayPipeSendMouseMsg(h, 513, -5, 300, -120, 123456, keys.data());
                         },
                         m,
                         [keys](OverlayPipeHandle& h) {
                             overlayMsgType type = OVERLAY_MSG_INVALID;
                             // Two different peeks come before the read. Neither may consume
                             // anything, or the read would start in the middle of the message.
                             ASSERT_TRUE(OverlayPipePeekHeader(h, type));
                             EXPECT_EQ(OVERLAY_MSG_MOUSE, type);
                             u32 code = 0;
                             int x = 0, y = 0, wheel = 0, time = 0;
                             // The peek gives the five numbers but not the key states; only the
                             // read fills those.
                             ASSERT_TRUE(OverlayPipePeekMouseMsg(h, code, x, y, wheel, time));
                             EXPECT_EQ(300, y);
                             u8 got[256] = {0};
                             ASSERT_TRUE(OverlayPipeReadMouseMsg(h, code, x, y, wheel, time, got));
                             EXPECT_EQ(513u, code);
                             EXPECT_EQ(-5, x);
                             EXPECT_EQ(300, y);
                             EXPECT_EQ(-120, wheel);
                             EXPECT_EQ(123456, time);
                             EXPECT_EQ(0, std::memcmp(got, keys.data(), 256));
                         }});
    }
    {
        // The value has its top bit set, which a signed 32-bit number shows as negative, hence the
        // casts. All 32 bits must survive: 0x80000001 becomes 01000080.
        fakegame::Message m = fakegame::Keyboard(65, static_cast<int32_t>(0x80000001u));
        m.keys = keys;
        cases.push_back({"keyboard", true, "04000000 41000000 01000080" + MarkedKeysHex(),
                         [keys](OverlayPipeHandle& h) {
                             return OverlayPipeSendKeybMsg(h, 65, static_cast<int>(0x80000001u), keys.data());
                         },
                         m,
                         [keys](OverlayPipeHandle& h) {
                             u32 vk = 0;
                             int data = 0;
                             u8 got[256] = {0};
                             ASSERT_TRUE(OverlayPipeReadKeybMsg(h, vk, data, got));
                             EXPECT_EQ(65u, vk);
                             EXPECT_EQ(static_cast<int>(0x80000001u), data);
                             EXPECT_EQ(0, std::memcmp(got, keys.data(), 256));
                         }});
    }
    // 1280 is 0x500 and 720 is 0x2d0. The two differ, so swapped width and height would show.
    cases.push_back({"resize", true, "05000000 00050000 d0020000",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendResizeMsg(h, 1280, 720); },
                     fakegame::Resize(1280, 720),
                     [](OverlayPipeHandle& h) {
                         int width = 0, height = 0;
                         ASSERT_TRUE(OverlayPipeReadResizeMsg(h, width, height));
                         EXPECT_EQ(1280, width);
                         EXPECT_EQ(720, height);
                     }});
    // Text is a count followed by four bytes per character. U+1F600 does not fit in 16 bits yet
    // counts as one, so the count is 3; a surrogate pair would make it 4.
    cases.push_back({"init", false, "06000000 03000000 2f000000 e9000000 00f60100",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendInitMsg(h, L"/\u00e9\U0001F600"); },
                     fakegame::Text(fakegame::kInit, U"/\u00e9\U0001F600"),
                     [](OverlayPipeHandle& h) {
                         u32 n = 0;
                         // Gives the number of characters, 3, not the 12 bytes they take. The
                         // caller passes that count on to the read.
                         ASSERT_TRUE(OverlayPipePeekInitMsg(h, n));
                         EXPECT_EQ(3u, n);
                         std::wstring path;
                         ASSERT_TRUE(OverlayPipeReadInitMsg(h, n, path));
                         EXPECT_EQ(L"/\u00e9\U0001F600", path);
                     }});
    // An empty text is a zero count with nothing after it, eight bytes in all.
    cases.push_back({"init, empty folder", false, "06000000 00000000",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendInitMsg(h, L""); },
                     fakegame::Text(fakegame::kInit, U""),
                     [](OverlayPipeHandle& h) {
                         // Both the count and the path start with wrong values, so the reader has
                         // to set them even though no characters follow.
                         u32 n = 7;
                         ASSERT_TRUE(OverlayPipePeekInitMsg(h, n));
                         EXPECT_EQ(0u, n);
                         std::wstring path = L"x";
                         ASSERT_TRUE(OverlayPipeReadInitMsg(h, n, path));
                         EXPECT_EQ(L"", path);
                     }});
    // The type word is the whole message, so the read has only success or failure to report.
    cases.push_back({"take screenshot", false, "07000000",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendTakeScreenshotMsg(h); },
                     fakegame::TakeScreenshot(),
                     [](OverlayPipeHandle& h) { ASSERT_TRUE(OverlayPipeReadTakeScreenshotMsg(h)); }});
    // The euro sign, U+20AC, is one four-byte unit here, although it would take three bytes in
    // UTF-8.
    cases.push_back(
        {"screenshot started", true, "08000000 02000000 61000000 ac200000",
         [](OverlayPipeHandle& h) { return OverlayPipeSendTakeScreenshotStartMsg(h, L"a\u20ac"); },
         fakegame::Text(fakegame::kScreenshotStarted, U"a\u20ac"),
         [](OverlayPipeHandle& h) {
             u32 n = 0;
             ASSERT_TRUE(OverlayPipePeekTakeScreenshotStartMsg(h, n));
             std::wstring path;
             ASSERT_TRUE(OverlayPipeReadTakeScreenshotStartMsg(h, n, path));
             EXPECT_EQ(L"a\u20ac", path);
         }});
    // Two words stand between the type and the text, one for the success flag and one for the
    // count. The count covers the characters alone.
    cases.push_back(
        {"screenshot result", true, "09000000 01000000 01000000 78000000",
         [](OverlayPipeHandle& h) { return OverlayPipeSendTakeScreenshotResultMsg(h, true, L"x"); },
         fakegame::ScreenshotResult(true, U"x"),
         [](OverlayPipeHandle& h) {
             u32 n = 0;
             ASSERT_TRUE(OverlayPipePeekTakeScreenshotResultMsg(h, n));
             std::wstring path;
             bool success = false;
             ASSERT_TRUE(OverlayPipeReadTakeScreenshotResultMsg(h, n, path, success));
             EXPECT_EQ(L"x", path);
             EXPECT_TRUE(success);
         }});
    // A failure without a path still carries both words, so the message is 12 bytes. Count, path
    // and flag all start with the opposite of what is expected.
    cases.push_back(
        {"screenshot result, failed, no path", true, "09000000 00000000 00000000",
         [](OverlayPipeHandle& h) { return OverlayPipeSendTakeScreenshotResultMsg(h, false, L""); },
         fakegame::ScreenshotResult(false, U""),
         [](OverlayPipeHandle& h) {
             u32 n = 9;
             ASSERT_TRUE(OverlayPipePeekTakeScreenshotResultMsg(h, n));
             EXPECT_EQ(0u, n);
             std::wstring path = L"x";
             bool success = true;
             ASSERT_TRUE(OverlayPipeReadTakeScreenshotResultMsg(h, n, path, success));
             EXPECT_EQ(L"", path);
             EXPECT_FALSE(success);
         }});
    // Has the same shape as the on/off messages, which is why the Flag builder serves here too,
    // but the value may be more than 0 or 1.
    cases.push_back({"notification position", false, "0a000000 03000000",
                     [](OverlayPipeHandle& h) { return OverlayPipeSendNotificationPositionMsg(h, 3); },
                     fakegame::Flag(fakegame::kNotificationPosition, 3),
                     [](OverlayPipeHandle& h) {
                         u32 position = 0;
                         ASSERT_TRUE(OverlayPipeReadNotificationPositionMsg(h, position));
                         EXPECT_EQ(3u, position);
                     }});
    // A nine-byte record without padding, so the message is 13 bytes. Our sender takes the bytes
    // as they are, while fake-game builds them from a 64-bit number, low byte first, and one more
    // byte.
    cases.push_back({"keyboard layout", true, "0b000000 08070605 04030201 09",
                     [](OverlayPipeHandle& h) {
                         const u8 record[9] = {8, 7, 6, 5, 4, 3, 2, 1, 9};
                         return OverlayPipeSendKeyboardLayoutMsg(h, record);
                     },
                     fakegame::KeyboardLayout(0x0102030405060708ull, 9),
                     [](OverlayPipeHandle& h) {
                         u8 record[9] = {0};
                         ASSERT_TRUE(OverlayPipeReadKeyboardLayoutMsg(h, record));
                         EXPECT_EQ("08070605 04030201 09", ToHex({record, record + 9}));
                     }});
    // All eight bytes differ, so a value cut to 32 bits or sent with its halves swapped cannot
    // pass.
    cases.push_back(
        {"cursor changed", true, "0c000000 88776655 44332211",
         [](OverlayPipeHandle& h) { return OverlayPipeSendCursorChangedMsg(h, 0x1122334455667788ull); },
         fakegame::CursorChanged(0x1122334455667788ull),
         [](OverlayPipeHandle& h) {
             uint64_t value = 0;
             ASSERT_TRUE(OverlayPipeReadCursorChangedMsg(h, value));
             EXPECT_EQ(0x1122334455667788ull, value);
         }});
    return cases;
}

// The golden bytes stand between the two implementations: each is compared with them, not just
// with the other, so the same mistake on both sides still fails.
TEST(PipeWire, EveryMessageTypeHasItsGoldenLayoutOnBothSides) {
    for (const GoldenCase& c : Cases()) {
        // All cases share this one body, so the trace is what names the failing case. A failed
        // ASSERT here also ends the loop and skips the cases after it.
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> golden = Hex(c.hex);

        // Our sender.
        {
            // Each check gets its own pair of pipes, so bytes left by one cannot be mistaken for
            // the next one's.
            Loopback link;
            OverlayPipeHandle& sender = c.fromGame ? link.game : link.overlay;
            ASSERT_TRUE(c.send(sender));
            // Compared as hex text so that a failure prints readable bytes.
            EXPECT_EQ(ToHex(golden), ToHex(c.fromGame ? link.FromGame() : link.FromOverlay()));
        }
        // fake-game's encoder, and its decoder of the golden bytes.
        std::vector<uint8_t> encoded;
        std::string error;
        ASSERT_TRUE(fakegame::Encode(c.message, encoded, error)) << error;
        EXPECT_EQ(ToHex(golden), ToHex(encoded));
        fakegame::Message decoded;
        size_t used = 0;
        ASSERT_EQ(fakegame::Decoded::Ok,
                  fakegame::Decode(golden.data(), golden.size(), decoded, used, error));
        // The decoder must report that it used the whole message; a smaller number would make a
        // stream reader start the next message too early.
        EXPECT_EQ(golden.size(), used);
        std::vector<uint8_t> again;
        // Encoding the decoded message again compares every field that reaches the wire, with no
        // need to compare the messages member by member.
        ASSERT_TRUE(fakegame::Encode(decoded, again, error));
        EXPECT_EQ(ToHex(golden), ToHex(again));
        // Our reader of fake-game's bytes: the whole message and nothing more.
        {
            Loopback link;
            OverlayPipeHandle& receiver = c.fromGame ? link.overlay : link.game;
            if (c.fromGame)
                link.ToOverlay(encoded);
            else
                link.ToGame(encoded);
            // An ASSERT that fails inside the lambda leaves only the lambda, so the two checks
            // below still run.
            c.read(receiver);
            // Unread bytes could sit in the handle's buffer or still in the pipe, so both are
            // checked; either would be taken for the start of the next message.
            EXPECT_EQ(0u, receiver.buffer.size());
            EXPECT_FALSE(OverlayPipeIsDataAvailable(receiver, 1));
        }
    }
}

// The numbers hang together: 16 + 10 * 16 = 176, and the default buffer is 176 + 3145728 bytes.
// They are literals because the other end of the pipe has to agree on them.
TEST(PipeWire, FrameLayoutConstants) {
    EXPECT_EQ(16u, OverlayPipeGetOverlayMsgDirtyRectOffset());
    EXPECT_EQ(10u, OverlayPipeGetOverlayMsgMaxDirtyRects());
    EXPECT_EQ(176u, OverlayPipeGetOverlayMsgDataOffset());
    EXPECT_EQ(3145904u, OverlayPipeGetOverlayBufferDefaultSize());
}

TEST(PipeWire, Names) {
    char base[OVERLAY_PIPE_NAME_SIZE];
    // The largest 32-bit id gives the longest name, which must fit the buffer, and shows that the
    // id is printed unsigned.
    OverlayPipePrepareName(base, 4294967295u);
    EXPECT_STREQ("/tmp/Morvia-4294967295-Overlay-Game", base);
    char pull[OVERLAY_PIPE_NAME_SIZE];
    char push[OVERLAY_PIPE_NAME_SIZE];
    // Both names are the base name with a suffix, so the two ends need nothing but the game's pid
    // to find each other.
    OverlayPipePrepareNames(pull, sizeof(pull), push, sizeof(push), 42);
    EXPECT_STREQ("/tmp/Morvia-42-Overlay-Game.pull", pull);
    EXPECT_STREQ("/tmp/Morvia-42-Overlay-Game.push", push);
    // Cuts the five characters of ".push" to get the base name back, which fake-game has to build
    // the same way.
    EXPECT_EQ(std::string(push).substr(0, std::string(push).size() - 5), fakegame::PipeBaseName(42));
}

}  // namespace
