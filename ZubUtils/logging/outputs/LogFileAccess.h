#pragma once

#include <cstddef>
#include <string>

namespace zub {
namespace logfile {

// The file outputs' folders and files, walked and opened as
// pathwalk/PathWalk.h says: nothing another local user can plant redirects,
// reads or empties them. Files are created 0600, missing folders 0700.

// The folder's descriptor, or -1 with refusal set (RefusalText of the
// folder refused).
int OpenFolder(const std::string& folder, bool create, std::string& refusal);
// The file's descriptor (appending), or -1 with why set to the reason;
// truncated only after the checks.
int OpenFile(int folder, const std::string& name, bool truncate, std::string& why);
// True when name in the folder is a file OpenFile would take; a link is not.
bool IsAcceptedFile(int folder, const std::string& name);
// "Refusing log path <path>: <reason>", as the outputs' Warning names a
// refusal.
std::string RefusalText(const std::string& path, const std::string& reason);
// Every byte written; false on the first failure.
bool WriteAll(int fd, const char* data, size_t size);
// "/a/b/c.log" → "/a/b" and "c.log"; a bare name lies in the working folder.
void SplitPath(const std::string& path, std::string& folder, std::string& name);

}  // namespace logfile
}  // namespace zub
