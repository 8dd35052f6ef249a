// URL parsing and building. A URL needs a scheme ("name:"). Schemes http,
// https, ws, wss and ftp need a host; file may have none. Scheme and host are
// lower-cased, a default port is dropped, an empty path of those schemes
// becomes "/", and spaces, controls and non-ASCII bytes in path, query and
// fragment are percent-encoded. Other schemes keep their text as the path.
#pragma once

#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

// False (parts left unchanged) when the text is no valid URL.
bool CefParseURL(const CefString& url, CefURLParts& parts);
// From spec when it is set, else from the parts; false without a scheme or
// when the result is no valid URL.
bool CefCreateURL(const CefURLParts& parts, CefString& url);
