// Windows-style functions and macOS helpers the overlay core is written
// against, implemented on Linux with POSIX. Narrow text is UTF-8, wide text is
// UTF-32 (4-byte wchar_t). All functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// ---- text ----

// UTF-8 to wide text. Invalid sequences become U+FFFD; never throws.
std::wstring toWString(const std::string& text);
// Wide text to UTF-8. Surrogates and values above 0x10FFFF become U+FFFD.
std::string fromWString(const std::wstring& text);

// Replaces every backslash with a slash, then every "%ALLUSERSPROFILE%" with
// the shared user-data folder: the first of $ALLUSERSPROFILE, $XDG_STATE_HOME
// and $HOME + "/.local/state" that is set and not empty (empty when none
// is). Writes at most n wide characters including the terminator into
// dst (a longer result is cut to n - 1 characters). Returns the length of the
// whole expanded text plus one, so a result >= n means it was cut.
unsigned int ExpandEnvironmentStringsW(const wchar_t* src, wchar_t* dst, int n);

// ---- files ----

struct OsxFile;
typedef OsxFile* HANDLE;  // nullptr: no handle

constexpr unsigned int FILE_APPEND_DATA = 4;
constexpr unsigned int FILE_SHARE_READ = 1;
constexpr unsigned int FILE_SHARE_WRITE = 2;
constexpr unsigned int OPEN_ALWAYS = 4;
constexpr unsigned int FILE_ATTRIBUTE_NORMAL = 0x80;

// Only OPEN_ALWAYS with FILE_APPEND_DATA access is supported: creates the
// missing folders (0700) and the file (0644), opens it for appending. The
// folder and the file are walked and checked as pathwalk/PathWalk.h says
// (folders of the effective user no one else may write, the file a regular
// file of that user, nothing reached through a planted link). A refusal
// ("Refusing log path <path>: <reason>") is written to standard error and
// the system log. share, security, flags and templateFile are ignored.
// Returns nullptr on any failure.
HANDLE CreateFileW(const wchar_t* path, unsigned int access, unsigned int share, void* security,
                   unsigned int disposition, unsigned int flags, HANDLE templateFile);
// The folder CreateFileW would put a file of that path in, walked and
// checked the same way, as a handle for the calls below (CloseHandle closes
// it); nullptr when refused. Names below are single names in that folder,
// which stays the one opened whatever is later renamed or linked.
HANDLE OSX_OpenFileFolder(const std::wstring& path);
// CreateFileW's file, opened (and checked) by name in folder.
HANDLE OSX_CreateFileIn(HANDLE folder, const std::wstring& name);
// Removes the name from folder (never a folder); false with errno set.
bool OSX_DeleteFileIn(HANDLE folder, const std::wstring& name);
// Renames from to to within folder, replacing to; false with errno set.
bool OSX_MoveFileIn(HANDLE folder, const std::wstring& from, const std::wstring& to);
// The size of the open file in bytes; false (errno set) when it cannot be
// read.
bool GetFileSizeEx(HANDLE file, uint64_t* size);
// Writes all n bytes, in one write(2) unless the system takes less; the
// bytes reach the file (and survive the process) but not yet the disk.
// overlapped must be null. Returns false (written = bytes written so far)
// when a write fails.
bool WriteFile(HANDLE file, const void* data, unsigned int n, unsigned int* written, void* overlapped);
// Synchronises the file's data to disk (fdatasync); false for nullptr or
// when that fails.
bool FlushFileBuffers(HANDLE file);
// Closes and releases a handle from CreateFileW; false for nullptr.
bool CloseHandle(HANDLE file);

// ---- time ----

// Calendar time; fields in this order. Milliseconds are always 0.
struct SYSTEMTIME {
    int32_t wDay;
    int32_t wMonth;
    int32_t wYear;
    int32_t wHour;
    int32_t wMinute;
    int32_t wSecond;
    int32_t wMilliseconds;
};

// Local time (localtime_r, the process's time zone) of the wall clock.
void GetSystemTime(SYSTEMTIME* time);
// Milliseconds of CLOCK_MONOTONIC (since boot, suspend excluded).
uint64_t GetTickCount();

// ---- locks ----

typedef std::mutex CRITICAL_SECTION;
void InitializeCriticalSection(CRITICAL_SECTION* section);  // nothing to do
void DeleteCriticalSection(CRITICAL_SECTION* section);      // nothing to do
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// ---- screen ----

typedef void* HWND;

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

HWND GetDesktopWindow();  // always nullptr
// Ignores the window. Writes 0, screen width, 0, screen height into the four
// fields in declaration order: the width lands in `top`, the height in
// `bottom`. There is no screen on Linux: 0 x 0 unless a test sets one.
bool GetWindowRect(HWND window, RECT* rect);

// ---- processes and system ----

// Writes the text to the system log (LOG_USER | LOG_INFO, as syslog(3) writes
// it). While no daemon listens, a connection is tried at most once a second.
void OSX_Log(const char* text);
// Executable path of the process (/proc/<pid>/exe); empty when unreadable.
std::wstring OSX_ProcessPath(pid_t pid);
// The path without its last component: "/a/b" -> "/a", "/a/" -> "/",
// "/a" -> "/", "/" -> "/", "a" -> "".
std::wstring OSX_DirectoryPath(const std::wstring& path);
// True while a process of that id exists (its process group can be read).
// A zombie still counts as running; ids <= 0 are never running.
bool OSX_IsProcessRunning(pid_t pid);
pid_t OSX_CurrentPID();

// Starts <bundle>/Contents/Frameworks/<relativePath> with posix_spawn (no
// shell). The arguments are split at every white-space character, so
// consecutive blanks give empty arguments; a null or empty text gives none.
// Waits 0.5 s and returns whether the program is still running; a program
// that is still running is reaped in the background when it ends. The
// program starts with every signal at its default and an empty signal mask
// (as does the handler of OpenURLInDefaultBrowser).
bool OSX_StartEmbeddedProcessWithArguments(const char* relativePath, const char* arguments);

// Makes SIGTERM, SIGINT and SIGHUP a stop request: their handler only
// records the signal and wakes the main loop (system calls it interrupts are
// not restarted).
void OSX_InstallStopSignalHandlers();
// The first stop signal received, 0 while none has come.
int OSX_StopSignal();
// "SIGTERM", "SIGINT", "SIGHUP", else "signal <n>".
std::string OSX_StopSignalName(int signal);

// The main loop's wake-up: a descriptor that becomes readable once
// OSX_WakeMainLoop has been called from another thread (or a stop signal
// has come), until OSX_TakeWakeUps empties it. -1 when it could not be made.
int OSX_WakeDescriptor();
// Any thread may call it. On the thread that OSX_SetMainLoopThread marked,
// it only sets a flag that the loop's next wait takes (OSX_TakeOwnWakeUp)
// before it blocks: no system call.
void OSX_WakeMainLoop();
// Marks the calling thread as the main loop's.
void OSX_SetMainLoopThread();
// True, once, when the main loop's thread has asked for a wake-up since the
// last take.
bool OSX_TakeOwnWakeUp();
// Empties the descriptor and the flag.
void OSX_TakeWakeUps();
// True while a wake-up has been asked for and not yet taken.
bool OSX_WakePending();

// Asks every program started by OSX_StartEmbeddedProcessWithArguments that
// is still running to end (SIGTERM); does not wait for them.
void OSX_StopEmbeddedProcesses();

// Opens the URL with the desktop's default handler (xdg-open through
// posix_spawnp). Returns false when it cannot be started, when it exits
// with a failure within 2 s, or when the URL is empty or starts with '-'.
bool OpenURLInDefaultBrowser(const std::string& url);

// The application bundle: the executable is <bundle>/Contents/MacOS/<exe>.
// An executable outside such a layout uses its own folder as the bundle.
std::string SYS_GetResourcePath(const char* name);  // <bundle>/Contents/Resources/<name>
std::string SYS_GetResourceURL(const char* name);   // "file://" + SYS_GetResourcePath(name)

// ---- keyboard ----

// US-layout character of a Windows virtual key; 0 when the key gives none.
// nativeKeyCode is not used.
unsigned short OSX_KeyToChar(int virtualKey, int nativeKeyCode, bool shift);
// Character of a macOS native key code on a fixed US layout (there is no
// keyboard-layout service on Linux). modifiers are the browser's flags:
// 2 Shift, 1 Caps Lock (letters only); the others do not change the
// character. 0 for keys without a character.
unsigned short OSX_ToUnicode(unsigned short nativeKeyCode, unsigned int modifiers);
