#include "common/log/logger.h"

#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kExpandedPathChars = 1024;

HANDLE openForAppend(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void systemLogError(const char* what, const std::string& path, const std::error_code& error) {
    std::string text = std::string(what) + " " + path + ": " + error.message();
    OSX_Log(text.c_str());
}

// Moves path to path + ".0", replacing an older one. Failures go to the
// system log and leave the file where it is.
void rotate(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string rotated = path + ".0";
    std::error_code error;
    if (fs::symlink_status(rotated, error).type() != fs::file_type::not_found) {
        fs::remove(rotated, error);
        if (error) {
            systemLogError("Unable to remove", rotated, error);
            return;
        }
    }
    fs::rename(path, rotated, error);
    if (error)
        systemLogError("Unable to move", path, error);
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

bool Logger::Open(const wchar_t* path, int maxSize) {
    if (path == nullptr)
        return false;
    EnterCriticalSection(&syncLock_);
    EnterCriticalSection(&lock_);
    closeFile();
    wchar_t expanded[kExpandedPathChars] = {};
    ExpandEnvironmentStringsW(path, expanded, kExpandedPathChars);
    const std::wstring widePath = expanded;
    HANDLE file = openForAppend(widePath);
    if (file != nullptr) {
        std::string narrowPath = fromWString(widePath);
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(narrowPath, error);
        if (error) {
            systemLogError("Unable to read the size of", narrowPath, error);
        } else if (maxSize >= 0 && size > static_cast<uintmax_t>(maxSize)) {
            CloseHandle(file);
            rotate(narrowPath);
            file = openForAppend(widePath);
        }
    }
    file_ = file;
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
    std::snprintf(head, sizeof(head), "%d-%d-%d %d:%d:%d:%d [%s] [0x%llx] ", time.wDay, time.wMonth,
                  time.wYear, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds, name, threadId);
    std::string line = head;
    // Control characters are escaped, so no text can start a line of its own.
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20) {
            line += *c;
        } else if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            line += escaped;
        }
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
