/*
 * Gives the file outputs one way to open folders and files, through pathwalk, and to write whole
 * buffers. A caller splits the path, opens the folder and then opens the name relative to that
 * descriptor, which it has to close itself.
 */
#include "ZubUtils/logging/outputs/LogFileAccess.h"

#include <unistd.h>

#include <cerrno>

#include "pathwalk/PathWalk.h"

namespace zub {
namespace logfile {

int OpenFolder(const std::string& folder, bool create, std::string& refusal) {
    pathwalk::FolderOptions options;
    options.create = create;
    pathwalk::Refusal refused;
    const int fd = pathwalk::OpenFolder(folder, options, refused);
    if (fd < 0) {
        refusal = RefusalText(refused.path, refused.reason);
    }
    return fd;
}

int OpenFile(int folder, const std::string& name, bool truncate, std::string& why) {
    return pathwalk::OpenFile(folder, name, 0600, truncate, why);
}

bool IsAcceptedFile(int folder, const std::string& name) {
    return pathwalk::IsAcceptedFile(folder, name);
}

std::string RefusalText(const std::string& path, const std::string& reason) {
    return "Refusing log path " + path + ": " + reason;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than asked: of 10 bytes with 6 taken, data moves on by 6 and
        // size becomes 4. After a failure the part already written stays in the file.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        // For "/c.log" the slash is at 0 and the part before it is empty, so the root is named
        // outright.
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace logfile
}  // namespace zub
