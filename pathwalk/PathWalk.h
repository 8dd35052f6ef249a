// The walk of a log path from "/", so that nothing another local user can
// plant redirects, reads or empties a log: POSIX only, header-only and
// including nothing of ours, so every library of the tree may use it.
//
// A folder is taken when it is a real folder of the effective user that no
// one else may write (folders above the log's folder may also be root's, and
// writable by others when sticky, as /tmp is). A folder its group may write
// counts as one others may write, unless the group holds no one but the user
// (its member list and the users whose primary group it is). The path is
// walked one name at a time, each folder opened relative to the one above
// without following a link and checked through its descriptor, so nothing
// swapped in between a check and the open is used. A link above the log's
// folder is followed only when it is root's or the user's and stands in a
// folder no one else may write; the log's folder itself is never a link. A
// file is opened relative to its folder's descriptor, never through a link,
// and taken only when it is a regular file of the effective user with no
// other name that others cannot write. Every descriptor is close-on-exec.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pathwalk {

// Who belongs to a group: the user ids of its members and of the users
// whose primary group it is (an id may appear twice); nothing when the group
// is unknown, a member name has no user, or a database cannot be read in
// full.
using GroupMembersLookup = std::function<std::optional<std::vector<uid_t>>(gid_t)>;
inline std::optional<std::vector<uid_t>> GroupMembers(gid_t gid);

struct FolderOptions {
    // Make missing folders (0700).
    bool create = false;
    // Asked about the group of each group-writable folder; empty: the
    // system's databases (GroupMembers). For tests.
    GroupMembersLookup groupMembers;
    // Called just before a missing folder is made. For tests: another
    // process may make the name first.
    std::function<void(int parent, const std::string& name)> beforeMakingFolder;
};

// Why a walk stopped: the folder refused, as walked (a followed link's
// target in place of the link), and the reason ("writable by others").
struct Refusal {
    std::string path;
    std::string reason;
};

// The folder's descriptor, or -1 with refusal filled. A name made by someone
// else between our open and our mkdir is opened and checked like any other.
inline int OpenFolder(const std::string& folder, const FolderOptions& options, Refusal& refusal);
// The descriptor of name in the folder, opened for appending (created with
// mode when missing, truncated only after the checks), or -1 with why
// filled. Never blocked by a FIFO planted at the name.
inline int OpenFile(int folder, const std::string& name, mode_t mode, bool truncate, std::string& why);
// True when name in the folder is a file OpenFile would take; a link is not.
inline bool IsAcceptedFile(int folder, const std::string& name);

namespace detail {

// As many links as the system itself follows in one path.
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

inline std::string OwnerText(uid_t uid) {
    return "owned by uid " + std::to_string(uid) + ", not by uid " + std::to_string(geteuid());
}

// Someone other than the user (or root) may change the folder's names: it is
// writable by others, or by a group with another member.
inline bool OthersMayWrite(const struct stat& status, const FolderOptions& options) {
    if ((status.st_mode & S_IWOTH) != 0) {
        return true;
    }
    if ((status.st_mode & S_IWGRP) == 0) {
        return false;
    }
    const std::optional<std::vector<uid_t>> members =
        options.groupMembers ? options.groupMembers(status.st_gid) : GroupMembers(status.st_gid);
    return !members ||
           std::any_of(members->begin(), members->end(), [](uid_t uid) { return uid != geteuid(); });
}

// Empty when the folder is taken; logFolder: the last one of the walk.
inline std::string FolderRefusal(const struct stat& status, bool othersMayWrite, bool logFolder) {
    if (!S_ISDIR(status.st_mode)) {
        return "not a folder";
    }
    if (status.st_uid != geteuid() && (logFolder || status.st_uid != 0)) {
        return OwnerText(status.st_uid);
    }
    if (othersMayWrite && (logFolder || (status.st_mode & S_ISVTX) == 0)) {
        return (status.st_mode & S_IWOTH) != 0 ? "writable by others" : "writable by a group with other members";
    }
    return std::string();
}

inline std::string FileRefusal(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_uid != geteuid()) {
        return OwnerText(status.st_uid);
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        return "writable by others";
    }
    if (status.st_nlink != 1) {
        // A second name could be a planted hard link to another file of ours.
        return status.st_nlink == 0 ? "a file removed while opened" : "a file with another name";
    }
    return std::string();
}

// The names of a path in order, without empty ones and ".".
inline std::deque<std::string> Names(const std::string& path) {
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

inline int OpenDirectory(int parent, const std::string& name) {
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why the name in parent, which did not open as a folder (openError), is
// not followed; empty when it is a link that only root or the user could
// have made, in a folder where no one else can replace it.
inline std::string UnfollowedLink(int parent, bool othersMayWriteParent, const std::string& name, bool logFolder,
                                  int openError) {
    struct stat status {};
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISLNK(status.st_mode)) {
        return S_ISDIR(status.st_mode) ? std::strerror(openError) : "not a folder";
    }
    if (logFolder) {
        return "a link";
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return "a link " + OwnerText(status.st_uid);
    }
    if (othersMayWriteParent) {
        return "a link in a folder writable by others";
    }
    return std::string();
}

inline std::string LinkTarget(int parent, const std::string& name) {
    char target[4096];
    const ssize_t size = readlinkat(parent, name.c_str(), target, sizeof target);
    return size > 0 && static_cast<size_t>(size) < sizeof target ? std::string(target, static_cast<size_t>(size))
                                                                 : std::string();
}

// One walk: the folder reached so far (parent, its path as walked and
// whether others may write it) and the names still to go.
class Walk {
public:
    Walk(const FolderOptions& options, Refusal& refusal) : m_options(options), m_refusal(refusal) {}
    ~Walk() {
        if (m_parent >= 0) {
            close(m_parent);
        }
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    int Run(const std::string& folder) {
        std::string absolute = folder;
        if (absolute.empty() || absolute[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd) == nullptr) {
                return Refuse(folder, std::strerror(errno));
            }
            absolute = absolute.empty() ? std::string(cwd) : std::string(cwd) + "/" + absolute;
        }
        m_names = Names(absolute);
        if (!OpenRoot()) {
            return -1;
        }
        int linksFollowed = 0;
        while (!m_names.empty()) {
            const std::string name = std::move(m_names.front());
            m_names.pop_front();
            const bool logFolder = m_names.empty();
            const std::string path = m_walked + "/" + name;
            int fd = OpenDirectory(m_parent, name);
            if (fd < 0 && errno == ENOENT && m_options.create) {
                if (m_options.beforeMakingFolder) {
                    m_options.beforeMakingFolder(m_parent, name);
                }
                // EEXIST: another process made the name first; what it made
                // is checked below like anything found on the path.
                if (mkdirat(m_parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
                    return Refuse(path, std::strerror(errno));
                }
                fd = OpenDirectory(m_parent, name);
            }
            if (fd < 0) {
                std::string why = UnfollowedLink(m_parent, m_othersMayWriteParent, name, logFolder, errno);
                const std::string target = why.empty() ? LinkTarget(m_parent, name) : std::string();
                if (why.empty() && (target.empty() || ++linksFollowed > kMaxLinksFollowed)) {
                    why = "a link that cannot be followed";
                }
                if (!why.empty()) {
                    return Refuse(path, why);
                }
                const std::deque<std::string> targetNames = Names(target);
                m_names.insert(m_names.begin(), targetNames.begin(), targetNames.end());
                if (target[0] == '/' && !OpenRoot()) {
                    return -1;
                }
                continue;
            }
            const std::string why = Check(fd, logFolder);
            close(m_parent);
            m_parent = fd;
            if (!why.empty()) {
                return Refuse(path, why);
            }
            m_walked = path;
        }
        const int folderFd = m_parent;
        m_parent = -1;
        return folderFd;
    }

private:
    // Empty when the folder fd is taken; also sets m_othersMayWriteParent
    // for its names.
    std::string Check(int fd, bool logFolder) {
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            return std::strerror(errno);
        }
        m_othersMayWriteParent = OthersMayWrite(status, m_options);
        return FolderRefusal(status, m_othersMayWriteParent, logFolder);
    }

    bool OpenRoot() {
        if (m_parent >= 0) {
            close(m_parent);
        }
        m_walked.clear();
        m_parent = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string why = m_parent < 0 ? std::string(std::strerror(errno)) : Check(m_parent, m_names.empty());
        if (why.empty()) {
            return true;
        }
        Refuse("/", why);
        return false;
    }

    int Refuse(const std::string& path, const std::string& why) {
        m_refusal.path = path;
        m_refusal.reason = why;
        return -1;
    }

    const FolderOptions& m_options;
    Refusal& m_refusal;
    std::deque<std::string> m_names;
    std::string m_walked;  // the path of m_parent, as walked
    int m_parent = -1;
    bool m_othersMayWriteParent = false;
};

}  // namespace detail

inline int OpenFolder(const std::string& folder, const FolderOptions& options, Refusal& refusal) {
    detail::Walk walk(options, refusal);
    return walk.Run(folder);
}

inline int OpenFile(int folder, const std::string& name, mode_t mode, bool truncate, std::string& why) {
    const int fd =
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        // A FIFO without a reader (or a device without a driver) is ENXIO.
        why = errno == ELOOP ? "a link" : errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        why = std::strerror(errno);
    } else {
        why = detail::FileRefusal(status);
    }
    if (why.empty() && (fcntl(fd, F_SETFL, O_APPEND) != 0 || (truncate && ftruncate(fd, 0) != 0))) {
        why = std::strerror(errno);
    }
    if (!why.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool IsAcceptedFile(int folder, const std::string& name) {
    struct stat status {};
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && detail::FileRefusal(status).empty();
}

inline std::optional<std::vector<uid_t>> GroupMembers(gid_t gid) {
    std::vector<char> buffer(16384);
    struct group group {};
    struct group* found = nullptr;
    int error = detail::ReadWithRoom(buffer, [&](std::vector<char>& room) {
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
        error = detail::ReadWithRoom(userBuffer, [&](std::vector<char>& room) {
            return getpwnam_r(*name, &user, room.data(), room.size(), &userFound);
        });
        // A name without a user cannot be shown to be anyone in particular.
        if (error != 0 || userFound == nullptr) {
            return std::nullopt;
        }
        members.push_back(user.pw_uid);
    }
    // The password walk's position is process-wide: one walk at a time, for
    // every library of the process (an inline function's static is one).
    static std::mutex walkLock;
    std::lock_guard<std::mutex> walk(walkLock);
    setpwent();
    for (;;) {
        // A call answering ERANGE reads the same entry again.
        error = detail::ReadWithRoom(userBuffer, [&](std::vector<char>& room) {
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

}  // namespace pathwalk
