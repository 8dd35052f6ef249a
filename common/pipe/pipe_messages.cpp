// Message-level functions of the game pipe, over the byte level of pipe.cpp.
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/log/dlog.h"
#include "common/pipe/pipe.h"
#include "common/pipe/pipe_io.h"
#include "common/platform/platform_osx.h"

// Each text unit is sent as four bytes and cast straight to and from wchar_t. With a two-byte
// wchar_t the cast in ReadText would drop the upper half of a unit, so such a build is stopped
// here.
static_assert(sizeof(wchar_t) == 4, "texts travel as UTF-32 code units");

using pipe_io::GetU32;
using pipe_io::GetU64;
using pipe_io::PutU32;
using pipe_io::PutU64;

namespace {

// The result is false in every case, so a caller can log and fail in one return statement. The
// line is passed as an argument to "%s", so a percent sign in it is not taken as a format.
bool Fail(const char* line) {
    Log::Error("%s", line);
    return false;
}

// A write end that is closed (a broken link) fails without a line.
bool FailWrite(const OverlayPipeHandle& handle, const char* line) {
    // The descriptor is looked at after the write was tried. A write that found the game's end
    // closed has already closed ours and logged its one line, so it ends quietly here too.
    if (handle.writeFd < 0)
        return false;
    return Fail(line);
}

// Succeeds only when all n bytes are there. A peek waits at most 10 ms, so a message whose tail is
// still on its way fails, but its bytes stay buffered and a later peek can succeed.
bool PeekExact(OverlayPipeHandle& handle, u8* out, u32 n) {
    u32 got = 0;
    return OverlayPipePeekBytes(handle, out, n, got) && got == n;
}

// Unlike PeekExact this takes the bytes out and waits for the whole count, so call it only when a
// message of that size is known to be coming.
bool ReadExact(OverlayPipeHandle& handle, u8* out, u32 n) {
    u32 got = 0;
    return OverlayPipeReadBytes(handle, out, n, got) && got == n;
}

bool WriteExact(OverlayPipeHandle& handle, const u8* data, u32 n) {
    u32 written = 0;
    return OverlayPipeWriteBytes(handle, data, n, written) && written == n;
}

// Reads a fixed-size message of the given type into bytes.
bool ReadFixed(OverlayPipeHandle& handle, overlayMsgType type, u8* bytes, u32 size) {
    // The type is compared after the bytes have been taken, so a mismatch has already consumed
    // size bytes. Callers therefore find out the type with a peek first and then choose the
    // matching read.
    return ReadExact(handle, bytes, size) && GetU32(bytes) == type;
}

// The limit itself is still allowed. Both the peeked count and the count a caller hands to
// ReadText pass through here before memory is sized from them; one above the limit closes the
// link, because the length of the message can no longer be relied on.
bool CountAllowed(OverlayPipeHandle& handle, u32 n) {
    if (n <= OVERLAY_PIPE_MAX_TEXT_UNITS)
        return true;
    Log::Error("Named pipe text too long: count=%u, limit=%u", n, OVERLAY_PIPE_MAX_TEXT_UNITS);
    pipe_io::BreakLink(handle, "text count above the limit");
    return false;
}

// Peeks the head of a text message of the given type and gives its count.
bool PeekTextCount(OverlayPipeHandle& handle, overlayMsgType type, u32& n) {
    u8 head[OVERLAY_PIPE_TEXT_HEADER_SIZE];
    // Only the type and the count are needed, so this works before the units have arrived. For a
    // screenshot result it stops short of the success word, which comes with the read.
    if (!PeekExact(handle, head, sizeof(head)) || GetU32(head) != type)
        return false;
    const u32 count = GetU32(head + OVERLAY_PIPE_TEXT_COUNT_OFFSET);
    if (!CountAllowed(handle, count))
        return false;
    // n is written only on success; after a failure the caller's variable keeps its old value.
    n = count;
    return true;
}

// Reads headerBytes + 4n bytes of a text message (count at its usual offset);
// a type of OVERLAY_MSG_INVALID accepts any type.
bool ReadText(OverlayPipeHandle& handle, overlayMsgType type, u32 headerBytes, u32 n, std::wstring& text,
              std::vector<u8>& bytes) {
    // A header shorter than the usual text header would not cover the count that is decoded below,
    // so it is refused before anything is read.
    if (headerBytes < OVERLAY_PIPE_TEXT_HEADER_SIZE || !CountAllowed(handle, n))
        return false;
    // With headerBytes 12 and n 3 this is 12 + 3 * 4 = 24 bytes. n has passed the limit check by
    // now, which bounds the allocation.
    bytes.resize(headerBytes + static_cast<size_t>(n) * 4);
    if (!ReadExact(handle, bytes.data(), static_cast<u32>(bytes.size())))
        return false;
    // The checks on type and count come before text is touched, so a failed read leaves the
    // caller's string as it was.
    if (type != OVERLAY_MSG_INVALID && GetU32(bytes.data()) != type)
        return false;
    if (GetU32(bytes.data() + OVERLAY_PIPE_TEXT_COUNT_OFFSET) != n) {
        // The bytes of another length are gone: the stream cannot be followed.
        pipe_io::BreakLink(handle, "text count differs from the one peeked");
        return false;
    }
    // Unit i starts at headerBytes + 4 * i, so a longer header only shifts the units. With n = 0
    // the text becomes empty and the read still succeeds.
    text.resize(n);
    for (u32 i = 0; i < n; ++i)
        text[i] = static_cast<wchar_t>(GetU32(bytes.data() + headerBytes + 4 * i));
    // bytes keeps the raw message, from which a caller can decode header words this function does
    // not know about.
    return true;
}

// Builds and writes a text message: type, count, the extra word when
// withExtra (the screenshot result's success), then the units.
bool SendText(OverlayPipeHandle& handle, overlayMsgType type, const std::wstring& text, bool withExtra,
              u32 extra) {
    // The sender keeps the same limit as the reader, where a larger count would break the link.
    // Refusing here happens before any byte is written, so the link stays usable.
    if (text.size() > OVERLAY_PIPE_MAX_TEXT_UNITS) {
        Log::Error("Named pipe text too long: count=%zu, limit=%u", text.size(), OVERLAY_PIPE_MAX_TEXT_UNITS);
        return false;
    }
    const u32 n = static_cast<u32>(text.size());
    const u32 header = withExtra ? OVERLAY_PIPE_SCREENSHOT_RESULT_HEADER_SIZE : OVERLAY_PIPE_TEXT_HEADER_SIZE;
    // The message is built in one buffer so that it goes out with a single write call and its
    // count always matches the units behind it.
    std::vector<u8> bytes(header + static_cast<size_t>(n) * 4);
    PutU32(bytes.data(), type);
    PutU32(bytes.data() + OVERLAY_PIPE_TEXT_COUNT_OFFSET, n);
    // The extra word belongs to the header, ahead of the units, and is not included in the count.
    // The reader must pass the same larger header size to ReadText.
    if (withExtra)
        PutU32(bytes.data() + OVERLAY_PIPE_SCREENSHOT_RESULT_SUCCESS_OFFSET, extra);
    for (u32 i = 0; i < n; ++i)
        PutU32(bytes.data() + header + 4 * i, static_cast<u32>(text[i]));
    return WriteExact(handle, bytes.data(), static_cast<u32>(bytes.size()));
}

// Sends a type followed by one 32-bit value. The two active flags and the notification position
// share this form; ReadWord is the counterpart, so a change of layout has to be made in both.
bool SendWord(OverlayPipeHandle& handle, overlayMsgType type, u32 value) {
    u8 bytes[OVERLAY_PIPE_FLAG_MSG_SIZE];
    PutU32(bytes, type);
    PutU32(bytes + OVERLAY_PIPE_VALUE_OFFSET, value);
    return WriteExact(handle, bytes, sizeof(bytes));
}

bool ReadWord(OverlayPipeHandle& handle, overlayMsgType type, u32& value) {
    u8 bytes[OVERLAY_PIPE_FLAG_MSG_SIZE];
    if (!ReadFixed(handle, type, bytes, sizeof(bytes)))
        return false;
    // value is assigned only after the size and type were right, which lets callers pass their own
    // output straight in.
    value = GetU32(bytes + OVERLAY_PIPE_VALUE_OFFSET);
    return true;
}

// Signed values travel as their 32-bit pattern: x = -5 is sent as FB FF FF FF and the cast turns
// it back into -5. The peek and the read share this decoding, so both give the same values for one
// message. bytes must hold a whole mouse message; nothing is checked here.
void DecodeMouse(const u8* bytes, u32& code, int& x, int& y, int& wheel, int& time) {
    code = GetU32(bytes + OVERLAY_PIPE_MOUSE_CODE_OFFSET);
    x = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_MOUSE_X_OFFSET));
    y = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_MOUSE_Y_OFFSET));
    wheel = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_MOUSE_WHEEL_OFFSET));
    time = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_MOUSE_TIME_OFFSET));
}

// The target is part of an uninitialized stack array in both callers, so the null case has to
// write zeros; otherwise leftover stack bytes would be sent as key states.
void CopyKeys(u8* to, const u8* keys) {
    if (keys)
        std::memcpy(to, keys, OVERLAY_PIPE_KEY_STATES_SIZE);
    else
        std::memset(to, 0, OVERLAY_PIPE_KEY_STATES_SIZE);
}

}  // namespace

// ---- overlay side: reading ----

bool OverlayPipePeekHeader(OverlayPipeHandle& handle, overlayMsgType& type) {
    // The message stays in the buffer, so the matching read still finds its header. Failure is not
    // logged here, since finding nothing within the peek's wait is normal for a polling caller.
    u8 bytes[OVERLAY_PIPE_HEADER_SIZE];
    if (!PeekExact(handle, bytes, sizeof(bytes))) {
        type = OVERLAY_MSG_INVALID;
        return false;
    }
    // The number is cast without comparing it to the known types, so callers need a branch for
    // values they do not handle.
    type = static_cast<overlayMsgType>(GetU32(bytes));
    return true;
}

bool OverlayPipePeekMouseMsg(OverlayPipeHandle& handle, u32& code, int& x, int& y, int& wheel, int& time) {
    u8 bytes[OVERLAY_PIPE_MOUSE_MSG_SIZE];
    // The peek covers the whole message including the key states, although these are not returned.
    // Success thus means that a following OverlayPipeReadMouseMsg finds everything already
    // buffered.
    if (!PeekExact(handle, bytes, sizeof(bytes)) || GetU32(bytes) != OVERLAY_MSG_MOUSE)
        return Fail("PIPE MESSAGE MOUSE PEEK FAILED");
    DecodeMouse(bytes, code, x, y, wheel, time);
    return true;
}

bool OverlayPipeReadMouseMsg(OverlayPipeHandle& handle, u32& code, int& x, int& y, int& wheel, int& time,
                             u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]) {
    u8 bytes[OVERLAY_PIPE_MOUSE_MSG_SIZE];
    if (!ReadFixed(handle, OVERLAY_MSG_MOUSE, bytes, sizeof(bytes)))
        return Fail("CLIENT: PIPE MESSAGE MOUSE READ FAILED");
    // The outputs, keys included, are written only once the message is complete and of the right
    // type.
    DecodeMouse(bytes, code, x, y, wheel, time);
    std::memcpy(keys, bytes + OVERLAY_PIPE_MOUSE_KEYS_OFFSET, OVERLAY_PIPE_KEY_STATES_SIZE);
    return true;
}

bool OverlayPipeReadKeybMsg(OverlayPipeHandle& handle, u32& virtualKey, int& keyData,
                            u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]) {
    u8 bytes[OVERLAY_PIPE_KEYB_MSG_SIZE];
    if (!ReadFixed(handle, OVERLAY_MSG_KEYB, bytes, sizeof(bytes)))
        return Fail("LIB: PIPE MESSAGE KEYB READ FAILED");
    // The key states are copied as raw bytes, so keys must have room for
    // OVERLAY_PIPE_KEY_STATES_SIZE of them.
    virtualKey = GetU32(bytes + OVERLAY_PIPE_KEYB_VIRTUAL_KEY_OFFSET);
    keyData = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_KEYB_KEY_DATA_OFFSET));
    std::memcpy(keys, bytes + OVERLAY_PIPE_KEYB_KEYS_OFFSET, OVERLAY_PIPE_KEY_STATES_SIZE);
    return true;
}

bool OverlayPipeReadResizeMsg(OverlayPipeHandle& handle, int& width, int& height) {
    u8 bytes[OVERLAY_PIPE_RESIZE_MSG_SIZE];
    if (!ReadFixed(handle, OVERLAY_MSG_RESIZE, bytes, sizeof(bytes)))
        return Fail("LIB: PIPE MESSAGE RESIZE READ FAILED");
    // Width and height are handed over as received, without a range check.
    width = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_RESIZE_WIDTH_OFFSET));
    height = static_cast<int>(GetU32(bytes + OVERLAY_PIPE_RESIZE_HEIGHT_OFFSET));
    return true;
}

bool OverlayPipePeekTakeScreenshotStartMsg(OverlayPipeHandle& handle, u32& n) {
    // When the count is above the limit, the link is already closed on return, so a later retry
    // cannot succeed.
    if (!PeekTextCount(handle, OVERLAY_MSG_TAKE_SCREENSHOT_START, n))
        return Fail("PIPE MESSAGE TAKE SCREENSHOT START PEEK FAILED");
    return true;
}

bool OverlayPipePeekTakeScreenshotResultMsg(OverlayPipeHandle& handle, u32& n) {
    if (!PeekTextCount(handle, OVERLAY_MSG_TAKE_SCREENSHOT_RESULT, n))
        return Fail("PIPE MESSAGE TAKE SCREENSHOT RESULT PEEK FAILED");
    return true;
}

bool OverlayPipeReadTakeScreenshotStartMsg(OverlayPipeHandle& handle, u32 n, std::wstring& path) {
    std::vector<u8> bytes;
    // n must be the count from the matching peek: it decides how many bytes are taken, and
    // ReadText breaks the link when the message itself says otherwise.
    if (!ReadText(handle, OVERLAY_MSG_TAKE_SCREENSHOT_START, OVERLAY_PIPE_TEXT_HEADER_SIZE, n, path, bytes))
        return Fail("LIB: PIPE MESSAGE TAKE SCREENSHOT START READ FAILED");
    return true;
}

bool OverlayPipeReadTakeScreenshotResultMsg(OverlayPipeHandle& handle, u32 n, std::wstring& path,
                                            bool& success) {
    std::vector<u8> bytes;
    if (!ReadText(handle, OVERLAY_MSG_TAKE_SCREENSHOT_RESULT, OVERLAY_PIPE_SCREENSHOT_RESULT_HEADER_SIZE, n,
                  path, bytes))
        return Fail("LIB: PIPE MESSAGE TAKE SCREENSHOT RESULT READ FAILED");
    // ReadText decodes only the count and the units, so the success word is taken from the raw
    // bytes afterwards. Any non-zero value counts as success.
    success = GetU32(bytes.data() + OVERLAY_PIPE_SCREENSHOT_RESULT_SUCCESS_OFFSET) != 0;
    return true;
}

bool OverlayPipeReadKeyboardLayoutMsg(OverlayPipeHandle& handle,
                                      u8 record[OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE]) {
    u8 bytes[OVERLAY_PIPE_KEYBOARD_LAYOUT_MSG_SIZE];
    if (!ReadFixed(handle, OVERLAY_MSG_KEYBOARD_LAYOUT, bytes, sizeof(bytes)))
        return Fail("LIB: PIPE MESSAGE KEYBOARD LAYOUT READ FAILED");
    // The record is copied undecoded, so the caller gets it in wire order whatever the byte order
    // of the machine.
    std::memcpy(record, bytes + OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_OFFSET,
                OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE);
    return true;
}

// ---- overlay side: writing ----

bool OverlayPipeSendOverlayMsg(OverlayPipeHandle& handle, const u8* message, u32 length) {
    // The bytes go out as they are: the caller must have written the header at the front, and
    // length has to cover header and pixels together.
    if (!WriteExact(handle, message, length))
        return FailWrite(handle, "PIPE OVERLAY WRITE FAILED");
    return true;
}

bool OverlayPipeSendOverlayMsgParts(OverlayPipeHandle& handle,
                                    const u8 header[OVERLAY_PIPE_FRAME_DATA_OFFSET], const void* pixels,
                                    u32 pixelBytes) {
    // The largest accepted size is 4294967295 - 176 = 4294967119 pixel bytes. The test subtracts
    // from the maximum because adding 176 to pixelBytes could wrap around, and it runs before any
    // part of the frame is sent.
    if (pixelBytes > UINT32_MAX - OVERLAY_PIPE_FRAME_DATA_OFFSET) {
        Log::Error("Named pipe frame too large: %u pixel bytes", pixelBytes);
        return Fail("PIPE OVERLAY WRITE FAILED");
    }
    // iovec has no const pointers, hence the casts; the data is only read. WriteAll moves the
    // entries forward in place after a partial write, which is why they are a local array.
    iovec parts[2] = {{const_cast<u8*>(header), OVERLAY_PIPE_FRAME_DATA_OFFSET},
                      {const_cast<void*>(pixels), pixelBytes}};
    // Without pixel bytes only the header part is passed on, so pixels is not used at all.
    if (!pipe_io::WriteAll(handle, parts, pixelBytes > 0 ? 2 : 1))
        return FailWrite(handle, "PIPE OVERLAY WRITE FAILED");
    return true;
}

bool OverlayPipeSendInitMsg(OverlayPipeHandle& handle, const std::wstring& screenshotPath) {
    Log::Info("Send InitMsg proxy");
    Log::Debug("InitMsg data: %s", fromWString(screenshotPath).c_str());
    // No extra word is sent, so the path follows the count directly. An empty path still goes out
    // as a message with count 0.
    if (!SendText(handle, OVERLAY_MSG_INIT, screenshotPath, false, 0))
        return FailWrite(handle, "PIPE MESSAGE INIT ALL THREADS ALL HOOKS WRITE FAILED");
    return true;
}

bool OverlayPipeSendRenderActiveMsg(OverlayPipeHandle& handle, bool active) {
    // Logged before the write, so this line shows the attempt and not the delivery.
    Log::Info("Send RenderActive msg to the proxy: active = %u", active ? 1u : 0u);
    if (!SendWord(handle, OVERLAY_MSG_RENDER_ACTIVE, active ? 1 : 0))
        return FailWrite(handle, "PIPE MESSAGE RENDER ACTIVE WRITE FAILED");
    return true;
}

bool OverlayPipeSendInputActiveMsg(OverlayPipeHandle& handle, bool active) {
    Log::Info("Send InputActive msg to the proxy: active = %u", active ? 1u : 0u);
    if (!SendWord(handle, OVERLAY_MSG_INPUT_ACTIVE, active ? 1 : 0))
        return FailWrite(handle, "PIPE MESSAGE INPUT ACTIVE WRITE FAILED");
    return true;
}

bool OverlayPipeSendTakeScreenshotMsg(OverlayPipeHandle& handle) {
    Log::Info("Send TakeScreenshot msg to proxy");
    u8 bytes[OVERLAY_PIPE_TAKE_SCREENSHOT_MSG_SIZE];
    // The type is all this message has to say; there is no value to fill in.
    PutU32(bytes, OVERLAY_MSG_TAKE_SCREENSHOT);
    if (!WriteExact(handle, bytes, sizeof(bytes)))
        return FailWrite(handle, "PIPE MESSAGE TAKE SCREENSHOT WRITE FAILED");
    return true;
}

bool OverlayPipeSendNotificationPositionMsg(OverlayPipeHandle& handle, u32 position) {
    // The position is sent as given, without a range check.
    if (!SendWord(handle, OVERLAY_MSG_NOTIFICATION_POSITION, position))
        return FailWrite(handle, "PIPE MESSAGE NOTIFICATION POSITION WRITE FAILED");
    return true;
}

// ---- frame layout ----

u32 OverlayPipeGetOverlayMsgDirtyRectOffset() {
    // The rectangle slots fill the bytes from 16 up to the pixel data at 176: 160 bytes for 10
    // slots, 16 bytes each.
    return OVERLAY_PIPE_FRAME_DIRTY_RECT_OFFSET;
}

u32 OverlayPipeGetOverlayMsgMaxDirtyRects() {
    return OVERLAY_PIPE_FRAME_MAX_DIRTY_RECTS;
}

u32 OverlayPipeGetOverlayMsgDataOffset() {
    return OVERLAY_PIPE_FRAME_DATA_OFFSET;
}

u32 OverlayPipeGetOverlayBufferDefaultSize() {
    // The 3145904 bytes include the header, which leaves 3145728 for pixels.
    return OVERLAY_PIPE_FRAME_DEFAULT_SIZE;
}

// Touches only the header bytes, so pixels already placed behind them stay intact. message must
// have room for all 176.
void OverlayPipeWriteOverlayMsgHeader(u8* message, u32 width, u32 height) {
    PutU32(message, OVERLAY_MSG_FRAME);
    PutU32(message + OVERLAY_PIPE_FRAME_WIDTH_OFFSET, width);
    PutU32(message + OVERLAY_PIPE_FRAME_HEIGHT_OFFSET, height);
    PutU32(message + OVERLAY_PIPE_FRAME_DIRTY_COUNT_OFFSET, 0);
    // Clears 176 - 16 = 160 bytes. In a reused buffer the slots could otherwise still hold the
    // rectangles of an earlier frame and be sent along.
    std::memset(message + OVERLAY_PIPE_FRAME_DIRTY_RECT_OFFSET, 0,
                OVERLAY_PIPE_FRAME_DATA_OFFSET - OVERLAY_PIPE_FRAME_DIRTY_RECT_OFFSET);
}

// ---- game side ----

bool OverlayPipePeekInitMsg(OverlayPipeHandle& handle, u32& n) {
    // The first half of receiving the init message: the count given here is passed to
    // OverlayPipeReadInitMsg, which then takes the message out.
    if (!PeekTextCount(handle, OVERLAY_MSG_INIT, n))
        return Fail("PIPE MESSAGE INIT ALL THREADS ALL HOOKS WITH STRING PEEK FAILED");
    return true;
}

bool OverlayPipeReadInitMsg(OverlayPipeHandle& handle, u32 n, std::wstring& path) {
    std::vector<u8> bytes;
    if (!ReadText(handle, OVERLAY_MSG_INIT, OVERLAY_PIPE_TEXT_HEADER_SIZE, n, path, bytes))
        return Fail("LIB: PIPE MESSAGE INIT ALL THREADS ALL HOOKS READ FAILED");
    return true;
}

bool OverlayPipeReadString(OverlayPipeHandle& handle, u32 headerBytes, u32 n, std::wstring& text) {
    std::vector<u8> bytes;
    // OVERLAY_MSG_INVALID switches the type check off, so the caller should already know which
    // message is next. No line is added for a failure at this level, unlike in the typed reads.
    return ReadText(handle, OVERLAY_MSG_INVALID, headerBytes, n, text, bytes);
}

bool OverlayPipePeekOverlayMsg(OverlayPipeHandle& handle, u32& width, u32& height, u32& dirtyCount) {
    u8 bytes[OVERLAY_PIPE_FRAME_DATA_OFFSET];
    // Nothing is consumed, because the caller needs the size first to provide a buffer; the later
    // OverlayPipeReadOverlayMsg then takes the same header again together with the pixels.
    if (!PeekExact(handle, bytes, sizeof(bytes)) || GetU32(bytes) != OVERLAY_MSG_FRAME)
        return Fail("PIPE MESSAGE OVERLAY HEADER PEEK FAILED");
    width = GetU32(bytes + OVERLAY_PIPE_FRAME_WIDTH_OFFSET);
    height = GetU32(bytes + OVERLAY_PIPE_FRAME_HEIGHT_OFFSET);
    // The count is given as received. Compare it with OverlayPipeGetOverlayMsgMaxDirtyRects before
    // using it to walk the slots.
    dirtyCount = GetU32(bytes + OVERLAY_PIPE_FRAME_DIRTY_COUNT_OFFSET);
    return true;
}

bool OverlayPipeReadOverlayMsg(OverlayPipeHandle& handle, u8* buffer, u32 length) {
    // The length test comes first so that the type word is really inside buffer when it is
    // decoded. buffer must have room for length bytes, and a length that differs from the
    // message's own size would leave the next read starting in the wrong place.
    if (length < OVERLAY_PIPE_HEADER_SIZE || !ReadExact(handle, buffer, length) ||
        GetU32(buffer) != OVERLAY_MSG_FRAME)
        return Fail("PIPE MESSAGE OVERLAY READ FAILED");
    return true;
}

bool OverlayPipeReadRenderActiveMsg(OverlayPipeHandle& handle, bool& active) {
    // A local word is read first, so active keeps its value on failure.
    u32 flag = 0;
    if (!ReadWord(handle, OVERLAY_MSG_RENDER_ACTIVE, flag))
        return Fail("LIB: PIPE MESSAGE RENDER ACTIVE READ FAILED");
    active = flag != 0;
    return true;
}

bool OverlayPipeReadInputActiveMsg(OverlayPipeHandle& handle, bool& active) {
    u32 flag = 0;
    if (!ReadWord(handle, OVERLAY_MSG_INPUT_ACTIVE, flag))
        return Fail("LIB: PIPE MESSAGE INPUT ACTIVE READ FAILED");
    active = flag != 0;
    return true;
}

bool OverlayPipeReadTakeScreenshotMsg(OverlayPipeHandle& handle) {
    u8 bytes[OVERLAY_PIPE_TAKE_SCREENSHOT_MSG_SIZE];
    if (!ReadFixed(handle, OVERLAY_MSG_TAKE_SCREENSHOT, bytes, sizeof(bytes)))
        return Fail("LIB: PIPE MESSAGE TAKE SCREENSHOT READ FAILED");
    return true;
}

bool OverlayPipeReadNotificationPositionMsg(OverlayPipeHandle& handle, u32& position) {
    // ReadWord leaves position alone unless it succeeds, so no local copy is needed.
    if (!ReadWord(handle, OVERLAY_MSG_NOTIFICATION_POSITION, position))
        return Fail("LIB: PIPE MESSAGE NOTIFICATION POSITION READ FAILED");
    return true;
}

bool OverlayPipeReadCursorChangedMsg(OverlayPipeHandle& handle, uint64_t& value) {
    u8 bytes[OVERLAY_PIPE_CURSOR_CHANGED_MSG_SIZE];
    if (!ReadFixed(handle, OVERLAY_MSG_CURSOR_CHANGED, bytes, sizeof(bytes)))
        return Fail("LIB: PIPE MESSAGE CURSOR CHANGED READ FAILED");
    // The low word comes first: 0x0000000100000002 arrives as 02 00 00 00 01 00 00 00.
    value = GetU64(bytes + OVERLAY_PIPE_VALUE_OFFSET);
    return true;
}

bool OverlayPipeSendMouseMsg(OverlayPipeHandle& handle, u32 code, int x, int y, int wheel, int time,
                             const u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]) {
    u8 bytes[OVERLAY_PIPE_MOUSE_MSG_SIZE];
    // The fields set here are the ones DecodeMouse and OverlayPipeReadMouseMsg take apart again,
    // so an added field has to be handled in all three places.
    PutU32(bytes, OVERLAY_MSG_MOUSE);
    PutU32(bytes + OVERLAY_PIPE_MOUSE_CODE_OFFSET, code);
    PutU32(bytes + OVERLAY_PIPE_MOUSE_X_OFFSET, static_cast<u32>(x));
    PutU32(bytes + OVERLAY_PIPE_MOUSE_Y_OFFSET, static_cast<u32>(y));
    PutU32(bytes + OVERLAY_PIPE_MOUSE_WHEEL_OFFSET, static_cast<u32>(wheel));
    PutU32(bytes + OVERLAY_PIPE_MOUSE_TIME_OFFSET, static_cast<u32>(time));
    CopyKeys(bytes + OVERLAY_PIPE_MOUSE_KEYS_OFFSET, keys);
    if (!WriteExact(handle, bytes, sizeof(bytes)))
        return FailWrite(handle, "PIPE MESSAGE MOUSE WRITE FAILED");
    return true;
}

bool OverlayPipeSendKeybMsg(OverlayPipeHandle& handle, u32 virtualKey, int keyData,
                            const u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]) {
    u8 bytes[OVERLAY_PIPE_KEYB_MSG_SIZE];
    PutU32(bytes, OVERLAY_MSG_KEYB);
    PutU32(bytes + OVERLAY_PIPE_KEYB_VIRTUAL_KEY_OFFSET, virtualKey);
    PutU32(bytes + OVERLAY_PIPE_KEYB_KEY_DATA_OFFSET, static_cast<u32>(keyData));
    // A null keys is allowed and is sent as all keys up, as for the mouse message.
    CopyKeys(bytes + OVERLAY_PIPE_KEYB_KEYS_OFFSET, keys);
    if (!WriteExact(handle, bytes, sizeof(bytes)))
        return FailWrite(handle, "PIPE MESSAGE KEYB WRITE FAILED");
    return true;
}

bool OverlayPipeSendResizeMsg(OverlayPipeHandle& handle, int width, int height) {
    u8 bytes[OVERLAY_PIPE_RESIZE_MSG_SIZE];
    PutU32(bytes, OVERLAY_MSG_RESIZE);
    // A negative size would keep its bit pattern and come out negative again in
    // OverlayPipeReadResizeMsg.
    PutU32(bytes + OVERLAY_PIPE_RESIZE_WIDTH_OFFSET, static_cast<u32>(width));
    PutU32(bytes + OVERLAY_PIPE_RESIZE_HEIGHT_OFFSET, static_cast<u32>(height));
    if (!WriteExact(handle, bytes, sizeof(bytes)))
        return FailWrite(handle, "PIPE MESSAGE RESIZE WRITE FAILED");
    return true;
}

bool OverlayPipeSendTakeScreenshotStartMsg(OverlayPipeHandle& handle, const std::wstring& path) {
    Log::Info("Send TakeScreenshotStart msg");
    // A path above the text limit also ends up here: the write end is still open then, so this
    // line follows the one SendText logged.
    if (!SendText(handle, OVERLAY_MSG_TAKE_SCREENSHOT_START, path, false, 0))
        return FailWrite(handle, "PIPE MESSAGE TAKE SCREENSHOT START WRITE FAILED");
    return true;
}

bool OverlayPipeSendTakeScreenshotResultMsg(OverlayPipeHandle& handle, bool success,
                                            const std::wstring& path) {
    Log::Info("Send TakeScreenshotResult msg");
    // The flag is sent as exactly 1 or 0 and sits ahead of the path units.
    if (!SendText(handle, OVERLAY_MSG_TAKE_SCREENSHOT_RESULT, path, true, success ? 1 : 0))
        return FailWrite(handle, "PIPE MESSAGE TAKE SCREENSHOT RESULT WRITE FAILED");
    return true;
}

bool OverlayPipeSendKeyboardLayoutMsg(OverlayPipeHandle& handle,
                                      const u8 record[OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE]) {
    u8 bytes[OVERLAY_PIPE_KEYBOARD_LAYOUT_MSG_SIZE];
    PutU32(bytes, OVERLAY_MSG_KEYBOARD_LAYOUT);
    // The record must already be in wire order, since it is copied as it is and the reading side
    // does not convert it either.
    std::memcpy(bytes + OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_OFFSET, record,
                OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE);
    if (!WriteExact(handle, bytes, sizeof(bytes)))
        return FailWrite(handle, "PIPE MESSAGE KEYBOARD LAYOUT WRITE FAILED");
    return true;
}

bool OverlayPipeSendCursorChangedMsg(OverlayPipeHandle& handle, uint64_t value) {
    u8 bytes[OVERLAY_PIPE_CURSOR_CHANGED_MSG_SIZE];
    PutU32(bytes, OVERLAY_MSG_CURSOR_CHANGED);
    // Uses the same offset as the 32-bit values of SendWord but takes eight bytes, so this message
    // needs its own size and cannot be read with ReadWord.
    PutU64(bytes + OVERLAY_PIPE_VALUE_OFFSET, value);
    if (!WriteExact(handle, bytes, sizeof(bytes)))
        return FailWrite(handle, "PIPE MESSAGE CURSOR CHANGED WRITE FAILED");
    return true;
}
