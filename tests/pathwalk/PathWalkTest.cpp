/*
 * Plants one file system layout at a time in a temporary folder, runs the folder walk and the file
 * open of pathwalk on it, and checks what was refused, why, and what was left untouched. A table
 * row holds the plant, the expected outcome and the answer the group lookup is to give. A run
 * builds top/up/logs, plants, opens the folder, opens x.log through the folder's descriptor, then
 * compares results with the row. Rows that need root are passed over when the plant fails with
 * EPERM. A second test asks the real user and group databases.
 */
#include "pathwalk/PathWalk.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison with the expected text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks at the name itself with lstat, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Tries ids upward from 60000 until the group database has no entry: with 60000 and 60001 taken,
// the result is 60002.
gid_t MissingGroup() {
    gid_t missing = 60000;
    while (getgrgid(missing) != nullptr) {
        ++missing;
    }
    return missing;
}

// Builds the refusal text for a wrong owner from the running user's own id, so it fits whoever
// runs the test: for uid 65534 under uid 1000 it is "owned by uid 65534, not by uid 1000".
std::string Owner(uid_t uid) {
    return "owned by uid " + std::to_string(uid) + ", not by uid " + std::to_string(geteuid());
}

// The folders of one case: base/top/up/logs, the log x.log in it, and a
// victim file with a folder victim.d beside top that a plant may point at.
struct Place {
    // Only works out names; the test makes the folders and the victim. Each path is built from
    // members declared before it, so the order of the declarations below must stay as it is.
    explicit Place(const std::string& base)
        : top(base + "/top"), up(top + "/up"), logs(up + "/logs"), log(logs + "/x.log"), victim(base + "/victim") {}
    std::string top, up, logs, log, victim;
    // The group of the folder a group case changed.
    gid_t group = 0;

    // Replaces up by a link (relative or absolute) to a folder of ours
    // holding logs.
    bool LinkUp(const std::string& target) {
        // A relative link is resolved from the folder that holds it, here top, so "real" means
        // top/real, while an absolute target is used as given. The link itself keeps the text of
        // target.
        const std::string real = target[0] == '/' ? target : top + "/" + target;
        // rmdir takes only empty folders, so logs goes before up, and up must be gone before the
        // link can take its name. The chain stops at the first failure, which leaves that step's
        // errno for the test to judge.
        return mkdir(real.c_str(), 0700) == 0 && mkdir((real + "/logs").c_str(), 0700) == 0 && rmdir(logs.c_str()) == 0 &&
               rmdir(up.c_str()) == 0 && symlink(target.c_str(), up.c_str()) == 0;
    }
    // Makes a folder group-writable and remembers its group.
    bool GroupWritable(const std::string& folder, mode_t mode) {
        struct stat status {};
        // The mode is set by chmod rather than at creation, so the umask cannot take the group's
        // write bit away.
        if (chmod(folder.c_str(), mode) != 0 || stat(folder.c_str(), &status) != 0) {
            return false;
        }
        // The test later expects the lookup to have been asked about exactly this group.
        group = status.st_gid;
        return true;
    }
};

// Who the case's lookup says is in the changed folder's group.
enum class Members { NOT_ASKED, ONLY_US, ANOTHER, UNKNOWN, SYSTEM };
// Whether the walk makes missing folders.
enum class Create { EITHER, NO, YES };

// Every planted path both log walks refuse or take, by the walk of
// base/top/up/logs and the file x.log in it. The refused path is below
// base (nullptr: taken, the log landing at lands, also below base).
struct Case {
    const char* what;
    std::function<bool(Place&)> plant;  // false: cannot be set up here (errno says why)
    const char* refused;
    // Compared as a whole with the reason the walk or the file open gives, not searched for as a
    // part.
    std::string reason;
    // Rows are filled in by position, so a refused row that sets members or create must also give
    // a value here; it passes "", which a refused run does not use as a landing place.
    const char* lands = "/top/up/logs/x.log";
    // Left at NOT_ASKED, the row also demands that the walk never looks up a group.
    Members members = Members::NOT_ASKED;
    Create create = Create::EITHER;
    // Run just before the walk makes the missing log folder.
    std::function<void(Place&)> meanwhile = nullptr;
};

std::vector<Case> Cases() {
    // The rows that give something away use uid 65534 as the other owner, and the expected text
    // has to name the same id.
    const std::string another = Owner(65534);
    // A chain of count links above the log folder: up -> l1 -> ... -> real.
    const auto chain = [](int count) {
        // For a count of 3 this makes l2 -> real, l1 -> l2 and up -> l1. With 41 the links are up
        // and l1 to l40, so the 41st one followed is l40, the path that row expects to be refused.
        return [count](Place& p) {
            // LinkUp is used for its real/logs folders; its own link at up is removed again so the
            // loop can make up the first link of the chain.
            if (!p.LinkUp("real") || unlink(p.up.c_str()) != 0) {
                return false;
            }
            for (int i = count - 1; i >= 0; --i) {
                // The last link, i == count - 1, points at the real folder; the others point at
                // the next number.
                const std::string target = i == count - 1 ? "real" : "l" + std::to_string(i + 1);
                const std::string name = i == 0 ? p.up : p.top + "/l" + std::to_string(i);
                if (symlink(target.c_str(), name.c_str()) != 0) {
                    return false;
                }
            }
            return true;
        };
    };
    return {
        // The file.
        {"a link to another file", [](Place& p) { return symlink(p.victim.c_str(), p.log.c_str()) == 0; },
         "/top/up/logs/x.log", "a link"},
        {"a file of another user",
         [](Place& p) {
             // The unnamed stream is closed at the end of this statement, so the file is complete
             // before its owner changes.
             std::ofstream(p.log) << "theirs";
             return chown(p.log.c_str(), 65534, 65534) == 0;
         },
         "/top/up/logs/x.log", another},
        {"a file others may write to",
         [](Place& p) {
             std::ofstream(p.log) << "theirs";
             // Set afterwards because the umask would usually strip the write bit for others from
             // a newly created file.
             return chmod(p.log.c_str(), 0666) == 0;
         },
         "/top/up/logs/x.log", "writable by others"},
        {"a FIFO", [](Place& p) { return mkfifo(p.log.c_str(), 0600) == 0; }, "/top/up/logs/x.log",
         "not a regular file"},
        {"a hard link to another file", [](Place& p) { return link(p.victim.c_str(), p.log.c_str()) == 0; },
         "/top/up/logs/x.log", "a file with another name"},
        // The log folder.
        {"a folder others may write to", [](Place& p) { return chmod(p.logs.c_str(), 0777) == 0; }, "/top/up/logs",
         "writable by others"},
        {"a folder of another user", [](Place& p) { return chown(p.logs.c_str(), 65534, 65534) == 0; },
         "/top/up/logs", another},
        {"a linked folder",
         [](Place& p) {
             return mkdir((p.victim + ".d").c_str(), 0700) == 0 && rmdir(p.logs.c_str()) == 0 &&
                    symlink((p.victim + ".d").c_str(), p.logs.c_str()) == 0;
         },
         "/top/up/logs", "a link"},
        {"a missing folder, not made", [](Place& p) { return rmdir(p.logs.c_str()) == 0; }, "/top/up/logs",
         std::strerror(ENOENT), "", Members::NOT_ASKED, Create::NO},
        {"a missing folder, made", [](Place& p) { return rmdir(p.logs.c_str()) == 0; }, nullptr, "",
         "/top/up/logs/x.log", Members::NOT_ASKED, Create::YES},
        {"a folder another process of ours makes as we would", [](Place& p) { return rmdir(p.logs.c_str()) == 0; },
         nullptr, "", "/top/up/logs/x.log", Members::NOT_ASKED, Create::YES,
         [](Place& p) { EXPECT_EQ(0, mkdir(p.logs.c_str(), 0700)); }},
        {"a link made as we would make the folder",
         [](Place& p) { return mkdir((p.victim + ".d").c_str(), 0700) == 0 && rmdir(p.logs.c_str()) == 0; },
         "/top/up/logs", "a link", "", Members::NOT_ASKED, Create::YES,
         [](Place& p) { EXPECT_EQ(0, symlink((p.victim + ".d").c_str(), p.logs.c_str())); }},
        // The folders above it.
        {"a file where a folder above is",
         [](Place& p) {
             return rmdir(p.logs.c_str()) == 0 && rmdir(p.up.c_str()) == 0 && (std::ofstream(p.up) << "x").good();
         },
         "/top/up", "not a folder"},
        {"a folder above it others may write to", [](Place& p) { return chmod(p.up.c_str(), 0777) == 0; }, "/top/up",
         "writable by others"},
        {"a sticky folder above it others may write to", [](Place& p) { return chmod(p.up.c_str(), 01777) == 0; },
         nullptr, ""},
        {"a link above the folder, of another owner",
         [](Place& p) { return p.LinkUp(p.victim + ".d") && lchown(p.up.c_str(), 65534, 65534) == 0; }, "/top/up",
         "a link " + another},
        {"a link above the folder, in a folder others may write to",
         [](Place& p) { return p.LinkUp(p.victim + ".d") && chmod(p.top.c_str(), 01777) == 0; }, "/top/up",
         "a link in a folder writable by others"},
        {"our own relative link above the folder", [](Place& p) { return p.LinkUp("real"); }, nullptr, "",
         "/top/real/logs/x.log"},
        {"our own absolute link above the folder", [](Place& p) { return p.LinkUp(p.victim + ".d"); }, nullptr, "",
         "/victim.d/logs/x.log"},
        {"40 links above the folder, as many as are followed", chain(40), nullptr, "", "/top/real/logs/x.log"},
        {"41 links above the folder", chain(41), "/top/l40", "a link that cannot be followed"},
        // A folder its group may write counts as one others may write,
        // unless the group holds no one but us.
        {"the log folder, a group with another member", [](Place& p) { return p.GroupWritable(p.logs, 0770); },
         "/top/up/logs", "writable by a group with other members", "", Members::ANOTHER},
        {"the log folder, a group of us alone", [](Place& p) { return p.GroupWritable(p.logs, 0770); }, nullptr, "",
         "/top/up/logs/x.log", Members::ONLY_US},
        {"the log folder, a group no one can tell", [](Place& p) { return p.GroupWritable(p.logs, 0770); },
         "/top/up/logs", "writable by a group with other members", "", Members::UNKNOWN},
        {"the log folder, a group missing from the database",
         [](Place& p) {
             // Giving a folder to another group needs root.
             return chown(p.logs.c_str(), static_cast<uid_t>(-1), MissingGroup()) == 0 &&
                    p.GroupWritable(p.logs, 0770);
         },
         "/top/up/logs", "writable by a group with other members", "", Members::SYSTEM},
        {"a folder above, a group with another member", [](Place& p) { return p.GroupWritable(p.up, 0770); },
         "/top/up", "writable by a group with other members", "", Members::ANOTHER},
        {"a folder above, a group of us alone", [](Place& p) { return p.GroupWritable(p.up, 0770); }, nullptr, "",
         "/top/up/logs/x.log", Members::ONLY_US},
        {"a sticky folder above, a group with another member", [](Place& p) { return p.GroupWritable(p.up, 01770); },
         nullptr, "", "/top/up/logs/x.log", Members::ANOTHER},
        {"a link in a folder of a group with another member",
         [](Place& p) { return p.LinkUp("real") && p.GroupWritable(p.top, 01770); }, "/top/up",
         "a link in a folder writable by others", "", Members::ANOTHER},
        {"a link in a folder of a group of us alone",
         [](Place& p) { return p.LinkUp("real") && p.GroupWritable(p.top, 01770); }, nullptr, "",
         "/top/real/logs/x.log", Members::ONLY_US},
    };
}

// Nothing planted is written to, emptied or followed; a taken path gets the
// line where its folder really is.
TEST(PathWalk, PlantedPathsTable) {
    // A row runs up to four times, with and without creating and truncating; one tied to NO or YES
    // runs twice. A fresh folder is used for each run, since both the plant and the log change the
    // tree.
    for (const Case& c : Cases()) {
        for (const bool create : {false, true}) {
            if ((c.create == Create::NO && create) || (c.create == Create::YES && !create)) {
                continue;
            }
            for (const bool truncate : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (create ? ", creating" : "") + (truncate ? ", truncating" : ""));
                testsupport::TempFolder folder;
                const std::string base = folder.GetPath();
                Place place(base);
                // Mode 0700 keeps the starting tree closed to group and others, so the plant alone
                // decides the outcome.
                ASSERT_EQ(0, mkdir(place.top.c_str(), 0700));
                ASSERT_EQ(0, mkdir(place.up.c_str(), 0700));
                ASSERT_EQ(0, mkdir(place.logs.c_str(), 0700));
                // Read back at the end of the run to show that no link led a write or a truncation
                // here.
                std::ofstream(place.victim) << "victim";
                if (!c.plant(place)) {
                    // Giving a file away needs root; the other cases still run.
                    if (errno != EPERM) {
                        ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
                    }
                    continue;
                }
                // What the plant left at the log's name (a FIFO is not read).
                const auto content = [&] {
                    // stat follows links, so for a link planted at x.log this reads the victim's
                    // text. Anything but a regular file counts as empty, because opening a FIFO
                    // for reading would wait for a writer.
                    struct stat status {};
                    return stat(place.log.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? ReadFile(place.log)
                                                                                            : std::string();
                };
                const std::string planted = content();

                // Collects the groups the walk asks about; the lookup below writes to it by
                // reference, so it must outlive the OpenFolder call.
                std::vector<gid_t> asked;
                pathwalk::FolderOptions options;
                options.create = create;
                // SYSTEM leaves the lookup as FolderOptions sets it up, so asked stays empty for
                // those rows.
                if (c.members != Members::SYSTEM) {
                    options.groupMembers = [&](gid_t gid) -> std::optional<std::vector<uid_t>> {
                        asked.push_back(gid);
                        if (c.members == Members::ONLY_US) {
                            return std::vector<uid_t>{geteuid()};
                        }
                        if (c.members == Members::ANOTHER) {
                            // Any uid other than ours will do as the second member.
                            return std::vector<uid_t>{geteuid(), geteuid() + 1};
                        }
                        // Covers UNKNOWN, and NOT_ASKED too, where a call already breaks the
                        // expectation that asked is empty.
                        return std::nullopt;
                    };
                }
                int made = 0;
                options.beforeMakingFolder = [&](int, const std::string& name) {
                    ++made;
                    // The race is played out here: the row puts its own folder or link at the name
                    // after the walk found it missing and before the walk makes it.
                    if (c.meanwhile && name == "logs") {
                        c.meanwhile(place);
                    }
                };
                pathwalk::Refusal refusal;
                const int logs = pathwalk::OpenFolder(place.logs, options, refusal);
                std::string why;
                // A refused folder skips the open and leaves -1, so the refusal checks below hold
                // for both kinds of refusal.
                const int fd = logs < 0 ? -1 : pathwalk::OpenFile(logs, "x.log", 0600, truncate, why);
                // Asked after the open, so in a taken run x.log already exists.
                const bool fileAccepted = logs >= 0 && pathwalk::IsAcceptedFile(logs, "x.log");
                // The number in logs is still compared below, but the descriptor is not used
                // again; fd stays open on its own.
                if (logs >= 0) {
                    close(logs);
                }
                if (c.members == Members::NOT_ASKED || c.members == Members::SYSTEM) {
                    EXPECT_TRUE(asked.empty());
                } else {
                    // One entry and no more: the group is looked up a single time in a walk.
                    EXPECT_EQ(std::vector<gid_t>{place.group}, asked);
                }
                // The condition covers both parts of the "or". Rows that run with either setting
                // have nothing the walk gets to make, so they expect 0 even when creating is on.
                EXPECT_EQ(c.meanwhile || c.create == Create::YES ? 1 : 0, made);

                if (c.refused == nullptr) {
                    EXPECT_GE(fd, 0) << refusal.path << ": " << refusal.reason << why;
                    if (fd < 0) {
                        continue;
                    }
                    EXPECT_TRUE(fileAccepted);
                    EXPECT_EQ(4, write(fd, "line", 4));
                    close(fd);
                    // Reads from the real folder rather than through place.log, which shows where
                    // the link led. None of the taken rows plants an x.log, so the content is
                    // exactly this line with or without truncation.
                    EXPECT_EQ("line", ReadFile(base + c.lands));
                    struct stat status {};
                    EXPECT_EQ(0, lstat((base + c.lands).c_str(), &status));
                    // The mask keeps the special bits as well, so a set-uid or sticky bit would
                    // fail too.
                    EXPECT_EQ(0600u, status.st_mode & 07777);
                } else {
                    EXPECT_EQ(-1, fd);
                    EXPECT_FALSE(fileAccepted);
                    const std::string refused = base + c.refused;
                    // A refusal of the file itself comes from OpenFile through why, with the
                    // folder opened; a refusal above it comes from OpenFolder through refusal,
                    // which also names the path.
                    if (refused == place.log) {
                        EXPECT_GE(logs, 0);
                        EXPECT_EQ(c.reason, why);
                    } else {
                        EXPECT_EQ(-1, logs);
                        EXPECT_EQ(refused, refusal.path);
                        EXPECT_EQ(c.reason, refusal.reason);
                    }
                    // Also holds when truncate was asked for: a file must be refused before it is
                    // emptied.
                    EXPECT_EQ(planted, content());
                }
                EXPECT_EQ("victim", ReadFile(place.victim));
                // victim.d is a proper destination only for the row whose own link leads there. In
                // the other rows neither name may appear: the first would come from following a
                // linked logs, the second from following a linked up.
                if (std::string(c.lands) != "/victim.d/logs/x.log") {
                    EXPECT_FALSE(Exists(place.victim + ".d/x.log"));
                    EXPECT_FALSE(Exists(place.victim + ".d/logs/x.log"));
                }
            }
        }
    }
}

// Our primary group holds us (a primary group seldom lists its users: they
// come from the user database), and a group no database knows has no
// answer.
TEST(PathWalk, GroupMembersFromTheDatabases) {
    const struct passwd* me = getpwuid(geteuid());
    ASSERT_NE(nullptr, me);
    // Copied out at once, because getpwuid returns shared storage that a later lookup may
    // overwrite.
    const gid_t primary = me->pw_gid;
    // Some systems run under a primary group with no entry of its own; that half of the test is
    // then left out.
    if (getgrgid(primary) != nullptr) {
        const std::optional<std::vector<uid_t>> members = pathwalk::GroupMembers(primary);
        ASSERT_TRUE(members.has_value());
        EXPECT_NE(members->end(), std::find(members->begin(), members->end(), geteuid()));
    }
    // Expects no value at all, which a caller can tell apart from a group with an empty list.
    EXPECT_FALSE(pathwalk::GroupMembers(MissingGroup()).has_value());
}

}  // namespace
