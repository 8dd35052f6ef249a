// The text form of a command line fit for the log.
#pragma once

#include <string>

#include "platform/browser/browser_framework_fwd.h"

// The framework's text form of the command line, with the value of every
// "access-token" switch masked.
std::string LoggableCommandLine(const CefRefPtr<CefCommandLine>& commandLine);
