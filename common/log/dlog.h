// The plain-text log: process-wide, four severities, one file, every line
// echoed to the system log. Any thread may log. Lines logged before Log::Open
// succeeds go to the system log only.
#pragma once

class Logger;

namespace Log {

// The process-wide logger, closed until Open succeeds; closed at exit.
extern Logger logger;

// Opens (creating folders and file) the log for appending. The path is
// expanded first ("%ALLUSERSPROFILE%", backslashes become slashes). A file
// larger than maxSize bytes is first moved to <path>.0. False when no file
// could be opened, or when the expanded path is longer than 1 023
// characters (nothing is created then).
bool Open(const wchar_t* path, int maxSize);

// printf-style; the text is cut at 4094 bytes.
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Log
