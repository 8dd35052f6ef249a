/*
 * Sets up real folders on disk for the cases of group-writable log folders, and plays the group
 * lookup that goes with them. The constructor builds the tree, changes one folder and reads back
 * its group; Members then answers for that group as the case demands. A separate check runs a
 * given lookup against the system's own databases.
 */
#include "tests/support/GroupWritableFolders.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Counts up from 60000 to the first id for which getgrgid finds no entry.
gid_t MissingGroup() {
    gid_t missing = 60000;
    while (getgrgid(missing) != nullptr) {
        ++missing;
    }
    return missing;
}

}  // namespace

const std::vector<GroupWritableCase>& GroupWritableCases() {
    using C = GroupWritableCase;
    static const std::vector<GroupWritableCase> cases = {
        {"the log folder, a group with another member", "logs", 0770, C::ANOTHER, "/top/up/logs"},
        {"the log folder, a group of us alone", "logs", 0770, C::ONLY_US, nullptr},
        {"the log folder, a group no one can tell", "logs", 0770, C::UNKNOWN, "/top/up/logs"},
        {"the log folder, a group missing from the database", "logs", 0770, C::NO_SUCH_GROUP, "/top/up/logs"},
        {"a folder above, a group with another member", "up", 0770, C::ANOTHER, "/top/up"},
        {"a folder above, a group of us alone", "up", 0770, C::ONLY_US, nullptr},
        {"a sticky folder above, a group with another member", "up", 01770, C::ANOTHER, nullptr},
        {"a link in a folder of a group with another member", "", 01770, C::ANOTHER, "/top/up"},
        {"a link in a folder of a group of us alone", "", 01770, C::ONLY_US, nullptr},
    };
    return cases;
}

// Keeps a reference to the case, which must outlive this object; those from GroupWritableCases are
// static and do.
GroupWritablePlace::GroupWritablePlace(const std::string& parent, const GroupWritableCase& c)
    : m_case(c), m_top(parent + "/top") {
    // An empty folder name picks the link layout: the tree is top/real/logs and top/up links to
    // real, so LogPath goes through top/up while RealLogPath names top/real.
    const bool viaLink = c.folder[0] == '\0';
    m_real = m_top + (viaLink ? "/real" : "/up");
    if (mkdir(m_top.c_str(), 0700) != 0 || mkdir(m_real.c_str(), 0700) != 0 ||
        mkdir((m_real + "/logs").c_str(), 0700) != 0 ||
        (viaLink && symlink("real", (m_top + "/up").c_str()) != 0)) {
        ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
        return;
    }
    // With a link it is top that changes, the folder holding the link; otherwise it is up or logs,
    // as the case says.
    const std::string changed = viaLink ? m_top : std::string(c.folder) == "up" ? m_real : m_real + "/logs";
    // The mode is set by chmod because mkdir's mode is cut by the umask, which would commonly take
    // away the group's write bit.
    if (chmod(changed.c_str(), c.mode) != 0) {
        ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
        return;
    }
    if (c.members == GroupWritableCase::NO_SUCH_GROUP) {
        // An owner of -1 leaves the owner as it is, so only the group changes.
        if (chown(changed.c_str(), static_cast<uid_t>(-1), MissingGroup()) != 0) {
            // Giving a folder to another group needs root.
            EXPECT_EQ(EPERM, errno) << std::strerror(errno);
            return;
        }
    }
    // The group is read back from the folder, not assumed to be the process's own: a new folder
    // may inherit its parent's group.
    struct stat status {};
    if (stat(changed.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
        return;
    }
    m_group = status.st_gid;
    m_ready = true;
}

std::optional<std::vector<uid_t>> GroupWritablePlace::Members(gid_t gid) {
    m_asked.push_back(gid);
    // A group other than the changed folder's gets no answer, the same as one whose members can't
    // be told.
    if (gid != m_group || m_case.members == GroupWritableCase::UNKNOWN) {
        return std::nullopt;
    }
    if (m_case.members == GroupWritableCase::ONLY_US) {
        return std::vector<uid_t>{geteuid()};
    }
    // One id above our own is enough for another member; no such user has to exist.
    return std::vector<uid_t>{geteuid(), geteuid() + 1};
}

void ExpectGroupMembersFromTheDatabases(
    const std::function<std::optional<std::vector<uid_t>>(gid_t)>& lookup) {
    const struct passwd* me = getpwuid(geteuid());
    ASSERT_NE(nullptr, me);
    const gid_t primary = me->pw_gid;
    // Skipped where our primary group has no entry of its own, as there is then no member list to
    // expect.
    if (getgrgid(primary) != nullptr) {
        const std::optional<std::vector<uid_t>> members = lookup(primary);
        ASSERT_TRUE(members.has_value());
        EXPECT_NE(members->end(), std::find(members->begin(), members->end(), geteuid()));
    }
    EXPECT_FALSE(lookup(MissingGroup()).has_value());
}

}  // namespace testsupport
