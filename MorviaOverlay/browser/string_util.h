// Small text helpers of the browser half.
#pragma once

#include <string>

#include "platform/browser/browser_framework.h"

// Byte-wise prefix test (case matters); an empty prefix gives true.
bool StringStartsWith(const std::string& text, const std::string& prefix);

// Every occurrence of from replaced by to, left to right; text brought in by
// to is not searched again. An empty from gives the text unchanged.
std::string StringReplace(const std::string& text, const std::string& from, const std::string& to);

// A readable dump of the request (URL, method, headers, post data) into out.
void DumpRequestContents(CefRefPtr<CefRequest> request, std::string& out);
