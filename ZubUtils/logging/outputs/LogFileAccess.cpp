#include "ZubUtils/logging/outputs/LogFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zub {
namespace logfile {
namespace {

bool AcceptedFolder(const struct stat& status, bool last) {
    if (!S_ISDIR(status.st_mode)) {
        return false;
    }
    if (status.st_uid != geteuid() && (last || status.st_uid != 0)) {
        return false;
    }
    return (status.st_mode & S_IWOTH) == 0 || (!last && (status.st_mode & S_ISVTX) != 0);
}

bool AcceptedFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & S_IWOTH) == 0;
}

std::string Absolute(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/') {
        return folder;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return std::string();
    }
    return folder.empty() || folder == "." ? std::string(cwd) : std::string(cwd) + "/" + folder;
}

}  // namespace

int OpenFolder(const std::string& folder, bool create) {
    const std::string absolute = Absolute(folder);
    if (absolute.empty()) {
        return -1;
    }
    // Each folder above the last one, from the root down.
    for (size_t slash = absolute.find('/', 1); slash != std::string::npos;
         slash = absolute.find('/', slash + 1)) {
        if (absolute.find_first_not_of('/', slash) == std::string::npos) {
            break;  // trailing slashes
        }
        const std::string above = absolute.substr(0, slash);
        if (create) {
            mkdir(above.c_str(), 0700);  // an existing one is checked below
        }
        struct stat status {};
        if (stat(above.c_str(), &status) != 0 || !AcceptedFolder(status, false)) {
            return -1;
        }
    }
    if (create) {
        mkdir(absolute.c_str(), 0700);
    }
    const int fd = open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !AcceptedFolder(status, true)) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenFile(int folder, const std::string& name, bool truncate) {
    // Never blocked by a FIFO planted at the name.
    const int fd = openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !AcceptedFile(status) || fcntl(fd, F_SETFL, O_APPEND) != 0 ||
        (truncate && ftruncate(fd, 0) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsAcceptedFile(int folder, const std::string& name) {
    struct stat status {};
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && AcceptedFile(status);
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
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace logfile
}  // namespace zub
