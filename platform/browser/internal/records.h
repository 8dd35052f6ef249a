// Records the browser layer keeps of what it was asked, and the body of a
// script function; the driver hands them to tests. Internal to the layer.
#pragma once

#include <functional>
#include <string>

#include "platform/browser/browser_framework.h"

namespace cefstub {
namespace internal {

struct CreationRecord {
    int browserId = 0;
    bool popup = false;
    std::string url;
    CefWindowInfo windowInfo;
    CefBrowserSettings settings;
};

struct PaintRecord {
    int browserId = 0;
    PaintElementType type = PET_VIEW;
    int width = 0;
    int height = 0;
};

struct HostCall {
    enum Kind {
        CloseBrowser,
        SetFocus,
        WasResized,
        WasHidden,
        NotifyScreenInfoChanged,
        Invalidate,
        SetZoomLevel,
        SendKeyEvent,
        SendMouseClickEvent,
        SendMouseMoveEvent,
        SendMouseWheelEvent,
        SendFocusEvent,
        SendCaptureLostEvent,
        LoadURL,
    };
    Kind kind = CloseBrowser;
    int browserId = 0;
    bool flag = false;  // force close, focus, hidden, mouse up, mouse leave, focus event
    double zoomLevel = 0.0;
    PaintElementType paintType = PET_VIEW;
    CefKeyEvent key;              // as delivered: focus_on_editable_field set by the layer
    bool keyReachedPage = false;  // false when OnPreKeyEvent kept it
    CefMouseEvent mouse;
    MouseButtonType button = MBT_LEFT;
    int clickCount = 0;
    int deltaX = 0;
    int deltaY = 0;
    std::string url;  // LoadURL
};

struct ScriptRecord {
    int browserId = 0;
    std::string frameName;
    std::string code;
    std::string scriptUrl;
    int startLine = 0;
    bool fromFrame = false;  // CefFrame::ExecuteJavaScript; false: CefV8Context::Eval
};

// A script function's body: returns its value (null: undefined), or sets
// exception to throw.
typedef std::function<CefRefPtr<CefV8Value>(CefRefPtr<CefV8Value> self, const CefV8ValueList& arguments,
                                            CefString& exception)>
    ScriptBody;

// Sees every host call as it is made (cefstub::testing::SetHostCallProbe).
using HostCallProbe = void (*)(const HostCall& call);

}  // namespace internal
}  // namespace cefstub
