/*
 * Turns Message values into bytes and back, and gives each type a name and a readable line. The
 * builders fill a Message; Encode checks it and lays it out with the type number first. In the
 * other direction MessageSize works out the length from the first few bytes, and Decode reads the
 * fields only once that many bytes are there. Nothing is kept between calls, so the caller holds
 * the buffer and moves on by the used count after each Ok. Each layout is spelled out in Encode,
 * MessageSize and Decode, so a change to one must be made in all three.
 */
#include "tools/fake-game/Wire.h"

#include <utf8.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fakegame {

namespace {

// Appends the lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Starts at the highest byte and shifts it up as lower ones join: 01 02 00 00 gives 0x0201, or
// 513. Reading single bytes means p needs no alignment, but four bytes must be there; callers
// check that first.
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Indexed by type number, so the order must follow MsgType exactly. Its length is also the bound
// for known types in Encode, TypeName and ParseTypeName: a new type needs its name added here at
// the same position.
const char* const kTypeNames[] = {
    "frame",
    "render-active",
    "input-active",
    "mouse",
    "keyboard",
    "resize",
    "init",
    "take-screenshot",
    "screenshot-started",
    "screenshot-result",
    "notification-position",
    "keyboard-layout",
    "cursor-changed",
};
constexpr uint32_t kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// Makes text fit on one output line: quotes and backslashes get a backslash, and control bytes
// become hex, so a newline shows as \x0a.
std::string Quote(const std::u32string& text) {
    std::string out = "\"";
    for (char c : ToUtf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
            // negative there, count as below 0x20 and be escaped instead of copied.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Codes without a name give "code"; Describe prints the number behind it, so 515 reads as
// "code(515)".
std::string MouseCodeName(uint32_t code) {
    switch (code) {
        case 512:
            return "move";
        case 513:
            return "left-down";
        case 514:
            return "left-up";
        case 516:
            return "right-down";
        case 517:
            return "right-up";
        case 519:
            return "middle-down";
        case 520:
            return "middle-up";
        case 522:
            return "wheel";
        default:
            return "code";
    }
}

// The attribute lets the compiler check arguments against the format string. Results are cut at
// 511 characters, so text of unbounded length, such as a path, is joined on by the caller and not
// passed through here.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

}  // namespace

// Copies the pixels without comparing them to the size; Encode does that. dirtyCount stays 0
// unless the caller sets it afterwards.
Message Frame(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
    Message m;
    m.type = kFrame;
    m.frameWidth = width;
    m.frameHeight = height;
    m.pixels = pixels;
    return m;
}

// Meant for the three types that carry value. Encode ignores value for the others, so a wrong type
// here loses it silently.
Message Flag(MsgType type, uint32_t value) {
    Message m;
    m.type = type;
    m.value = value;
    return m;
}

// The 256 key bytes stay zero, here and in Keyboard; a caller that wants key states fills keys
// before encoding.
Message Mouse(uint32_t code, int32_t x, int32_t y, int32_t wheel, int32_t time) {
    Message m;
    m.type = kMouse;
    m.mouseCode = code;
    m.x = x;
    m.y = y;
    m.wheel = wheel;
    m.time = time;
    return m;
}

Message Keyboard(uint32_t virtualKey, int32_t keyData) {
    Message m;
    m.type = kKeyboard;
    m.virtualKey = virtualKey;
    m.keyData = keyData;
    return m;
}

Message Resize(int32_t width, int32_t height) {
    Message m;
    m.type = kResize;
    m.width = width;
    m.height = height;
    return m;
}

Message Text(MsgType type, const std::u32string& text) {
    Message m;
    m.type = type;
    m.text = text;
    return m;
}

Message ScreenshotResult(bool success, const std::u32string& path) {
    Message m;
    m.type = kScreenshotResult;
    m.success = success ? 1 : 0;
    m.text = path;
    return m;
}

Message KeyboardLayout(uint64_t value, uint8_t byte) {
    Message m;
    m.type = kKeyboardLayout;
    m.value64 = value;
    m.layoutByte = byte;
    return m;
}

Message CursorChanged(uint64_t value) {
    Message m;
    m.type = kCursorChanged;
    m.value64 = value;
    return m;
}

Message TakeScreenshot() {
    Message m;
    m.type = kTakeScreenshot;
    return m;
}

// Use out only when this returns true. It is cleared at the start, but a rejected frame leaves the
// four type bytes in it.
bool Encode(const Message& m, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (m.type >= kTypeCount) {
        error = "unknown type " + std::to_string(m.type);
        return false;
    }
    // The same limit MessageSize applies, so text that passes here is also accepted when decoded.
    if ((m.type == kInit || m.type == kScreenshotStarted || m.type == kScreenshotResult) &&
        m.text.size() > kMaxTextUnits) {
        error = "text of " + std::to_string(m.text.size()) + " units is over the limit";
        return false;
    }
    Put32(out, m.type);
    switch (m.type) {
        case kFrame: {
            // Widened to size_t before multiplying, as the largest frame, 16384 x 16384, already
            // takes 1073741824 bytes. A size beyond the side limits is refused by the next test,
            // whatever the product came to.
            const size_t bytes = static_cast<size_t>(m.frameWidth) * m.frameHeight * 4;
            if (m.frameWidth > kMaxFrameSide || m.frameHeight > kMaxFrameSide || m.pixels.size() != bytes) {
                error = "frame pixels do not match its size";
                return false;
            }
            Put32(out, m.frameWidth);
            Put32(out, m.frameHeight);
            Put32(out, m.dirtyCount);
            // The four integers fill 16 bytes; the other 160 of the header go out as zeros so that
            // pixels start at offset 176.
            out.resize(kFrameHeaderSize, 0);
            out.insert(out.end(), m.pixels.begin(), m.pixels.end());
            break;
        }
        case kRenderActive:
        case kInputActive:
        case kNotificationPosition:
            Put32(out, m.value);
            break;
        case kMouse:
            Put32(out, m.mouseCode);
            Put32(out, static_cast<uint32_t>(m.x));
            Put32(out, static_cast<uint32_t>(m.y));
            Put32(out, static_cast<uint32_t>(m.wheel));
            Put32(out, static_cast<uint32_t>(m.time));
            out.insert(out.end(), m.keys.begin(), m.keys.end());
            break;
        case kKeyboard:
            Put32(out, m.virtualKey);
            Put32(out, static_cast<uint32_t>(m.keyData));
            out.insert(out.end(), m.keys.begin(), m.keys.end());
            break;
        case kResize:
            Put32(out, static_cast<uint32_t>(m.width));
            Put32(out, static_cast<uint32_t>(m.height));
            break;
        case kInit:
        case kScreenshotStarted:
        case kScreenshotResult:
            // The count is in units of four bytes, not in bytes, and comes straight after the type
            // even when success follows. MessageSize relies on finding it at offset 4 for all
            // three text types.
            Put32(out, static_cast<uint32_t>(m.text.size()));
            if (m.type == kScreenshotResult)
                Put32(out, m.success);
            for (char32_t unit : m.text)
                Put32(out, static_cast<uint32_t>(unit));
            break;
        case kTakeScreenshot:
            break;
        case kKeyboardLayout:
            Put64(out, m.value64);
            out.push_back(m.layoutByte);
            break;
        case kCursorChanged:
            Put64(out, m.value64);
            break;
    }
    return true;
}

// Reads no further than the fields that fix the length. Ok means the length is known, not that the
// whole message has arrived: compare total with size, as Decode does. total is 0 unless the result
// is Ok.
Decoded MessageSize(const uint8_t* data, size_t size, size_t& total, std::string& error) {
    total = 0;
    if (size < 4)
        return Decoded::NeedMore;
    const uint32_t type = Get32(data);
    switch (type) {
        case kRenderActive:
        case kInputActive:
        case kNotificationPosition:
            total = 8;
            return Decoded::Ok;
        case kMouse:
            // Type and five integers make 24 bytes, plus 256 key bytes. The keyboard message has
            // two integers after the type: 12 + 256 = 268.
            total = 280;
            return Decoded::Ok;
        case kKeyboard:
            total = 268;
            return Decoded::Ok;
        case kResize:
            total = 12;
            return Decoded::Ok;
        case kTakeScreenshot:
            total = 4;
            return Decoded::Ok;
        case kKeyboardLayout:
            // Type 4, value 8 and one single byte, with no padding, so the next message may start
            // at an odd offset.
            total = 13;
            return Decoded::Ok;
        case kCursorChanged:
            total = 12;
            return Decoded::Ok;
        case kInit:
        case kScreenshotStarted:
        case kScreenshotResult: {
            if (size < 8)
                return Decoded::NeedMore;
            const uint32_t n = Get32(data + 4);
            // Checked before total is set, which also bounds the text that Decode allocates.
            if (n > kMaxTextUnits) {
                error = std::string(TypeName(type)) + ": text count " + std::to_string(n) + " over the limit";
                return Decoded::Bad;
            }
            // A screenshot result of 3 units takes 12 + 3 * 4 = 24 bytes; the other two types take
            // 8 + 12 = 20, having no success field.
            total = (type == kScreenshotResult ? 12 : 8) + static_cast<size_t>(n) * 4;
            return Decoded::Ok;
        }
        case kFrame: {
            if (size < 12)
                return Decoded::NeedMore;
            const uint32_t width = Get32(data + 4);
            const uint32_t height = Get32(data + 8);
            if (width > kMaxFrameSide || height > kMaxFrameSide) {
                error =
                    "frame: size " + std::to_string(width) + "x" + std::to_string(height) + " over the limit";
                return Decoded::Bad;
            }
            // A 2x2 frame gives 176 + 16 = 192 bytes. With both sides within the limit the sum
            // fits in size_t.
            total = kFrameHeaderSize + static_cast<size_t>(width) * height * 4;
            return Decoded::Ok;
        }
        default:
            error = "unknown type " + std::to_string(type);
            return Decoded::Bad;
    }
}

// Lets a reader take the frame's fields before its pixels arrive. It wants all 176 header bytes
// though it reads only 16, and answers NeedMore for a short buffer before looking at the type. The
// side limits are not tested here; MessageSize does that.
Decoded DecodeFrameHeader(const uint8_t* data, size_t size, Message& m) {
    if (size < kFrameHeaderSize || Get32(data) != kFrame)
        return size < kFrameHeaderSize ? Decoded::NeedMore : Decoded::Bad;
    m = Message();
    m.type = kFrame;
    m.frameWidth = Get32(data + 4);
    m.frameHeight = Get32(data + 8);
    m.dirtyCount = Get32(data + 12);
    return Decoded::Ok;
}

// Takes one message and leaves any bytes behind it alone, so several in one buffer are read by
// advancing by used each time. On NeedMore or Bad, used is 0 and m is untouched. The fixed offsets
// below need no checks of their own because total bytes are known to be present.
Decoded Decode(const uint8_t* data, size_t size, Message& m, size_t& used, std::string& error) {
    used = 0;
    size_t total = 0;
    const Decoded sized = MessageSize(data, size, total, error);
    if (sized != Decoded::Ok)
        return sized;
    if (size < total)
        return Decoded::NeedMore;
    // Starts from defaults so that no text, pixels or keys of an earlier message remain when the
    // caller reuses m.
    m = Message();
    m.type = Get32(data);
    switch (m.type) {
        case kFrame:
            m.frameWidth = Get32(data + 4);
            m.frameHeight = Get32(data + 8);
            m.dirtyCount = Get32(data + 12);
            m.pixels.assign(data + kFrameHeaderSize, data + total);
            break;
        case kRenderActive:
        case kInputActive:
        case kNotificationPosition:
            m.value = Get32(data + 4);
            break;
        case kMouse:
            m.mouseCode = Get32(data + 4);
            m.x = static_cast<int32_t>(Get32(data + 8));
            m.y = static_cast<int32_t>(Get32(data + 12));
            m.wheel = static_cast<int32_t>(Get32(data + 16));
            m.time = static_cast<int32_t>(Get32(data + 20));
            std::memcpy(m.keys.data(), data + 24, 256);
            break;
        case kKeyboard:
            m.virtualKey = Get32(data + 4);
            m.keyData = static_cast<int32_t>(Get32(data + 8));
            std::memcpy(m.keys.data(), data + 12, 256);
            break;
        case kResize:
            m.width = static_cast<int32_t>(Get32(data + 4));
            m.height = static_cast<int32_t>(Get32(data + 8));
            break;
        case kInit:
        case kScreenshotStarted:
        case kScreenshotResult: {
            const uint32_t n = Get32(data + 4);
            // Only the screenshot result has success between count and text, which moves its text
            // from offset 8 to 12.
            const size_t start = m.type == kScreenshotResult ? 12 : 8;
            if (m.type == kScreenshotResult)
                m.success = Get32(data + 8);
            m.text.resize(n);
            for (uint32_t i = 0; i < n; ++i)
                m.text[i] = static_cast<char32_t>(Get32(data + start + 4 * i));
            break;
        }
        case kKeyboardLayout:
            m.value64 = Get64(data + 4);
            m.layoutByte = data[12];
            break;
        case kCursorChanged:
            m.value64 = Get64(data + 4);
            break;
        default:
            break;
    }
    used = total;
    return Decoded::Ok;
}

const char* TypeName(uint32_t type) {
    return type < kTypeCount ? kTypeNames[type] : "unknown";
}

// Names are tried first, then decimal numbers. A number need not be a known type: "42" gives 42
// and true, and Encode is what rejects it. type is unchanged on false.
bool ParseTypeName(const std::string& name, uint32_t& type) {
    for (uint32_t i = 0; i < kTypeCount; ++i) {
        if (name == kTypeNames[i]) {
            type = i;
            return true;
        }
    }
    // Nine digits reach at most 999999999, which fits in 32 bits, so stoul cannot throw and the
    // cast loses nothing.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return false;
    type = static_cast<uint32_t>(std::stoul(name));
    return true;
}

std::string Describe(const Message& m) {
    const std::string name = TypeName(m.type);
    switch (m.type) {
        case kFrame:
            // The byte count comes from the sides, not from pixels, so it is also right for a
            // message filled by DecodeFrameHeader.
            return Format("frame %ux%u dirty=%u bytes=%zu", m.frameWidth, m.frameHeight, m.dirtyCount,
                          kFrameHeaderSize + static_cast<size_t>(m.frameWidth) * m.frameHeight * 4);
        case kRenderActive:
        case kInputActive:
            return name + Format(" %s (%u)", m.value ? "on" : "off", m.value);
        case kNotificationPosition: {
            static const char* const corners[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
            return name + Format(" %u (%s)", m.value, m.value < 4 ? corners[m.value] : "unknown");
        }
        case kMouse:
            return Format("mouse %s(%u) x=%d y=%d wheel=%d time=%d", MouseCodeName(m.mouseCode).c_str(),
                          m.mouseCode, m.x, m.y, m.wheel, m.time);
        case kKeyboard:
            // Up or down is the top bit of keyData, read as its sign: 0xC0000001 is negative, so
            // "up". native shows the first four key bytes as one integer.
            return Format("keyboard %s vk=%u data=0x%08x native=%u", m.keyData < 0 ? "up" : "down",
                          m.virtualKey, static_cast<uint32_t>(m.keyData), Get32(m.keys.data()));
        case kResize:
            return Format("resize %dx%d", m.width, m.height);
        case kInit:
            return "init screenshot-path=" + Quote(m.text);
        case kTakeScreenshot:
            return name;
        case kScreenshotStarted:
            return "screenshot-started path=" + Quote(m.text);
        case kScreenshotResult:
            return std::string("screenshot-result ") + (m.success ? "ok" : "failed") +
                   " path=" + Quote(m.text);
        case kKeyboardLayout:
            return Format("keyboard-layout value=0x%016llx byte=%u",
                          static_cast<unsigned long long>(m.value64), m.layoutByte);
        case kCursorChanged:
            return Format("cursor-changed value=0x%016llx", static_cast<unsigned long long>(m.value64));
        default:
            return Format("unknown type %u", m.type);
    }
}

// Broken sequences are replaced first because utf8to32 throws on invalid input.
std::u32string FromUtf8(const std::string& text) {
    const std::string valid = utf8::replace_invalid(text);
    std::u32string out;
    utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

// Units decoded from the pipe can hold any 32-bit value, and utf8::append throws on surrogates and
// values above 0x10FFFF. Those become U+FFFD, so 0xD800 comes out as EF BF BD and cannot be turned
// back.
std::string ToUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t unit : text) {
        const uint32_t cp = static_cast<uint32_t>(unit);
        utf8::append(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFDu : cp, std::back_inserter(out));
    }
    return out;
}

}  // namespace fakegame
