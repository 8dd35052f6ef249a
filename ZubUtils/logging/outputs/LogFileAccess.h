#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zub {
namespace logfile {

// The file outputs' files, opened so that nothing another local user can
// plant redirects, reads or empties them: the folder is a real folder of the
// effective user that others cannot write to (folders above it belong to the
// user or to root, and are writable by others only with the sticky bit); a
// folder its group may write counts as writable by others, unless the group
// has no member but the user (its member list and the users whose primary
// group it is). The path is walked from "/" one name at a time, each folder
// opened relative to the one above without following a link; a link above
// the last folder is followed only when it is root's or the user's and
// stands in a folder others cannot write to. The file is opened relative to
// the folder's descriptor, never through a link, created 0600, and taken
// only when it is a regular file of the effective user with no other name,
// that others cannot write to. Every descriptor is close-on-exec.

// The folder's descriptor, or -1. With create, missing folders are made
// (0700).
int OpenFolder(const std::string& folder, bool create);
// The file's descriptor (appending), or -1; truncated only after the checks.
int OpenFile(int folder, const std::string& name, bool truncate);
// True when name in the folder is a file OpenFile would take; a link is not.
bool IsAcceptedFile(int folder, const std::string& name);
// Every byte written; false on the first failure.
bool WriteAll(int fd, const char* data, size_t size);
// Who belongs to a group, from the group and user databases: the user ids
// of its members and of the users whose primary group it is (an id may
// appear twice); nothing when the group is unknown or either database
// cannot be read in full.
std::optional<std::vector<uid_t>> GroupMembers(gid_t gid);
// For tests: replaces GroupMembers in the walk; an empty function restores
// it.
using GroupMembersLookup = std::function<std::optional<std::vector<uid_t>>(gid_t)>;
void SetGroupMembersLookup(GroupMembersLookup lookup);
// "/a/b/c.log" → "/a/b" and "c.log"; a bare name lies in the working folder.
void SplitPath(const std::string& path, std::string& folder, std::string& name);

}  // namespace logfile
}  // namespace zub
