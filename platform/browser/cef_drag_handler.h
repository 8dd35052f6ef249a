// Drag events. UI thread.
#pragma once

#include <vector>

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_types.h"

// Lets an embedder veto a drag that enters the browser and learn which regions of the page are
// draggable; unless overridden, the hooks let the drag go on and ignore the regions.
class CefDragHandler : public virtual CefBaseRefCounted {
public:
    // True cancels the drag.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                             DragOperationsMask mask) {
        (void)browser, (void)dragData, (void)mask;
        return false;
    }
    virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser,
                                           const std::vector<CefDraggableRegion>& regions) {
        (void)browser, (void)regions;
    }
};
