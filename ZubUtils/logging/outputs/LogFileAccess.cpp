#include "ZubUtils/logging/outputs/LogFileAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

namespace zub {
namespace logfile {
namespace {

// As many as the system itself follows in one path.
constexpr int kMaxLinksFollowed = 40;

// Database entries larger than this are not read.
constexpr size_t kMaxEntryBytes = 1 << 20;

// Calls read(buffer) again with twice the room while it answers ERANGE.
template <typename Read>
int ReadWithRoom(std::vector<char>& buffer, Read read) {
    int error = 0;
    while ((error = read(buffer)) == ERANGE && buffer.size() < kMaxEntryBytes) {
        buffer.resize(buffer.size() * 2);
    }
    return error;
}

std::mutex g_lookupMutex;
GroupMembersLookup g_lookup;  // guarded by g_lookupMutex; empty: the system's

bool OnlyTheUserInGroup(gid_t gid) {
    GroupMembersLookup lookup;
    {
        std::lock_guard<std::mutex> guard(g_lookupMutex);
        lookup = g_lookup;
    }
    const std::optional<std::vector<uid_t>> members = lookup ? lookup(gid) : GroupMembers(gid);
    return members &&
           std::all_of(members->begin(), members->end(), [](uid_t uid) { return uid == geteuid(); });
}

// Someone other than the user (or root) may change the folder's names: it is
// writable by others, or by a group with another member.
bool OthersMayWrite(const struct stat& status) {
    return (status.st_mode & S_IWOTH) != 0 ||
           ((status.st_mode & S_IWGRP) != 0 && !OnlyTheUserInGroup(status.st_gid));
}

bool AcceptedFolder(const struct stat& status, bool othersMayWrite, bool last) {
    if (!S_ISDIR(status.st_mode)) {
        return false;
    }
    if (status.st_uid != geteuid() && (last || status.st_uid != 0)) {
        return false;
    }
    return !othersMayWrite || (!last && (status.st_mode & S_ISVTX) != 0);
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
bool FollowableLink(int parent, bool othersMayWriteParent, const std::string& name) {
    struct stat status {};
    return !othersMayWriteParent && fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(status.st_mode) && (status.st_uid == geteuid() || status.st_uid == 0);
}

std::string LinkTarget(int parent, const std::string& name) {
    char target[4096];
    const ssize_t size = readlinkat(parent, name.c_str(), target, sizeof target);
    return size > 0 && static_cast<size_t>(size) < sizeof target
               ? std::string(target, static_cast<size_t>(size))
               : std::string();
}

// Whether the folder is accepted; othersMayWrite tells whether anyone but
// the user (or root) may write it.
bool CheckFolder(int fd, bool last, bool& othersMayWrite) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    othersMayWrite = OthersMayWrite(status);
    return AcceptedFolder(status, othersMayWrite, last);
}

// The root folder's descriptor in fd when it is accepted, else -1.
bool OpenRoot(int& fd, bool& othersMayWrite, bool last) {
    fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && CheckFolder(fd, last, othersMayWrite)) {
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
    bool othersMayWriteParent = false;
    if (!OpenRoot(parent, othersMayWriteParent, names.empty())) {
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
            const std::string target = !last && linksFollowed < kMaxLinksFollowed &&
                                               FollowableLink(parent, othersMayWriteParent, name)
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
                if (!OpenRoot(parent, othersMayWriteParent, names.empty())) {
                    return -1;
                }
            }
            continue;
        }
        const bool accepted = CheckFolder(fd, last, othersMayWriteParent);
        close(parent);
        if (!accepted) {
            close(fd);
            return -1;
        }
        parent = fd;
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

std::optional<std::vector<uid_t>> GroupMembers(gid_t gid) {
    std::vector<char> buffer(16384);
    struct group group {};
    struct group* found = nullptr;
    int error = ReadWithRoom(buffer, [&](std::vector<char>& room) {
        return getgrgid_r(gid, &group, room.data(), room.size(), &found);
    });
    if (error != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::vector<uid_t> members;
    std::vector<char> userBuffer(16384);
    struct passwd user {};
    struct passwd* userFound = nullptr;
    for (char** name = group.gr_mem; *name != nullptr; ++name) {
        error = ReadWithRoom(userBuffer, [&](std::vector<char>& room) {
            return getpwnam_r(*name, &user, room.data(), room.size(), &userFound);
        });
        // A name without a user cannot be shown to be anyone in particular.
        if (error != 0 || userFound == nullptr) {
            return std::nullopt;
        }
        members.push_back(user.pw_uid);
    }
    // The walk's position is process-wide: one walk at a time.
    static std::mutex walkLock;
    std::lock_guard<std::mutex> walk(walkLock);
    setpwent();
    for (;;) {
        // A call answering ERANGE reads the same entry again.
        error = ReadWithRoom(userBuffer, [&](std::vector<char>& room) {
            return getpwent_r(&user, room.data(), room.size(), &userFound);
        });
        if (error != 0 || userFound == nullptr) {
            break;
        }
        if (user.pw_gid == gid) {
            members.push_back(user.pw_uid);
        }
    }
    endpwent();
    // The end of the database is ENOENT.
    if (error != 0 && error != ENOENT) {
        return std::nullopt;
    }
    return members;
}

void SetGroupMembersLookup(GroupMembersLookup lookup) {
    std::lock_guard<std::mutex> guard(g_lookupMutex);
    g_lookup = std::move(lookup);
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
