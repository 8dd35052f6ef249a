#include "ZubUtils/logging/outputs/LogFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

namespace zub {
namespace logfile {
namespace {

// As many as the system itself follows in one path.
constexpr int kMaxLinksFollowed = 40;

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
    // A second name could be a planted hard link to another file of ours.
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & S_IWOTH) == 0 &&
           status.st_nlink == 1;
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

// The names of a path in order, without empty ones and ".".
std::deque<std::string> Names(const std::string& path) {
    std::deque<std::string> names;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > begin && path.compare(begin, end - begin, ".") != 0) {
            names.push_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return names;
}

int OpenDirectory(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A link that only root or the user could have made, in a folder where no
// one else can replace it.
bool FollowableLink(int parent, const struct stat& parentStatus, const std::string& name) {
    struct stat status {};
    return fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) &&
           (status.st_uid == geteuid() || status.st_uid == 0) && (parentStatus.st_mode & S_IWOTH) == 0;
}

std::string LinkTarget(int parent, const std::string& name) {
    char target[4096];
    const ssize_t size = readlinkat(parent, name.c_str(), target, sizeof target);
    return size > 0 && static_cast<size_t>(size) < sizeof target
               ? std::string(target, static_cast<size_t>(size))
               : std::string();
}

// The root folder's descriptor in fd when it is accepted, else -1.
bool OpenRoot(int& fd, struct stat& status, bool last) {
    fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &status) == 0 && AcceptedFolder(status, last)) {
        return true;
    }
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    return false;
}

}  // namespace

int OpenFolder(const std::string& folder, bool create) {
    const std::string absolute = Absolute(folder);
    if (absolute.empty()) {
        return -1;
    }
    // One name at a time from the root, each folder opened without following
    // a link and checked through its descriptor, so nothing swapped in
    // between a check and the open is ever used.
    std::deque<std::string> names = Names(absolute);
    int parent = -1;
    struct stat parentStatus {};
    if (!OpenRoot(parent, parentStatus, names.empty())) {
        return -1;
    }
    int linksFollowed = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        int fd = OpenDirectory(parent, name.c_str());
        if (fd < 0 && errno == ENOENT && create && mkdirat(parent, name.c_str(), 0700) == 0) {
            fd = OpenDirectory(parent, name.c_str());
        }
        if (fd < 0) {
            // The log's own folder is never reached through a link.
            const std::string target =
                !last && linksFollowed < kMaxLinksFollowed && FollowableLink(parent, parentStatus, name)
                    ? LinkTarget(parent, name)
                    : std::string();
            if (target.empty()) {
                close(parent);
                return -1;
            }
            ++linksFollowed;
            std::deque<std::string> targetNames = Names(target);
            names.insert(names.begin(), targetNames.begin(), targetNames.end());
            if (target[0] == '/') {
                close(parent);
                if (!OpenRoot(parent, parentStatus, names.empty())) {
                    return -1;
                }
            }
            continue;
        }
        struct stat status {};
        const bool accepted = fstat(fd, &status) == 0 && AcceptedFolder(status, last);
        close(parent);
        if (!accepted) {
            close(fd);
            return -1;
        }
        parent = fd;
        parentStatus = status;
    }
    return parent;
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
