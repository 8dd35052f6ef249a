// The game pipe: the FIFO pair between the overlay (server side) and the
// component inside the game (client side). Layout and sizes: pipe_protocol.h.
//
// A handle is used from one thread. Every function logs its failures through
// the plain-text log and returns false; none of them throws. The
// availability check never waits; peeks wait at most 10 ms and keep what
// arrived in the handle's buffer; reads, once called, wait until the whole
// message has arrived or the other side has closed its end. A write puts a whole message into the FIFO with one call. Connecting
// ignores SIGPIPE for the process, so a closed peer only makes writes fail.
#pragma once

#include <poll.h>

#include <string>

#include "common/pipe/pipe_buffer.h"
#include "common/pipe/pipe_protocol.h"

struct OverlayPipeHandle {
    OverlayPipeHandle() = default;
    ~OverlayPipeHandle();  // closes the open descriptors; the FIFOs stay
    OverlayPipeHandle(const OverlayPipeHandle&) = delete;
    OverlayPipeHandle& operator=(const OverlayPipeHandle&) = delete;

    u32 pid = 0xFFFFFFFFu;  // the game's id on the overlay side; all bits set on the game side
    int readFd = -1;        // -1 while not open
    int writeFd = -1;
    PipeBuffer buffer;  // read ahead of the consumer
    // Overlay side: the game process ran when the link was made, so waits
    // within a message or a frame end once it no longer does.
    bool watchGame = false;
};

bool OverlayPipeIsHandleValid(const OverlayPipeHandle& handle);

// ---- names ----

// "/tmp/Morvia-<pid>-Overlay-Game" into a buffer of OVERLAY_PIPE_NAME_SIZE bytes.
void OverlayPipePrepareName(char* name, u32 pid);
// The ".pull" (game to overlay) and ".push" (overlay to game) names.
void OverlayPipePrepareNames(char* pullName, size_t pullSize, char* pushName, size_t pushSize, u32 pid);

// ---- connection ----

// Overlay side: replaces any file at both names by a FIFO (mode 0600), then
// waits without a time limit until the game has opened ".push" for reading.
// Requires: the handle is not open.
bool OverlayPipeCreateServerAndWaitForConnection(OverlayPipeHandle& handle, u32 gamePid);
// Closes both descriptors and removes both FIFOs.
void OverlayPipeDisconnectServer(OverlayPipeHandle& handle);
// Game side: opens the FIFOs the overlay created; blocks until the overlay
// has opened ".pull" for reading. On failure both descriptors stay -1.
void OverlayPipeConnectClient(OverlayPipeHandle& handle, u32 pid);
void OverlayPipeDisconnectClient(OverlayPipeHandle& handle);

// ---- availability ----

// True when bytes are buffered or the read descriptor is readable now; it
// never waits (a peer that has closed its end gives false at once).
bool OverlayPipeIsDataAvailable(OverlayPipeHandle& handle, u32 pid);
// poll(2) as the pipe's own waits make it, for a caller's wait that watches
// the game's descriptor beside others (tests replace it: pipe_seams.h).
int OverlayPipePoll(struct pollfd* entries, nfds_t count, int timeoutMs);
// Game side: true when bytes are buffered or the read descriptor becomes
// readable within 10 ms (unlike OverlayPipeIsDataAvailable, this one waits);
// a failed wait (or an overlay that closed its end) reconnects once, and
// when that fails both flags are cleared.
bool OverlayPipeIsDataAvailableAndValidateClientConnection(OverlayPipeHandle& handle, u32 pid,
                                                           bool& renderActive, bool& inputActive);
// Bytes held, plus 1 when the descriptor is readable within 10 ms.
bool OverlayPipeBytesAvailable(OverlayPipeHandle& handle, u32& count);

// ---- byte level ----

bool OverlayPipePeekBytes(OverlayPipeHandle& handle, u8* out, u32 n, u32& got);
bool OverlayPipeReadBytes(OverlayPipeHandle& handle, u8* out, u32 n, u32& got);
bool OverlayPipeWriteBytes(OverlayPipeHandle& handle, const u8* data, u32 n, u32& written);
// Peeks n (>= 8) bytes and gives the 32-bit value at offset 4.
bool OverlayPipePeekUInt32(OverlayPipeHandle& handle, u32 n, u32& value);

// ---- overlay side: reading ----
// Each read takes a whole message of its type and waits for all of it, so
// the main loop's drain peeks the header first (ProcessGameMessages in
// MorviaOverlay/core/MainLoop.cpp).

// On failure type is OVERLAY_MSG_INVALID.
bool OverlayPipePeekHeader(OverlayPipeHandle& handle, overlayMsgType& type);
bool OverlayPipePeekMouseMsg(OverlayPipeHandle& handle, u32& code, int& x, int& y, int& wheel, int& time);
bool OverlayPipeReadMouseMsg(OverlayPipeHandle& handle, u32& code, int& x, int& y, int& wheel, int& time,
                             u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]);
bool OverlayPipeReadKeybMsg(OverlayPipeHandle& handle, u32& virtualKey, int& keyData,
                            u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]);
bool OverlayPipeReadResizeMsg(OverlayPipeHandle& handle, int& width, int& height);
// The text peeks give the count n that the matching read needs.
bool OverlayPipePeekTakeScreenshotStartMsg(OverlayPipeHandle& handle, u32& n);
bool OverlayPipePeekTakeScreenshotResultMsg(OverlayPipeHandle& handle, u32& n);
bool OverlayPipeReadTakeScreenshotStartMsg(OverlayPipeHandle& handle, u32 n, std::wstring& path);
bool OverlayPipeReadTakeScreenshotResultMsg(OverlayPipeHandle& handle, u32 n, std::wstring& path,
                                            bool& success);
// record: the 64-bit value (little-endian) then the byte, as on the wire.
bool OverlayPipeReadKeyboardLayoutMsg(OverlayPipeHandle& handle,
                                      u8 record[OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE]);

// ---- overlay side: writing ----

// message: a whole frame message of length bytes (OverlayPipeWriteOverlayMsgHeader).
bool OverlayPipeSendOverlayMsg(OverlayPipeHandle& handle, const u8* message, u32 length);
// The same frame message from its two parts, the 176-byte header
// (OverlayPipeWriteOverlayMsgHeader) and the pixels behind it, gathered into
// one write call (continued after a partial write, so the frame is never
// cut). Both parts are only read during the call. Fails, logged like
// OverlayPipeSendOverlayMsg, when the write fails or the whole frame would not
// fit in 32 bits.
bool OverlayPipeSendOverlayMsgParts(OverlayPipeHandle& handle,
                                    const u8 header[OVERLAY_PIPE_FRAME_DATA_OFFSET], const void* pixels,
                                    u32 pixelBytes);
bool OverlayPipeSendInitMsg(OverlayPipeHandle& handle, const std::wstring& screenshotPath);
bool OverlayPipeSendRenderActiveMsg(OverlayPipeHandle& handle, bool active);
bool OverlayPipeSendInputActiveMsg(OverlayPipeHandle& handle, bool active);
bool OverlayPipeSendTakeScreenshotMsg(OverlayPipeHandle& handle);
bool OverlayPipeSendNotificationPositionMsg(OverlayPipeHandle& handle, u32 position);

// ---- frame layout ----

u32 OverlayPipeGetOverlayMsgDirtyRectOffset();  // 16
u32 OverlayPipeGetOverlayMsgMaxDirtyRects();    // 10
u32 OverlayPipeGetOverlayMsgDataOffset();       // 176
u32 OverlayPipeGetOverlayBufferDefaultSize();   // 3145904
// Writes the frame header into message[0..175]: type 0, the size, no dirty
// rectangles, every rectangle slot zero.
void OverlayPipeWriteOverlayMsgHeader(u8* message, u32 width, u32 height);

// ---- game side ----

bool OverlayPipePeekInitMsg(OverlayPipeHandle& handle, u32& n);
bool OverlayPipeReadInitMsg(OverlayPipeHandle& handle, u32 n, std::wstring& path);
// Reads a message of headerBytes bytes followed by n code units; the count
// must sit at offset 4.
bool OverlayPipeReadString(OverlayPipeHandle& handle, u32 headerBytes, u32 n, std::wstring& text);
// Peeks the 176-byte frame header.
bool OverlayPipePeekOverlayMsg(OverlayPipeHandle& handle, u32& width, u32& height, u32& dirtyCount);
// Reads a whole frame message (header included) of length bytes.
bool OverlayPipeReadOverlayMsg(OverlayPipeHandle& handle, u8* buffer, u32 length);
bool OverlayPipeReadRenderActiveMsg(OverlayPipeHandle& handle, bool& active);
bool OverlayPipeReadInputActiveMsg(OverlayPipeHandle& handle, bool& active);
bool OverlayPipeReadTakeScreenshotMsg(OverlayPipeHandle& handle);
bool OverlayPipeReadNotificationPositionMsg(OverlayPipeHandle& handle, u32& position);
bool OverlayPipeReadCursorChangedMsg(OverlayPipeHandle& handle, uint64_t& value);

// keys may be null (all up).
bool OverlayPipeSendMouseMsg(OverlayPipeHandle& handle, u32 code, int x, int y, int wheel, int time,
                             const u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]);
bool OverlayPipeSendKeybMsg(OverlayPipeHandle& handle, u32 virtualKey, int keyData,
                            const u8 keys[OVERLAY_PIPE_KEY_STATES_SIZE]);
bool OverlayPipeSendResizeMsg(OverlayPipeHandle& handle, int width, int height);
bool OverlayPipeSendTakeScreenshotStartMsg(OverlayPipeHandle& handle, const std::wstring& path);
bool OverlayPipeSendTakeScreenshotResultMsg(OverlayPipeHandle& handle, bool success,
                                            const std::wstring& path);
bool OverlayPipeSendKeyboardLayoutMsg(OverlayPipeHandle& handle,
                                      const u8 record[OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE]);
bool OverlayPipeSendCursorChangedMsg(OverlayPipeHandle& handle, uint64_t value);
