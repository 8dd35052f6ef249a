// Seams of the platform shims, for tests only: production code never calls
// these. Each setter replaces the process-wide default; an empty function or
// text restores it. Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform_osx {
namespace testing {

// Wall clock read by GetSystemTime (default: time()).
void SetWallClock(std::function<std::time_t()> clock);
// Millisecond clock returned by GetTickCount (default: CLOCK_MONOTONIC).
void SetTickClock(std::function<uint64_t()> clock);
// Screen size reported by GetWindowRect (default 0 x 0).
void SetScreenSize(int width, int height);
// Bundle root used by the bundle paths and the embedded-process launcher
// (default: derived from /proc/self/exe).
void SetBundlePath(const std::string& path);
// Folder that "%ALLUSERSPROFILE%" expands to (default: see platform_osx.h).
void SetSharedDataFolder(const std::string& path);
// Replaces the xdg-open launch of OpenURLInDefaultBrowser.
void SetUrlOpener(std::function<bool(const std::string&)> opener);
// Receives OSX_Log's text instead of syslog.
void SetSystemLogSink(std::function<void(const char*)> sink);
// The system log daemon's socket that OSX_Log writes to (default: /dev/log).
void SetSystemLogPath(const std::string& path);
// Connections OSX_Log has tried to the system log's socket so far.
uint64_t SystemLogConnectAttempts();
// Called by FlushFileBuffers before it synchronises a file.
void SetFileSyncObserver(std::function<void()> observer);
// Called by GetFileSizeEx before it reads the size.
void SetFileSizeObserver(std::function<void()> observer);
// Forgets a stop signal received so far.
void ClearStopSignal();
// Restores every default above.
void ResetAll();

}  // namespace testing
}  // namespace platform_osx
