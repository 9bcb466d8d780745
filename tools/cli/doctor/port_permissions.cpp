// stat of the device file, with its owner and group by name, and the
// advice that follows from them: joining the group only where the group may
// use the port, and logging in again where the user is in it already.
#include "port_permissions.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {
// The result is a copy, so a later lookup that reuses getpwuid's static entry cannot change it. An
// id with no entry becomes its number.
std::string userName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

std::string lsMode(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    // Shifts 0400 from the owner's read bit down to the others' execute bit, so a character device
    // of mode 0660 gives "crw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

bool processHasGroup(gid_t gid) {
    // Checked apart because getgroups need not include the effective group.
    if (getegid() == gid)
        return true;
    // A size of 0 only asks for the count. A failure gives -1, which must not become a vector
    // size.
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
    count = getgroups(count, groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.end();
}

// Reads the database, not the process, so a group joined since login shows here but not in
// processHasGroup.
bool databaseListsUser(gid_t gid) {
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr)
        return false;
    // A group's member list usually omits users who have it as their primary group.
    if (user->pw_gid == gid)
        return true;
    const group* entry = getgrgid(gid);
    for (char** member = entry ? entry->gr_mem : nullptr; member && *member; ++member)
        if (user->pw_name == std::string(*member))
            return true;
    return false;
}
}  // namespace

std::optional<PortPermissions> readPortPermissions(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    PortPermissions permissions;
    permissions.owner = userName(status.st_uid);
    permissions.group = groupName(status.st_gid);
    permissions.mode = status.st_mode & 07777;
    permissions.modeText = lsMode(status.st_mode);
    // Both bits are needed: 0640 lets the group read but not write, so it counts as no use.
    permissions.groupMayUse = (status.st_mode & S_IRGRP) && (status.st_mode & S_IWGRP);
    permissions.inGroupNow = processHasGroup(status.st_gid);
    permissions.inGroupListed = databaseListsUser(status.st_gid);
    return permissions;
}

std::string permissionAdvice(const PortPermissions& p, const std::string& path,
                             bool pseudoTerminal) {
    std::string name = std::filesystem::path(path).filename().string();
    std::string facts = "you may not open " + path + " (owner " + p.owner + ", group " + p.group +
                        ", mode " + p.modeText + ")";
    // Shared by the two cases below where joining the file's group is no answer.
    std::string rule =
        pseudoTerminal
            ? "a pseudo-terminal is its maker's: run as " + p.owner +
                  ", or have its program share it with a group of yours (tarvex-sim --group NAME)"
            : "a udev rule gives it a group that may: KERNEL==\"" + name +
                  "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/99-tarvex.rules";
    // Must come first: with mode 0600, membership would change nothing.
    if (!p.groupMayUse)
        return facts + ": its group may not read and write it either; " + rule;
    if (p.group == "root")
        return facts + ": rather than joining the group root, " + rule;
    // Listed but not held means the login predates the membership, as a process keeps the groups
    // it started with.
    if (p.inGroupListed && !p.inGroupNow)
        return facts + ": you are in the group " + p.group +
               ", but this login is not yet: log in again (or run newgrp " + p.group + ")";
    return facts + ": add yourself to the group " + p.group + " (sudo usermod -aG " + p.group +
           " $USER, then log in again)";
}
