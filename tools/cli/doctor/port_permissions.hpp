// Who may open a port: its owner, group and mode, and whether this user is
// in that group, so doctor advises from the file's real settings.
#pragma once

#include <optional>
#include <string>

struct PortPermissions {
    std::string owner;
    std::string group;
    unsigned mode = 0;           // permission bits, such as 0660
    std::string modeText;        // "crw-rw----", as ls shows it
    bool groupMayUse = false;    // the group may read and write
    bool inGroupNow = false;     // this process has the group
    bool inGroupListed = false;  // the group database lists this user in it
};

// Empty when the file cannot be examined (it does not exist, say).
std::optional<PortPermissions> readPortPermissions(const std::string& path);

// What to do when opening failed with EACCES. A pseudo-terminal belongs to
// the program that made it, so no udev rule reaches it.
std::string permissionAdvice(const PortPermissions& permissions, const std::string& path,
                             bool pseudoTerminal);
