// The render sink: answers the windowless browser's view and screen questions
// and writes every paint it gets to the game as one frame message on gamePipe.
// The view is the game's drawing area, so frames are never scaled.
//
// Thread use: main thread only (the framework's UI thread, which is also the
// thread of every other user of gamePipe).
#pragma once

#include <cstdint>
#include <memory>

#include "MorviaOverlay/browser/client_handler.h"
#include "common/pipe/pipe_protocol.h"

// The game's drawing-area size in pixels; 0 until the sizing controller sets
// it. Main thread only.
extern int gameBufferWidth;
extern int gameBufferHeight;

class OSRPipe : public ClientHandler::RenderHandler {
public:
    // Largest paint sent, per side; larger paints are skipped with a log line.
    static constexpr int kMaxPaintSide = 16384;

    // A sink whose frame buffer already holds a 1024 x 768 frame.
    static CefRefPtr<OSRPipe> Create();

    // x 0, y 0 and the size of the first screen; true.
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    // x 0, y 0, gameBufferWidth x gameBufferHeight.
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    // The view point unchanged; true.
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                        int& screenY) override;
    // Writes the frame header and the lent buffer (width x height x 4 BGRA
    // bytes) behind it with one call, without copying the pixels; the buffer
    // is not kept. A paint with a side of 0, below 0 or above kMaxPaintSide
    // is skipped.
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // Byte size of the latest frame (header included); a 1024 x 768 frame
    // before the first paint.
    uint64_t FrameSize() const { return m_frameSize; }

private:
    OSRPipe();
    ~OSRPipe() override;
    OSRPipe(const OSRPipe&) = delete;
    OSRPipe& operator=(const OSRPipe&) = delete;

    // The frame header; the pixels follow it on the wire from the lent buffer.
    uint8_t m_header[OVERLAY_PIPE_FRAME_DATA_OFFSET] = {};
    uint64_t m_frameSize = 0;

    IMPLEMENT_REFCOUNTING(OSRPipe);
};
