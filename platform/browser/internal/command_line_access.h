// Internal: marking a command line read-only.
#pragma once

#include "platform/browser/cef_command_line.h"

namespace cefstub {
namespace internal {

struct CommandLineAccess {
    static void SetReadOnly(CefCommandLine* commandLine);
};

}  // namespace internal
}  // namespace cefstub
