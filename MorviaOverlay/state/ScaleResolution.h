// Zoom of the front end by the game's resolution.
#pragma once

#include "platform/browser/browser_framework_fwd.h"

// Sets the browser's zoom level for a game drawing area of width x height
// pixels. True when the level is the wanted one afterwards (already, or after
// setting it); false when setting it had no effect or there is no browser host.
// UI thread only.
bool adjustZoomLevel(int width, int height, CefRefPtr<CefBrowser> browser);
