// The embedded browser framework, as production code sees it. This is the one
// header production code includes; on the target platform it would bring in
// the real framework instead. Here it is a stand-in of our own with the
// framework's names and call shapes.
//
// What the stand-in does
// - Everything runs in this process, deterministically; no child process is
//   started and nothing reaches the network. There is no web engine.
// - CefScopedLibraryLoader loads nothing from disk; the driver can make it fail.
// - CefExecuteProcess returns -1 in the main process (no "type" switch) and the
//   driver's child exit code in a child process. CefInitialize makes the calling
//   thread the UI thread, builds the global command line (after
//   OnBeforeCommandLineProcessing and OnRegisterCustomSchemes) and queues
//   OnContextInitialized for the first CefDoMessageLoopWork pass; the driver can
//   make it fail. CefShutdown is refused while a browser is being created, open
//   or closing.
// - CefDoMessageLoopWork runs the work queued before the pass began: browser
//   creations, close steps, process messages, posted tasks and paints. Work
//   queued during a pass runs on the next one.
// - CefBrowserHost::CreateBrowser (windowless only) returns at once. On the next
//   pass: the renderer half starts with the first browser (OnRenderProcessThread-
//   Created, OnRenderThreadCreated, OnWebKitInitialized), OnBrowserCreated
//   (renderer), OnAfterCreated, then GetViewRect; the pass after, OnPaint.
//   WasResized asks GetViewRect again and repaints on the next pass; Invalidate
//   repaints. A paint lends a width x height x 4 BGRA buffer holding a fixed
//   pattern (testing::PatternPixel); an empty view is not painted, one larger
//   than 16384 x 16384 is refused.
// - CloseBrowser: DoClose on the next pass; when it returns false, on the pass
//   after: the frames' contexts released, OnBrowserDestroyed (renderer), then
//   OnBeforeClose. When DoClose returns true the close waits for another
//   CloseBrowser.
// - Process messages are deep-copied when sent and delivered read-only on a
//   later pass: to the client's OnProcessMessageReceived or the render-process
//   handler's. Renderer-half work runs inside the loop work as the renderer
//   thread (CefCurrentlyOn(TID_RENDERER) is then true).
// - Requests in OnBeforeResourceLoad can be changed; the header map they hold
//   on return is what goes out (the driver reads it back).
// - Key events sent to the host pass the keyboard handler's OnPreKeyEvent at
//   once (on the UI thread), with focus_on_editable_field set from the focused
//   DOM node; SetZoomLevel applies at once on the UI thread.
// - JavaScript is a value model (cef_v8.h); Eval and ExecuteJavaScript record
//   their text and run nothing.
// - Values are honest: a missing entry or another type gives empty, zero or
//   null. Misuse the framework refuses is refused here too, with a line on
//   standard error ("[cefstub] ...") that the driver can read back.
//
// What the driver offers (platform/browser/testing/driver.h, namespace
// cefstub::testing; tests only): reset, loop passes, failure knobs (library
// load, initialise, child exit code, zoom), paints and their pattern, navigations with context
// creation and release and load start/end/error, resource requests with their
// outgoing header map (also from a second thread), pop-ups, console messages,
// quota, certificate, protocol and context-menu events, focused DOM nodes, a
// renderer scope with window-function calls and script functions, and journals
// of host calls, paints, scripts and creations.
#pragma once

#include "platform/browser/cef_app.h"
#include "platform/browser/cef_base.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_browser_process_handler.h"
#include "platform/browser/cef_callback.h"
#include "platform/browser/cef_client.h"
#include "platform/browser/cef_command_line.h"
#include "platform/browser/cef_context_menu_handler.h"
#include "platform/browser/cef_cookie.h"
#include "platform/browser/cef_display_handler.h"
#include "platform/browser/cef_dom.h"
#include "platform/browser/cef_download_handler.h"
#include "platform/browser/cef_drag_handler.h"
#include "platform/browser/cef_keyboard_handler.h"
#include "platform/browser/cef_library_loader.h"
#include "platform/browser/cef_life_span_handler.h"
#include "platform/browser/cef_load_handler.h"
#include "platform/browser/cef_menu_model.h"
#include "platform/browser/cef_message_router.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_process_message.h"
#include "platform/browser/cef_render_handler.h"
#include "platform/browser/cef_render_process_handler.h"
#include "platform/browser/cef_request.h"
#include "platform/browser/cef_request_handler.h"
#include "platform/browser/cef_scheme.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_task.h"
#include "platform/browser/cef_types.h"
#include "platform/browser/cef_url.h"
#include "platform/browser/cef_v8.h"
#include "platform/browser/cef_values.h"
