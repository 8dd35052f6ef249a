// The text form of a command line fit for the log.
#pragma once

#include <string>

#include "platform/browser/browser_framework_fwd.h"

// The framework's text form of the command line with the value of every
// "access-token" switch left out (written as "(hidden)"). Words that only
// look like that switch ("-access-token=...") are treated the same way; when
// the switch was given without a value, every plain argument is left out,
// since any of them may be the value given after a blank.
std::string LoggableCommandLine(const CefRefPtr<CefCommandLine>& commandLine);
