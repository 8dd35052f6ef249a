#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The cases of the rule both log-folder walks apply: a folder its group may
// write counts as one others may write, unless the group holds no one but
// us. Each case makes one folder of top/up/logs group-writable.
struct GroupWritableCase {
    enum Members { ONLY_US, ANOTHER, UNKNOWN, NO_SUCH_GROUP };  // the last: the system's lookup
    const char* what;
    const char* folder;  // "logs", "up" (above it) or "" (top, with up our own link in it)
    mode_t mode;
    Members members;
    const char* refused;  // the refused folder, below top's parent; nullptr: taken
};
const std::vector<GroupWritableCase>& GroupWritableCases();

// A case's folders, built under parent.
class GroupWritablePlace {
public:
    // Builds parent/top/up/logs with the case's folder made group-writable.
    // Check Ready() before use: false when that needs root here.
    GroupWritablePlace(const std::string& parent, const GroupWritableCase& c);
    bool Ready() const { return m_ready; }
    // The log's path as configured, and where the file really lands.
    std::string LogPath() const { return m_top + "/up/logs/x.log"; }
    std::string RealLogPath() const { return m_real + "/logs/x.log"; }
    // The lookup's answer for the case, recording what was asked.
    std::optional<std::vector<uid_t>> Members(gid_t gid);
    // Every group asked about so far; the changed folder's alone is right.
    const std::vector<gid_t>& Asked() const { return m_asked; }
    gid_t Group() const { return m_group; }

private:
    const GroupWritableCase& m_case;
    std::string m_top;
    std::string m_real;
    gid_t m_group = 0;
    bool m_ready = false;
    std::vector<gid_t> m_asked;
};

// Checks a lookup of the system's group and user databases: our primary
// group holds us (a primary group seldom lists its users: they come from the
// user database), and a group no database knows has no answer.
void ExpectGroupMembersFromTheDatabases(
    const std::function<std::optional<std::vector<uid_t>>(gid_t)>& lookup);

}  // namespace testsupport
