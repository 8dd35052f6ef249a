#include "MorviaOverlay/browser/zubclient_osr_pipe.h"

#include <cstring>
#include <new>

#include "common/log/dlog.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx.h"

int gameBufferWidth = 0;
int gameBufferHeight = 0;

CefRefPtr<OSRPipe> OSRPipe::Create()
{
    return new OSRPipe();
}

OSRPipe::OSRPipe()
    : m_frame(new uint8_t[OverlayPipeGetOverlayBufferDefaultSize()]),
      m_frameSize(OverlayPipeGetOverlayBufferDefaultSize())
{
}

OSRPipe::~OSRPipe() = default;

bool OSRPipe::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect)
{
    (void)browser;
    RECT screen = {0, 0, 0, 0};
    GetWindowRect(GetDesktopWindow(), &screen);
    // The shim gives the width in the second field and the height in the fourth.
    rect.Set(0, 0, screen.top, screen.bottom);
    return true;
}

void OSRPipe::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect)
{
    (void)browser;
    rect.Set(0, 0, gameBufferWidth, gameBufferHeight);
}

bool OSRPipe::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX, int& screenY)
{
    (void)browser;
    screenX = viewX;
    screenY = viewY;
    return true;
}

void OSRPipe::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                      const void* buffer, int width, int height)
{
    (void)browser, (void)type, (void)dirtyRects;
    if (buffer == nullptr || width <= 0 || height <= 0 || width > kMaxPaintSide || height > kMaxPaintSide) {
        Log::Error("Paint of %d x %d pixels skipped (at most %d x %d)", width, height, kMaxPaintSide,
                   kMaxPaintSide);
        return;
    }

    const uint64_t pixelBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    const uint64_t frameSize = OverlayPipeGetOverlayMsgDataOffset() + pixelBytes;
    if (frameSize != m_frameSize) {
        m_frame.reset();
        m_frameSize = 0;
        m_frame.reset(new (std::nothrow) uint8_t[frameSize]);
        if (!m_frame) {
            Log::Error("Paint of %d x %d pixels skipped: no memory for the frame", width, height);
            return;
        }
        m_frameSize = frameSize;
    }

    OverlayPipeWriteOverlayMsgHeader(m_frame.get(), static_cast<u32>(width), static_cast<u32>(height));
    std::memcpy(m_frame.get() + OverlayPipeGetOverlayMsgDataOffset(), buffer, pixelBytes);
    OverlayPipeSendOverlayMsg(gamePipe, m_frame.get(), static_cast<u32>(frameSize));
}

void OSRPipe::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    (void)browser;
}
