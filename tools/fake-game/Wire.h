// fake-game's own encoder and decoder of the game-pipe messages, written
// apart from the overlay's pipe library so a fault shared by both sides
// cannot hide. Integers are little-endian; see common/pipe/pipe_protocol.h
// for the table of types (this file repeats the figures on purpose).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakegame {

enum MsgType : uint32_t {
    kFrame = 0,
    kRenderActive = 1,
    kInputActive = 2,
    kMouse = 3,
    kKeyboard = 4,
    kResize = 5,
    kInit = 6,
    kTakeScreenshot = 7,
    kScreenshotStarted = 8,
    kScreenshotResult = 9,
    kNotificationPosition = 10,
    kKeyboardLayout = 11,
    kCursorChanged = 12,
};

constexpr uint32_t kFrameHeaderSize = 176;
constexpr uint32_t kMaxTextUnits = 65536;
constexpr uint32_t kMaxFrameSide = 16384;

// One message of any type; only the fields of its type are meaningful.
struct Message {
    uint32_t type = 0;
    // frame (pixels: width * height * 4 bytes, BGRA)
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    uint32_t dirtyCount = 0;
    std::vector<uint8_t> pixels;
    // render active, input active, notification position
    uint32_t value = 0;
    // mouse
    uint32_t mouseCode = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t wheel = 0;
    int32_t time = 0;
    // keyboard
    uint32_t virtualKey = 0;
    int32_t keyData = 0;
    std::array<uint8_t, 256> keys{};  // mouse and keyboard
    // resize
    int32_t width = 0;
    int32_t height = 0;
    // init, screenshot started, screenshot result
    std::u32string text;
    uint32_t success = 0;
    // keyboard layout (value64, then layoutByte), cursor changed (value64)
    uint64_t value64 = 0;
    uint8_t layoutByte = 0;
};

// Builders.
Message Frame(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels);
Message Flag(MsgType type, uint32_t value);  // render/input active, notification position
Message Mouse(uint32_t code, int32_t x, int32_t y, int32_t wheel, int32_t time);
Message Keyboard(uint32_t virtualKey, int32_t keyData);
Message Resize(int32_t width, int32_t height);
Message Text(MsgType type, const std::u32string& text);  // init, screenshot started
Message ScreenshotResult(bool success, const std::u32string& path);
Message KeyboardLayout(uint64_t value, uint8_t byte);
Message CursorChanged(uint64_t value);
Message TakeScreenshot();

// The message's bytes; false for an unknown type or an oversized text or frame.
bool Encode(const Message& message, std::vector<uint8_t>& out, std::string& error);

enum class Decoded { Ok, NeedMore, Bad };

// Size of the message starting at data: NeedMore while the part that fixes
// the size has not all arrived; Bad (with error) for an unknown type or a
// count or size over the limits.
Decoded MessageSize(const uint8_t* data, size_t size, size_t& total, std::string& error);
// Decodes one message from the front of data; used is its size.
Decoded Decode(const uint8_t* data, size_t size, Message& out, size_t& used, std::string& error);

// The fields of a frame header (no pixels).
Decoded DecodeFrameHeader(const uint8_t* data, size_t size, Message& out);

const char* TypeName(uint32_t type);
// A type by name ("resize") or number ("5"); false when unknown.
bool ParseTypeName(const std::string& name, uint32_t& type);
// One readable line for the message (no pixels).
std::string Describe(const Message& message);

std::u32string FromUtf8(const std::string& text);
std::string ToUtf8(const std::u32string& text);

}  // namespace fakegame
