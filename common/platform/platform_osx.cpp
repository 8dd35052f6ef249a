/*
 * Carries out Windows-style calls (files, time, locks, screen) and OSX_ and SYS_ helpers
 * (processes, signals, logging, key translation) on Linux and POSIX functions. A handle to a log
 * file is reached by opening its folder first and then working by single name relative to that
 * folder's descriptor, with refusals reported through OSX_Log. Test overrides sit in one
 * mutex-guarded structure; they are copied out under the lock and used after it is released.
 * Signal handlers and other threads wake the main loop through a non-blocking pipe, which must
 * exist before the handlers are installed, while the main loop's own thread only sets a flag.
 * Spawned children that outlive their start check are collected by detached threads, so the state
 * those threads use is never destroyed.
 */
#include "common/platform/platform_osx.h"

#include "common/platform/annotated_mutex.h"
#include "common/platform/platform_osx_seams.h"
#include "pathwalk/PathWalk.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

// Handed to both spawn calls, so children inherit this process's environment.
extern char** environ;

// What a HANDLE points to, for an open folder as well as an open file. It owns fd: CloseHandle
// closes the descriptor and frees the structure, so a handle must not be used after that.
struct OsxFile {
    int fd;
    std::string path;  // as given, for reports
};

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Process-wide seams; guarded by one mutex, read by copy.
struct Seams {
    AnnotatedMutex lock;
    // An empty function or string here means "not set": the readers then use the system call,
    // their own lookup or nothing. ResetAll restores the defaults by writing such empty values.
    std::function<std::time_t()> wallClock GUARDED_BY(lock);
    std::function<uint64_t()> tickClock GUARDED_BY(lock);
    int screenWidth GUARDED_BY(lock) = 0;
    int screenHeight GUARDED_BY(lock) = 0;
    std::string bundlePath GUARDED_BY(lock);
    std::string sharedDataFolder GUARDED_BY(lock);
    std::function<bool(const std::string&)> urlOpener GUARDED_BY(lock);
    std::function<void(const char*)> systemLogSink GUARDED_BY(lock);
    std::string systemLogPath GUARDED_BY(lock);
    std::function<void()> fileSyncObserver GUARDED_BY(lock);
    std::function<void()> fileSizeObserver GUARDED_BY(lock);
};

Seams& seams() {
    static Seams* s = new Seams;  // never destroyed: usable during exit
    return *s;
}

// Returns a copy, so the lock is already released when the caller runs a function it got here.
// Such a function may therefore call a setter itself; under the lock that would deadlock, as the
// mutex is not recursive.
template <typename T>
T readSeam(T Seams::*field) {
    Seams& s = seams();
    AnnotatedLock guard(s.lock);
    return s.*field;
}

// Takes the value by copy and moves it in under the lock. A reader that copied the previous
// function just before may still run it after this returns.
template <typename T>
void writeSeam(T Seams::*field, T value) {
    Seams& s = seams();
    AnnotatedLock guard(s.lock);
    s.*field = std::move(value);
}

// Why a refused log path is refused goes to standard error and the system
// log: the plain-text log may be the very file that was refused.
void reportRefusal(const std::string& path, const std::string& why) {
    const std::string text = "Refusing log path " + path + ": " + why;
    std::fprintf(stderr, "%s\n", text.c_str());
    OSX_Log(text.c_str());
}

// The log folder's descriptor, or -1 with the refusal reported. Missing
// folders are created (0700).
int openLogFolder(const std::string& folder) {
    pathwalk::FolderOptions options;
    options.create = true;
    pathwalk::Refusal refusal;
    const int fd = pathwalk::OpenFolder(folder, options, refusal);
    if (fd < 0)
        reportRefusal(refusal.path, refusal.reason);
    return fd;
}

// A name that stays in its folder.
bool isSingleName(const std::wstring& name) {
    // The delete, move and create calls resolve a name relative to a folder's descriptor. A slash
    // or ".." would lead out of that folder, and "." or an empty name would not denote a file in
    // it.
    return !name.empty() && name.find(L'/') == std::wstring::npos && name != L"." && name != L"..";
}

// Goes through the wide-string version so both agree on trailing slashes. Bytes that are not valid
// UTF-8 come back as the replacement character.
std::string narrowDirectory(const std::string& path) {
    return fromWString(OSX_DirectoryPath(toWString(path)));
}

// Unlike OSX_DirectoryPath it does not strip trailing slashes: "a/b" gives "b", but "a/b/" gives
// an empty string.
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Climbs from the executable. "/Apps/X.app/Contents/MacOS/x" has the folders "MacOS" and
// "Contents" above it, so the result is "/Apps/X.app"; with any other layout it is the
// executable's own folder. Callers append "/Contents/..." in both cases.
std::string bundlePath() {
    std::string path = readSeam(&Seams::bundlePath);
    if (!path.empty())
        return path;
    std::string exe = fromWString(OSX_ProcessPath(getpid()));
    std::string macos = narrowDirectory(exe);
    std::string contents = narrowDirectory(macos);
    if (lastComponent(macos) == "MacOS" && lastComponent(contents) == "Contents")
        return narrowDirectory(contents);
    return macos;
}

// The first source that is set wins: the test override, ALLUSERSPROFILE, XDG_STATE_HOME, then a
// folder below HOME. A variable that exists but is empty counts as unset, and with none of them
// the result is empty.
std::string sharedDataFolder() {
    std::string folder = readSeam(&Seams::sharedDataFolder);
    if (!folder.empty())
        return folder;
    for (const char* name : {"ALLUSERSPROFILE", "XDG_STATE_HOME"}) {
        const char* env = std::getenv(name);
        if (env != nullptr && *env != '\0')
            return env;
    }
    // Never a folder that every user can write to.
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.local/state";
    return std::string();
}

// Embedded processes still running, until their reaper has collected them.
struct RunningChildren {
    AnnotatedMutex lock;
    std::vector<pid_t> pids GUARDED_BY(lock);
};

RunningChildren& runningChildren() {
    static RunningChildren* children = new RunningChildren;  // never destroyed: usable during exit
    return *children;
}

// Collects a child from a detached thread, so the caller does not wait for it to end. Only
// embedded children are listed, and so only they are reached by OSX_StopEmbeddedProcesses; a URL
// handler is just reaped.
void reapLater(pid_t pid, bool embedded) {
    if (embedded) {
        RunningChildren& children = runningChildren();
        AnnotatedLock guard(children.lock);
        // Listed before the thread starts. The other way round, a child that ends at once could be
        // erased before it was added, and its stale id would stay in the list.
        children.pids.push_back(pid);
    }
    std::thread([pid, embedded] {
        if (embedded) {
            // Waited for without reaping, so the id cannot be reused while
            // it is still listed.
            siginfo_t info;
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            RunningChildren& children = runningChildren();
            AnnotatedLock guard(children.lock);
            // Removed under the same lock that OSX_StopEmbeddedProcesses holds while it sends
            // signals. The child is reaped only after this block, so an id found in the list
            // cannot meanwhile belong to another process.
            children.pids.erase(std::remove(children.pids.begin(), children.pids.end(), pid),
                                children.pids.end());
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Children start with every signal at its default and none blocked, whatever
// this process ignores (SIGPIPE) or blocks.
class DefaultSignals {
public:
    DefaultSignals() {
        posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // The two signal sets above take effect only with these flags; without them the child
        // would inherit this process's ignored and blocked signals.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Starts xdg-open and judges it by its exit status if it ends within two seconds: zero is success,
// anything else or death by a signal is failure. The caller is blocked for up to that long.
bool openWithXdg(const std::string& url) {
    char program[] = "xdg-open";
    // A private copy, because argv needs a pointer to writable characters. The URL is one argument
    // and no shell sees it, so its special characters need no quoting.
    std::string arg = url;
    char* argv[] = {program, &arg[0], nullptr};
    pid_t pid = 0;
    DefaultSignals signals;
    if (posix_spawnp(&pid, program, nullptr, signals.get(), argv, environ) != 0)
        return false;
    // xdg-open normally hands the URL over and exits; some handlers keep it
    // running, which counts as success and is reaped in the background.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls every 10 ms without blocking in waitpid, where 0 means the child is still running. The
    // steady clock keeps the limit at two seconds even if the wall clock is set meanwhile.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reapLater(pid, false);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// ---- text ----

std::wstring toWString(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    // Replacing bad sequences first is what permits the unchecked conversion below, which does not
    // validate its input. The bytes 'a', 0xFF, 'b' become 'a', U+FFFD, 'b', so bad text is altered
    // rather than refused.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid),
                          static_cast<uint32_t>(kReplacement));
    std::wstring result;
    result.reserve(valid.size());
    utf8::unchecked::utf8to32(valid.begin(), valid.end(), std::back_inserter(result));
    return result;
}

// Writes each wide character as one code point in UTF-8; wchar_t has 32 bits here, so there are no
// surrogate pairs to join.
std::string fromWString(const std::wstring& text) {
    std::string result;
    result.reserve(text.size());
    for (wchar_t w : text) {
        uint32_t cp = static_cast<uint32_t>(w);
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form and the unchecked append
        // would not catch them. A negative wchar_t turns into a large unsigned value and is
        // replaced here too.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = kReplacement;
        utf8::unchecked::append(cp, std::back_inserter(result));
    }
    return result;
}

// Expands one variable, %ALLUSERSPROFILE%, and turns backslashes into slashes; other variables
// stay as written. The result is the length needed with the terminator, whether or not it fitted,
// so a value above n tells the caller that dst was cut short.
unsigned int ExpandEnvironmentStringsW(const wchar_t* src, wchar_t* dst, int n) {
    std::wstring text = src != nullptr ? src : L"";
    for (wchar_t& c : text)
        if (c == L'\\')
            c = L'/';
    const std::wstring variable = L"%ALLUSERSPROFILE%";
    size_t pos = text.find(variable);
    if (pos != std::wstring::npos) {
        const std::wstring folder = toWString(sharedDataFolder());
        while (pos != std::wstring::npos) {
            text.replace(pos, variable.size(), folder);
            // The search goes on behind the inserted folder. If the folder itself contained the
            // variable's text, starting again at pos would never end.
            pos = text.find(variable, pos + folder.size());
        }
    }
    if (dst != nullptr && n > 0) {
        // Leaves one place for the terminator. With n = 4 and the text "abcdef", dst receives
        // "abc" and its terminator, and the return value is 7.
        size_t count = std::min(text.size(), static_cast<size_t>(n) - 1);
        std::wmemcpy(dst, text.data(), count);
        dst[count] = L'\0';
    }
    return static_cast<unsigned int>(text.size() + 1);
}

// ---- files ----

HANDLE OSX_OpenFileFolder(const std::wstring& path) {
    const std::string narrow = narrowDirectory(fromWString(path));
    const int folder = openLogFolder(narrow);
    return folder < 0 ? nullptr : new OsxFile{folder, narrow};
}

// Opens a file by name relative to the folder's descriptor. Null means a bad argument, which is
// not reported, or a refused file, which is.
HANDLE OSX_CreateFileIn(HANDLE folder, const std::wstring& name) {
    if (folder == nullptr || !isSingleName(name))
        return nullptr;
    const std::string narrow = fromWString(name);
    // The joined path is for reports only; the file is opened through the descriptor. The cases
    // avoid a wrong leading or doubled slash: "" with "x" gives "x", "/" gives "/x" and "/a" gives
    // "/a/x".
    const std::string path = folder->path.empty()  ? narrow
                             : folder->path == "/" ? "/" + narrow
                                                   : folder->path + "/" + narrow;
    std::string why;
    const int fd = pathwalk::OpenFile(folder->fd, narrow, 0644, false, why);
    if (fd < 0) {
        reportRefusal(path, why);
        return nullptr;
    }
    return new OsxFile{fd, path};
}

HANDLE CreateFileW(const wchar_t* path, unsigned int access, unsigned int share, void* security,
                   unsigned int disposition, unsigned int flags, HANDLE templateFile) {
    (void)share, (void)security, (void)flags, (void)templateFile;
    // Only opening for append with OPEN_ALWAYS is supported. Any other combination gets null at
    // once, before a folder is opened or created.
    if (path == nullptr || *path == L'\0' || disposition != OPEN_ALWAYS || (access & FILE_APPEND_DATA) == 0)
        return nullptr;
    HANDLE folder = OSX_OpenFileFolder(path);
    if (folder == nullptr)
        return nullptr;
    // A path with a trailing slash has an empty last component, so the result is null here, though
    // the folder may already have been created. The folder handle is only needed for this step and
    // is closed either way.
    HANDLE file = OSX_CreateFileIn(folder, toWString(lastComponent(fromWString(path))));
    CloseHandle(folder);
    return file;
}

bool OSX_DeleteFileIn(HANDLE folder, const std::wstring& name) {
    if (folder == nullptr || !isSingleName(name)) {
        // Sets errno here too, so a caller can read the reason for a failure in the same way
        // whether the arguments or the system call were at fault.
        errno = EBADF;
        return false;
    }
    // With flags 0 a directory is not removed. Working from the descriptor means the name is
    // looked up in the folder that was opened, even if its path has since come to denote another
    // one.
    return unlinkat(folder->fd, fromWString(name).c_str(), 0) == 0;
}

// Both names are taken in the same folder. An existing file called "to" is replaced in one step,
// as rename does.
bool OSX_MoveFileIn(HANDLE folder, const std::wstring& from, const std::wstring& to) {
    if (folder == nullptr || !isSingleName(from) || !isSingleName(to)) {
        errno = EBADF;
        return false;
    }
    return renameat(folder->fd, fromWString(from).c_str(), folder->fd, fromWString(to).c_str()) == 0;
}

bool GetFileSizeEx(HANDLE file, uint64_t* size) {
    if (file == nullptr || size == nullptr) {
        errno = EINVAL;
        return false;
    }
    // Runs before fstat, so a test can change the file at exactly this point and have the new size
    // reported.
    if (std::function<void()> observer = readSeam(&Seams::fileSizeObserver))
        observer();
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// True only when the whole buffer was written; on a partial write, written still tells how much
// went out. Overlapped writes are refused, and a null buffer is accepted only with n = 0.
bool WriteFile(HANDLE file, const void* data, unsigned int n, unsigned int* written, void* overlapped) {
    if (written != nullptr)
        *written = 0;
    if (file == nullptr || overlapped != nullptr || (data == nullptr && n != 0))
        return false;
    // One write(2) for the whole buffer; more only when the system takes
    // part of it (a full disk, a signal).
    const char* bytes = static_cast<const char*>(data);
    unsigned int done = 0;
    while (done < n) {
        ssize_t r = write(file->fd, bytes + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The next write continues behind what was taken. If 60 of 100 bytes fit and the next call
        // fails, written is 60 and the result is false.
        done += static_cast<unsigned int>(r);
    }
    if (written != nullptr)
        *written = done;
    return done == n;
}

// Waits until the file's data is on the device. The observer runs once per call, before the first
// attempt, and not again when a signal interrupts the sync.
bool FlushFileBuffers(HANDLE file) {
    if (file == nullptr)
        return false;
    if (std::function<void()> observer = readSeam(&Seams::fileSyncObserver))
        observer();
    while (fdatasync(file->fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool CloseHandle(HANDLE file) {
    if (file == nullptr)
        return false;
    // The handle is freed even when close reports an error, so a false result does not mean that
    // the call can be repeated.
    bool ok = close(file->fd) == 0;
    delete file;
    return ok;
}

// ---- time ----

void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr)
        return;
    // The fields hold local time with a resolution of one second. If the time cannot be converted,
    // the structure is cleared instead.
    std::function<std::time_t()> clock = readSeam(&Seams::wallClock);
    std::time_t now = clock ? clock() : std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        *time = SYSTEMTIME{};
        return;
    }
    time->wDay = local.tm_mday;
    // localtime_r counts months from 0 and years from 1900, so a tm_mon of 0 becomes 1 and a
    // tm_year of 100 becomes 2000.
    time->wMonth = local.tm_mon + 1;
    time->wYear = local.tm_year + 1900;
    time->wHour = local.tm_hour;
    time->wMinute = local.tm_min;
    time->wSecond = local.tm_sec;
    time->wMilliseconds = 0;
}

uint64_t GetTickCount() {
    std::function<uint64_t()> clock = readSeam(&Seams::tickClock);
    if (clock)
        return clock();
    // Milliseconds from a clock that setting the wall clock does not move, so differences can be
    // used for timing: 12 s and 345678901 ns give 12345.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// ---- locks ----

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    (void)section;
}
void DeleteCriticalSection(CRITICAL_SECTION* section) {
    (void)section;
}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    section->lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    section->unlock();
}

// ---- screen ----

HWND GetDesktopWindow() {
    // Null serves as the desktop's handle; GetWindowRect ignores the window it is given.
    return nullptr;
}

bool GetWindowRect(HWND window, RECT* rect) {
    (void)window;
    if (rect == nullptr)
        return false;
    Seams& s = seams();
    AnnotatedLock guard(s.lock);
    rect->left = 0;
    rect->top = s.screenWidth;
    rect->right = 0;
    rect->bottom = s.screenHeight;
    return true;
}

// ---- processes and system ----

namespace {

// The system log daemon's socket, written as syslog(3) writes it: one
// datagram a line, "<PRI>Mmm dd hh:mm:ss ident: text". While no daemon
// listens, a connection is tried at most once a second, so such a line costs
// no socket calls; a line written meanwhile is dropped, as it would be.
class SystemLog {
public:
    static constexpr uint64_t kRetryMs = 1000;
    static constexpr const char* kDefaultPath = "/dev/log";

    void Write(const char* text) {
        // The override is read before m_lock is taken. A changed path drops the connection and
        // clears m_everTried, so the new socket is tried at once instead of after the retry wait.
        const std::string path = readSeam(&Seams::systemLogPath);
        AnnotatedLock guard(m_lock);
        if (path != m_path) {
            Disconnect();
            m_path = path;
            m_everTried = false;
        }
        if (m_fd < 0 && !Connect())
            return;
        const std::string line = Format(text);
        // A full queue at the daemon loses this line but keeps the connection, since waiting would
        // hold up whoever logs. MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE in this
        // process.
        if (send(m_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN ||
            errno == EWOULDBLOCK)
            return;
        // The daemon went away or restarted: one new connection, if one is due.
        Disconnect();
        if (Connect())
            (void)send(m_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    uint64_t Attempts() {
        AnnotatedLock guard(m_lock);
        return m_attempts;
    }

private:
    // Makes one connection attempt unless the last was under kRetryMs ago: after one at 5000, a
    // call at 5999 returns false and one at 6000 tries again. GetTickCount takes the seams lock
    // while m_lock is held, so code holding the seams lock must not write to this log.
    bool Connect() REQUIRES(m_lock) {
        const uint64_t now = GetTickCount();
        if (m_everTried && now - m_lastAttemptMs < kRetryMs)
            return false;
        // Recorded before anything can fail, so an overlong path or a failed socket call also
        // starts the wait and counts as an attempt.
        m_everTried = true;
        m_lastAttemptMs = now;
        ++m_attempts;
        // The conditional yields a temporary string in either case; binding it to a const
        // reference keeps it alive to the end of the function.
        const std::string& path = m_path.empty() ? std::string(kDefaultPath) : m_path;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Equal length is refused too, because the copy below includes the terminating zero.
        if (path.size() >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return false;
        }
        m_fd = fd;
        return true;
    }

    void Disconnect() REQUIRES(m_lock) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    // LOG_USER | LOG_INFO is 8 | 6, so a line starts with "<14>". The day is padded with a space,
    // not a zero, and an overlong program name is cut by the size of head while the text itself is
    // kept whole.
    static std::string Format(const char* text) {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char head[64];
        std::snprintf(head, sizeof(head), "<%d>%s %2d %02d:%02d:%02d %s: ", LOG_USER | LOG_INFO,
                      kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      program_invocation_short_name);
        std::string line = head;
        line += text;
        return line;
    }

    AnnotatedMutex m_lock;
    std::string m_path GUARDED_BY(m_lock);
    int m_fd GUARDED_BY(m_lock) = -1;
    bool m_everTried GUARDED_BY(m_lock) = false;
    // Means something only once m_everTried is set; a clock may start at 0, so 0 cannot stand for
    // "no attempt yet".
    uint64_t m_lastAttemptMs GUARDED_BY(m_lock) = 0;
    uint64_t m_attempts GUARDED_BY(m_lock) = 0;
};

SystemLog& systemLog() {
    static SystemLog* log = new SystemLog;  // never destroyed: usable during exit
    return *log;
}

}  // namespace

void OSX_Log(const char* text) {
    if (text == nullptr)
        return;
    // A sink replaces the system log altogether and runs with no lock held.
    std::function<void(const char*)> sink = readSeam(&Seams::systemLogSink);
    if (sink) {
        sink(text);
        return;
    }
    systemLog().Write(text);
}

std::wstring OSX_ProcessPath(pid_t pid) {
    if (pid <= 0)
        return std::wstring();
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer));
    // readlink neither adds a terminator nor reports truncation. A result that fills the buffer
    // may be cut, so it counts as a failure and gives an empty path.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer)))
        return std::wstring();
    return toWString(std::string(buffer, static_cast<size_t>(n)));
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", "/" stays "/" and a bare name such
// as "a" gives an empty string.
std::wstring OSX_DirectoryPath(const std::wstring& path) {
    std::wstring p = path;
    while (p.size() > 1 && p.back() == L'/')
        p.pop_back();
    size_t slash = p.rfind(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    if (slash == 0)
        return L"/";
    return p.substr(0, slash);
}

bool OSX_IsProcessRunning(pid_t pid) {
    if (pid <= 0)
        return false;
    // EPERM means the process exists but may not be queried, so it counts as running.
    return getpgid(pid) >= 0 || errno == EPERM;
}

pid_t OSX_CurrentPID() {
    return getpid();
}

// Starts a program from the bundle's Frameworks folder and reports success only if it is still
// running half a second later. A program that ends sooner counts as failed, even with exit status
// 0. The caller sleeps for that time.
bool OSX_StartEmbeddedProcessWithArguments(const char* relativePath, const char* arguments) {
    if (relativePath == nullptr || *relativePath == '\0')
        return false;
    std::string program = bundlePath() + "/Contents/Frameworks/" + relativePath;

    std::vector<std::string> words;
    if (arguments != nullptr && *arguments != '\0') {
        words.emplace_back();
        for (const char* c = arguments; *c != '\0'; ++c) {
            // Every blank ends a word, and there is no quoting: "-a b" gives "-a" and "b", while
            // two blanks in a row give an empty argument between them.
            if (isBlank(*c))
                words.emplace_back();
            else
                words.back() += *c;
        }
    }
    // Holds pointers into program and words, so neither may change between here and the spawn. The
    // closing null marks the end of the list.
    std::vector<char*> argv;
    argv.push_back(&program[0]);
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    pid_t pid = 0;
    DefaultSignals signals;
    if (posix_spawn(&pid, program.c_str(), nullptr, signals.get(), argv.data(), environ) != 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    pid_t done;
    do {
        // 0 means the child is still running. An id means it has ended and this call has already
        // reaped it, so it must not be passed to reapLater.
        done = waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != 0)
        return false;
    // Still running: reap it when it ends, so it leaves no zombie behind.
    reapLater(pid, true);
    return true;
}

namespace {

// Written by the handler on whichever thread takes the signal and read by
// others (the game-connect thread's stop check): a lock-free atomic, which
// a signal handler may use.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be safe in a signal handler");

// The wake-up pipe: read end, write end (both non-blocking). Made once,
// before any handler can run, and never closed.
int wakePipe[2] = {-1, -1};
std::once_flag wakePipeMade;

// Non-blocking at both ends: the handler must not hang on a full pipe, and the draining loop needs
// a read that returns when the pipe is empty. If the pipe cannot be made, both ends stay -1 and
// the users below skip it.
void makeWakePipe() {
    std::call_once(wakePipeMade, [] {
        if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            wakePipe[0] = -1;
            wakePipe[1] = -1;
        }
    });
}

// Only write(2): safe in a signal handler. A full pipe already wakes.
void writeWakeByte() {
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

void recordStopSignal(int signal) {
    int none = 0;
    // Only the first signal is kept: after SIGTERM, a later SIGINT finds a value other than 0 and
    // changes nothing, though it still writes a wake byte.
    stopSignal.compare_exchange_strong(none, signal);
    // The handler may interrupt code that is about to read errno, and write can change it.
    const int saved = errno;
    writeWakeByte();
    errno = saved;
}

// The main loop's own thread, and a wake-up it asked for itself: its next
// wait looks at the flag before it blocks, so no byte needs to be written.
thread_local bool onMainLoopThread = false;
std::atomic<bool> ownWakeUp{false};

}  // namespace

// The read end for the main loop to poll, made on first use, or -1 if it could not be made. It
// stays owned here, so the caller must not close it.
int OSX_WakeDescriptor() {
    makeWakePipe();
    return wakePipe[0];
}

// Must be called on the main loop's own thread, as the mark is thread-local. Without it that
// thread's wake-ups go through the pipe like everyone else's.
void OSX_SetMainLoopThread() {
    onMainLoopThread = true;
}

// From the loop's own thread this writes nothing to the pipe, so polling the descriptor alone does
// not show it; the loop has to check the flag before it blocks. From other threads the byte is
// dropped if the pipe does not exist yet.
void OSX_WakeMainLoop() {
    if (onMainLoopThread) {
        ownWakeUp.store(true, std::memory_order_relaxed);
        return;
    }
    writeWakeByte();
}

// Reads and clears in one step, so several requests made since the last call count as one.
bool OSX_TakeOwnWakeUp() {
    return ownWakeUp.exchange(false, std::memory_order_relaxed);
}

// Only looks: the zero timeout makes poll return at once, and neither the flag nor the bytes in
// the pipe are consumed.
bool OSX_WakePending() {
    if (ownWakeUp.load(std::memory_order_relaxed))
        return true;
    if (wakePipe[0] < 0)
        return false;
    pollfd entry = {wakePipe[0], POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

void OSX_TakeWakeUps() {
    ownWakeUp.store(false, std::memory_order_relaxed);
    if (wakePipe[0] < 0)
        return;
    char bytes[64];
    // Reads until the pipe is empty, so many wake-ups collapse into one. Call this before looking
    // for work: a byte written afterwards then stays in the pipe and ends the next wait.
    while (read(wakePipe[0], bytes, sizeof(bytes)) > 0) {
    }
}

void OSX_InstallStopSignalHandlers() {
    // Made here because call_once and pipe creation do not belong in a signal handler, which only
    // finds the pipe ready or absent.
    makeWakePipe();
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = recordStopSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a blocking call such as read returns with EINTR when a stop signal
    // arrives, instead of being resumed by the system.
    action.sa_flags = 0;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int OSX_StopSignal() {
    // 0 until a stop signal has arrived, then the number of the first one.
    return stopSignal.load();
}

std::string OSX_StopSignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

void OSX_StopEmbeddedProcesses() {
    RunningChildren& children = runningChildren();
    AnnotatedLock guard(children.lock);
    // Not reaped yet, so each id is still the child's.
    for (pid_t pid : children.pids)
        kill(pid, SIGTERM);
}

bool OpenURLInDefaultBrowser(const std::string& url) {
    // A leading '-' would be taken by xdg-open as an option instead of a URL. The check comes
    // before the override, so a test's opener does not see such input either.
    if (url.empty() || url[0] == '-')
        return false;
    std::function<bool(const std::string&)> opener = readSeam(&Seams::urlOpener);
    if (opener)
        return opener(url);
    return openWithXdg(url);
}

// A null name gives the Resources folder itself, with a trailing slash. The result is not checked
// for existence.
std::string SYS_GetResourcePath(const char* name) {
    return bundlePath() + "/Contents/Resources/" + (name != nullptr ? name : "");
}

std::string SYS_GetResourceURL(const char* name) {
    return "file://" + SYS_GetResourcePath(name);
}

// ---- keyboard ----

unsigned short OSX_KeyToChar(int virtualKey, int nativeKeyCode, bool shift) {
    (void)nativeKeyCode;
    // Letters are given by their capital's code: 'C' without shift is 67 - 65 + 97 = 99, which is
    // 'c'.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return static_cast<unsigned short>(shift ? virtualKey : virtualKey - 'A' + 'a');
    // The string holds the shifted characters of the digits 0 to 9 in order, so '3' with shift
    // picks index 3, '#'.
    if (virtualKey >= '0' && virtualKey <= '9')
        return static_cast<unsigned short>(shift ? ")!@#$%^&*("[virtualKey - '0'] : virtualKey);
    struct Key {
        int virtualKey;
        char plain;
        char shifted;
    };
    static const Key keys[] = {
        {13, '\n', '\n'}, {32, ' ', ' '},  {47, '/', '?'},   {108, ',', '<'},
        {186, ';', ':'},  {187, '=', '+'}, {188, '.', '>'},  {189, '-', '_'},
        {219, '[', '{'},  {221, ']', '}'}, {222, '\'', '"'}, {226, '\\', '|'},
    };
    for (const Key& k : keys)
        if (k.virtualKey == virtualKey)
            return static_cast<unsigned short>(shift ? k.shifted : k.plain);
    return 0;
}

unsigned short OSX_ToUnicode(unsigned short nativeKeyCode, unsigned int modifiers) {
    // macOS key codes on a US layout; keys not listed give no character.
    struct Key {
        unsigned short code;
        char plain;
        char shifted;
    };
    static const Key layout[] = {
        {0x00, 'a', 'A'},
        {0x01, 's', 'S'},
        {0x02, 'd', 'D'},
        {0x03, 'f', 'F'},
        {0x04, 'h', 'H'},
        {0x05, 'g', 'G'},
        {0x06, 'z', 'Z'},
        {0x07, 'x', 'X'},
        {0x08, 'c', 'C'},
        {0x09, 'v', 'V'},
        {0x0B, 'b', 'B'},
        {0x0C, 'q', 'Q'},
        {0x0D, 'w', 'W'},
        {0x0E, 'e', 'E'},
        {0x0F, 'r', 'R'},
        {0x10, 'y', 'Y'},
        {0x11, 't', 'T'},
        {0x12, '1', '!'},
        {0x13, '2', '@'},
        {0x14, '3', '#'},
        {0x15, '4', '$'},
        {0x16, '6', '^'},
        {0x17, '5', '%'},
        {0x18, '=', '+'},
        {0x19, '9', '('},
        {0x1A, '7', '&'},
        {0x1B, '-', '_'},
        {0x1C, '8', '*'},
        {0x1D, '0', ')'},
        {0x1E, ']', '}'},
        {0x1F, 'o', 'O'},
        {0x20, 'u', 'U'},
        {0x21, '[', '{'},
        {0x22, 'i', 'I'},
        {0x23, 'p', 'P'},
        {0x24, '\r', '\r'},
        {0x25, 'l', 'L'},
        {0x26, 'j', 'J'},
        {0x27, '\'', '"'},
        {0x28, 'k', 'K'},
        {0x29, ';', ':'},
        {0x2A, '\\', '|'},
        {0x2B, ',', '<'},
        {0x2C, '/', '?'},
        {0x2D, 'n', 'N'},
        {0x2E, 'm', 'M'},
        {0x2F, '.', '>'},
        {0x30, '\t', '\t'},
        {0x31, ' ', ' '},
        {0x32, '`', '~'},
        {0x33, '\b', '\b'},
        {0x35, 27, 27},
        // keypad
        {0x41, '.', '.'},
        {0x43, '*', '*'},
        {0x45, '+', '+'},
        {0x4B, '/', '/'},
        {0x4C, 3, 3},
        {0x4E, '-', '-'},
        {0x51, '=', '='},
        {0x52, '0', '0'},
        {0x53, '1', '1'},
        {0x54, '2', '2'},
        {0x55, '3', '3'},
        {0x56, '4', '4'},
        {0x57, '5', '5'},
        {0x58, '6', '6'},
        {0x59, '7', '7'},
        {0x5B, '8', '8'},
        {0x5C, '9', '9'},
    };
    constexpr unsigned int kCapsLock = 1;
    constexpr unsigned int kShift = 2;
    for (const Key& key : layout) {
        if (key.code != nativeKeyCode)
            continue;
        // Caps lock inverts shift, but only for letters: key 0x00 gives 'A' with caps lock alone
        // and 'a' with both, while key 0x12 stays '1' under caps lock.
        bool shift = (modifiers & kShift) != 0;
        if (key.plain >= 'a' && key.plain <= 'z' && (modifiers & kCapsLock) != 0)
            shift = !shift;
        return static_cast<unsigned char>(shift ? key.shifted : key.plain);
    }
    // 0 as a result means no character; as a key code it is valid and stands for the letter a.
    return 0;
}

// ---- seams ----

namespace platform_osx {
namespace testing {

void SetWallClock(std::function<std::time_t()> clock) {
    writeSeam(&Seams::wallClock, std::move(clock));
}
void SetTickClock(std::function<uint64_t()> clock) {
    writeSeam(&Seams::tickClock, std::move(clock));
}

void SetScreenSize(int width, int height) {
    // Both sizes change under one lock. Two separate writeSeam calls would let a reader see the
    // new width with the old height.
    Seams& s = seams();
    AnnotatedLock guard(s.lock);
    s.screenWidth = width;
    s.screenHeight = height;
}

void SetBundlePath(const std::string& path) {
    writeSeam(&Seams::bundlePath, path);
}
void SetSharedDataFolder(const std::string& path) {
    writeSeam(&Seams::sharedDataFolder, path);
}

void SetUrlOpener(std::function<bool(const std::string&)> opener) {
    writeSeam(&Seams::urlOpener, std::move(opener));
}

void SetSystemLogSink(std::function<void(const char*)> sink) {
    writeSeam(&Seams::systemLogSink, std::move(sink));
}

void SetFileSyncObserver(std::function<void()> observer) {
    writeSeam(&Seams::fileSyncObserver, std::move(observer));
}

void SetFileSizeObserver(std::function<void()> observer) {
    writeSeam(&Seams::fileSizeObserver, std::move(observer));
}

// An empty path selects the default socket. The change takes effect with the next line written,
// which then drops the old connection.
void SetSystemLogPath(const std::string& path) {
    writeSeam(&Seams::systemLogPath, path);
}

// Counts since the process started and is not cleared by ResetAll, so a test has to compare two
// readings.
uint64_t SystemLogConnectAttempts() {
    return systemLog().Attempts();
}

void ClearStopSignal() {
    stopSignal.store(0);
}

// Restores the overrides one after another, not as one step. A recorded stop signal stays;
// ClearStopSignal removes that.
void ResetAll() {
    SetWallClock(nullptr);
    SetTickClock(nullptr);
    SetScreenSize(0, 0);
    SetBundlePath(std::string());
    SetSharedDataFolder(std::string());
    SetUrlOpener(nullptr);
    SetSystemLogSink(nullptr);
    SetFileSyncObserver(nullptr);
    SetFileSizeObserver(nullptr);
    SetSystemLogPath(std::string());
}

}  // namespace testing
}  // namespace platform_osx
