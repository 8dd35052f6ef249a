// The embedded browser framework for headers that only hold or pass its
// objects: the counted pointer and forward declarations. Code that calls the
// framework includes browser_framework.h.
#pragma once

#include "platform/browser/cef_base.h"

class CefBrowser;
class CefCommandLine;
struct CefSettings;
