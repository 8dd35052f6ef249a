/*
 * Links the windowless browser to the game: the framework asks for the view size, which comes from
 * the two globals that SizeController sets, and hands back painted frames, which go to gamePipe.
 * Each paint fills the one header member and sends it together with the lent pixels, so paints
 * must not overlap.
 */
#include "MorviaOverlay/browser/zubclient_osr_pipe.h"

#include "common/log/dlog.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx.h"

int gameBufferWidth = 0;
int gameBufferHeight = 0;

CefRefPtr<OSRPipe> OSRPipe::Create() {
    return new OSRPipe();
}

// Only the byte count starts at the default; no pixel memory is reserved.
OSRPipe::OSRPipe() : m_frameSize(OverlayPipeGetOverlayBufferDefaultSize()) {}

OSRPipe::~OSRPipe() = default;

bool OSRPipe::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    (void)browser;
    RECT screen = {0, 0, 0, 0};
    GetWindowRect(GetDesktopWindow(), &screen);
    // The shim gives the width in the second field and the height in the fourth.
    rect.Set(0, 0, screen.top, screen.bottom);
    return true;
}

void OSRPipe::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    (void)browser;
    rect.Set(0, 0, gameBufferWidth, gameBufferHeight);
}

bool OSRPipe::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                             int& screenY) {
    (void)browser;
    // View and screen share the origin 0, 0, so no offset is needed.
    screenX = viewX;
    screenY = viewY;
    return true;
}

void OSRPipe::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                      const void* buffer, int width, int height) {
    (void)browser, (void)type, (void)dirtyRects;
    // Has to come before the casts to unsigned below, where a negative side would turn into a huge
    // one.
    if (buffer == nullptr || width <= 0 || height <= 0 || width > kMaxPaintSide || height > kMaxPaintSide) {
        Log::Error("Paint of %d x %d pixels skipped (at most %d x %d)", width, height, kMaxPaintSide,
                   kMaxPaintSide);
        return;
    }

    // At most 16384 x 16384 x 4 + 176 bytes, which fits in 32 bits. The
    // pixels go out behind the header in one gathering write, never copied.
    const uint64_t pixelBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    // A 1024 x 768 paint has 3145728 pixel bytes, and with the 176 header bytes the frame size is
    // 3145904. The send below takes the pixel count alone.
    m_frameSize = OverlayPipeGetOverlayMsgDataOffset() + pixelBytes;
    OverlayPipeWriteOverlayMsgHeader(m_header, static_cast<u32>(width), static_cast<u32>(height));
    // The dirty rectangles play no part: every paint sends the full width x height.
    OverlayPipeSendOverlayMsgParts(gamePipe, m_header, buffer, static_cast<u32>(pixelBytes));
}

void OSRPipe::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    (void)browser;
}
