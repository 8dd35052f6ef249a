// The logger behind the Log:: functions (dlog.h). A Logger may be used from
// any thread; it needs no set-up before Open (constant-initialised), so it
// can log from static initialisers.
#pragma once

#include <cstdint>
#include <string>

#include "common/platform/platform_osx.h"

class Logger {
public:
    enum Severity { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    struct SeverityToString {
        static const char* const severities[4];  // "Debug" ... "Error"
    };

    constexpr Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // See Log::Open. Opening again closes the earlier file first. Fails,
    // creating nothing, when the expanded path does not fit 1 023 characters.
    bool Open(const wchar_t* path, int maxSize);
    // Opens an expanded path for appending (CreateFileW's checks); a file
    // larger than maxSize bytes (negative: no limit) is first moved to path +
    // ".0", replacing an older one, within the one folder walked. nullptr on
    // failure.
    static HANDLE OpenRotated(const std::wstring& path, int64_t maxSize);
    // Writes one line "<d>-<m>-<y> <h>:<m>:<s>:0 [<severity>] [<thread>] <text>\n"
    // to the file (when open, one write of the whole line) and then to the
    // system log. An Error line is synchronised to disk before Log returns,
    // as is the file when it is closed. text is not a format.
    void Log(Severity severity, const char* text);

    // The line Log writes, without I/O. Control characters of text (below
    // 0x20) are escaped: "\n", "\r", else "\xNN".
    static std::string FormatLine(const SYSTEMTIME& time, Severity severity, unsigned long long threadId,
                                  const char* text);

private:
    // Syncs, closes and forgets the file; both locks held.
    void closeFile();

    HANDLE file_ = nullptr;
    // Held to write a line and to change file_.
    CRITICAL_SECTION lock_;
    // Held around a sync and around a change of file_ (taken before lock_),
    // so a sync never runs on a closed file and never holds up writers.
    CRITICAL_SECTION syncLock_;
};
