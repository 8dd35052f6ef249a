// The render delegate of the browser application: keeps the renderer side of
// the framework's message router and tells the browser half when the focus
// moves between editable and non-editable elements. Renderer thread only.
#pragma once

#include "MorviaOverlay/browser/client_app.h"

namespace client_renderer {

// Renderer half to browser half; argument 0: true when an editable element
// has the focus.
extern const char kFocusedNodeChangedMessage[];

// Adds the render delegate to the application's delegates.
void CreateRenderDelegates(ClientApp::RenderDelegateSet& delegates);

}  // namespace client_renderer
