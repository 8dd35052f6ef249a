// Windowless rendering: view and screen questions and painted images. UI
// thread. A browser asks GetViewRect after creation and after WasResized, and
// paints on the following loop pass.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_types.h"

// GetViewRect and OnPaint are pure virtual, so an implementation must supply both. The other
// methods have default bodies that do nothing or answer false or null.
class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() { return nullptr; }
    // The default leaves rect as the caller passed it, so after false it holds no answer.
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
        (void)browser, (void)rect;
        return false;
    }
    // The view size in pixels; an empty rectangle is not painted.
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    // The default writes neither screenX nor screenY; after false they still hold what the caller
    // put there.
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                int& screenY) {
        (void)browser, (void)viewX, (void)viewY, (void)screenX, (void)screenY;
        return false;
    }
    // As with the other screen questions, false comes with screen_info unchanged.
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
        (void)browser, (void)screen_info;
        return false;
    }
    // A host that draws popups itself has to remember this state and the rectangle from
    // OnPopupSize, because OnPaint passes neither of them.
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) { (void)browser, (void)show; }
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
        (void)browser, (void)rect;
    }
    // The buffer holds width x height x 4 bytes (blue, green, red, alpha; rows
    // from the top) and is lent for this call only.
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                         const void* buffer, int width, int height) = 0;
    // Unlike OnPaint, this passes a handle with no pixel buffer, width or height. The default
    // drops the frame.
    virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                                    const RectList& dirtyRects, void* shared_handle) {
        (void)browser, (void)type, (void)dirtyRects, (void)shared_handle;
    }
    virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, CursorType type,
                                const CefCursorInfo& custom_cursor_info) {
        (void)browser, (void)cursor, (void)type, (void)custom_cursor_info;
    }
    // CefDragData has no members in this layer, so an override learns only the allowed operations
    // and the start point. The default declines the drag.
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                               DragOperationsMask allowed_ops, int x, int y) {
        (void)browser, (void)drag_data, (void)allowed_ops, (void)x, (void)y;
        return false;
    }
    virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser, DragOperation operation) {
        (void)browser, (void)operation;
    }
    virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser, double x, double y) {
        (void)browser, (void)x, (void)y;
    }
    // Both the range and the bounds come by reference, so an override that needs them after the
    // call must copy them.
    virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selected_range,
                                              const RectList& character_bounds) {
        (void)browser, (void)selected_range, (void)character_bounds;
    }
    virtual void OnTextSelectionChanged(CefRefPtr<CefBrowser> browser, const CefString& selected_text,
                                        const CefRange& selected_range) {
        (void)browser, (void)selected_text, (void)selected_range;
    }
    virtual void OnVirtualKeyboardRequested(CefRefPtr<CefBrowser> browser, TextInputMode input_mode) {
        (void)browser, (void)input_mode;
    }
};
