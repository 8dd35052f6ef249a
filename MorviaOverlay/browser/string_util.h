// Small text helpers of the browser half.
#pragma once

#include <string>

#include "platform/browser/browser_framework.h"

// Byte-wise prefix test (case matters); an empty prefix gives true.
bool StringStartsWith(const std::string& text, const std::string& prefix);

// A readable dump of the request (URL, method, headers, post data) into out.
void DumpRequestContents(CefRefPtr<CefRequest> request, std::string& out);
