#include "common/log/logger.h"

#include <errno.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

constexpr int kExpandedPathChars = 1024;

void systemLogError(const char* what, const std::string& path, int error) {
    std::string text = std::string(what) + " " + path + ": " + std::generic_category().message(error);
    OSX_Log(text.c_str());
}

// Moves name to name + ".0" in folder, replacing an older one. Failures go
// to the system log and leave the file where it is.
void rotate(HANDLE folder, const std::wstring& name, const std::string& path) {
    const std::wstring rotated = name + L".0";
    if (!OSX_DeleteFileIn(folder, rotated) && errno != ENOENT) {
        systemLogError("Unable to remove", path + ".0", errno);
        return;
    }
    if (!OSX_MoveFileIn(folder, name, rotated))
        systemLogError("Unable to move", path, errno);
}

}  // namespace

const char* const Logger::SeverityToString::severities[4] = {"Debug", "Info", "Warning", "Error"};

Logger::~Logger() {
    EnterCriticalSection(&syncLock_);
    EnterCriticalSection(&lock_);
    closeFile();
    LeaveCriticalSection(&lock_);
    LeaveCriticalSection(&syncLock_);
}

void Logger::closeFile() {
    if (file_ != nullptr) {
        FlushFileBuffers(file_);
        CloseHandle(file_);
    }
    file_ = nullptr;
}

HANDLE Logger::OpenRotated(const std::wstring& path, int64_t maxSize) {
    HANDLE file = nullptr;
    // Everything after the walk happens in the folder it opened, whatever
    // is renamed or linked on the path meanwhile.
    HANDLE folder = path.empty() ? nullptr : OSX_OpenFileFolder(path);
    if (folder != nullptr) {
        const std::wstring name = path.substr(path.rfind(L'/') + 1);
        file = OSX_CreateFileIn(folder, name);
        uint64_t size = 0;
        if (file != nullptr && !GetFileSizeEx(file, &size)) {
            systemLogError("Unable to read the size of", fromWString(path), errno);
        } else if (file != nullptr && maxSize >= 0 && size > static_cast<uint64_t>(maxSize)) {
            CloseHandle(file);
            rotate(folder, name, fromWString(path));
            file = OSX_CreateFileIn(folder, name);
        }
        CloseHandle(folder);
    }
    return file;
}

bool Logger::Open(const wchar_t* path, int maxSize) {
    if (path == nullptr)
        return false;
    EnterCriticalSection(&syncLock_);
    EnterCriticalSection(&lock_);
    closeFile();
    wchar_t expanded[kExpandedPathChars] = {};
    // A path cut to fit the buffer could name another file: none is opened.
    const unsigned int needed = ExpandEnvironmentStringsW(path, expanded, kExpandedPathChars);
    if (needed <= static_cast<unsigned int>(kExpandedPathChars))
        file_ = OpenRotated(expanded, maxSize);
    else
        OSX_Log("Log path too long once expanded: not opened");
    bool open = file_ != nullptr;
    LeaveCriticalSection(&lock_);
    LeaveCriticalSection(&syncLock_);
    return open;
}

std::string Logger::FormatLine(const SYSTEMTIME& time, Severity severity, unsigned long long threadId,
                               const char* text) {
    const char* name =
        severity >= Debug && severity <= Error ? SeverityToString::severities[severity] : "Unknown";
    char head[160];
    const int headLength =
        std::snprintf(head, sizeof(head), "%d-%d-%d %d:%d:%d:%d [%s] [0x%llx] ", time.wDay, time.wMonth,
                      time.wYear, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds, name, threadId);
    const char* c = text != nullptr ? text : "";
    std::string line;
    line.reserve(sizeof(head) + std::strlen(c) + 1);
    line.append(head, headLength > 0 ? std::min(static_cast<size_t>(headLength), sizeof(head) - 1) : 0);
    // Control characters are escaped, so no text can start a line of its own;
    // the runs between them are copied whole.
    for (;;) {
        const char* const run = c;
        while (static_cast<unsigned char>(*c) >= 0x20)
            ++c;
        line.append(run, static_cast<size_t>(c - run));
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '\0')
            break;
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            line += escaped;
        }
        ++c;
    }
    line += '\n';
    return line;
}

void Logger::Log(Severity severity, const char* text) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    const std::string line = FormatLine(now, severity, static_cast<unsigned long long>(pthread_self()), text);
    EnterCriticalSection(&lock_);
    if (file_ != nullptr)
        WriteFile(file_, line.data(), static_cast<unsigned int>(line.size()), nullptr, nullptr);
    LeaveCriticalSection(&lock_);
    if (severity == Error) {
        // Outside the write lock, so other writers never wait for the disk;
        // the sync lock keeps the file open meanwhile.
        EnterCriticalSection(&syncLock_);
        EnterCriticalSection(&lock_);
        const HANDLE file = file_;
        LeaveCriticalSection(&lock_);
        if (file != nullptr)
            FlushFileBuffers(file);
        LeaveCriticalSection(&syncLock_);
    }
    OSX_Log(line.c_str());
}
