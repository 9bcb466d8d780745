// The systemd unit, from the one unit file the Debian package installs.
#include "service_unit.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "service_unit_text.hpp"
#include "shown_text.hpp"

namespace {
// Turns the packaged unit text into a unit for another program and configuration path. serviceUnit
// first puts both paths through checkVisible, which refuses control characters and the temporary
// directories and then has checkReachable walk the parent directories; a refusal is thrown as
// UnitRefused, so no partial unit comes back. It then copies the text line by line and changes the
// ExecStart lines, the ProtectHome=yes line and the comments. The two constants are the strings it
// searches for, so they have to match the paths in the unit text exactly.
const std::string debianProgram = "/usr/bin/tarvex-gateway";
const std::string debianConfig = "/etc/tarvex/gateway.toml";

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The slash is added before the prefix test, so that /tmpfiles does not count as inside /tmp.
bool under(const std::string& path, const std::string& directory) {
    return path == directory || startsWith(path, directory + "/");
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text: a replacement that itself contains `from` is
    // not replaced again, and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The service's user is made at each start and owns nothing: it reaches a
// path only through directories that every user may enter.
void checkReachable(const std::string& what, const std::string& path) {
    // Starting at 1 skips the root. For /opt/gw/bin the directories tested are /opt and /opt/gw;
    // the last component is not.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        struct stat status {};
        if (stat(directory.c_str(), &status) != 0)
            return;  // made later, by whoever installs it
        // Only the execute bit for others counts: mode 0750 is refused, while 0711 passes although
        // the directory cannot be listed.
        if ((status.st_mode & S_IXOTH) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            throw UnitRefused("the service runs as a user of its own, which cannot reach the " +
                              what + " " + path + ": " + directory + " has mode " + mode +
                              " (chmod o+x " + directory + ", or install it elsewhere)");
        }
    }
}

void checkVisible(const std::string& what, const std::string& path) {
    if (hasControlCharacter(path))
        throw UnitRefused("the " + what + " path " + shownText(path, false) +
                          " holds a control character: rename it");
    for (const char* hidden : {"/tmp", "/var/tmp"})
        if (under(path, hidden))
            throw UnitRefused("the " + what + " " + path + " is in " + hidden +
                              ", which the service does not see: DynamicUser gives it a " + hidden +
                              " of its own, and that cannot be turned off; put it "
                              "elsewhere (the program in /opt or /usr/local, the configuration "
                              "in /etc/tarvex)");
    checkReachable(what, path);
}

bool inHome(const std::string& path) {
    return under(path, "/home") || under(path, "/root") || under(path, "/run/user");
}
}  // namespace

std::string systemdWord(const std::string& path, bool isProgram) {
    // An empty path is not plain, so it comes out as a pair of quotes and still stands as one
    // word.
    bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string("/_.+,:@=-").find(static_cast<char>(c)) != std::string::npos;
    });
    if (plain)
        return path;
    std::string word = "\"";
    // As an argument, /a b/5%$x becomes "/a b/5%%$$x" with its quotes; as the program it keeps the
    // single $.
    for (char c : path) {
        if (c == '\\' || c == '"')
            word += '\\';
        else if (c == '%' || (c == '$' && !isProgram))
            word += c;
        word += c;
    }
    return word + "\"";
}

std::string serviceUnit(const std::string& program, const std::string& config) {
    checkVisible("program", program);
    checkVisible("configuration", config);
    std::istringstream lines(serviceUnitText);
    std::string unit;
    for (std::string line; std::getline(lines, line);) {
        if (startsWith(line, "ExecStart")) {
            replaceAll(line, debianConfig, systemdWord(config, false));
            replaceAll(line, debianProgram, systemdWord(program, true));
        } else if (line == "ProtectHome=yes" && (inHome(program) || inHome(config))) {
            std::string inside = inHome(program) ? program : config;
            line = "# " + inside +
                   " is in a home directory, which ProtectHome=yes would hide: the\n"
                   "# service may read the homes, and write none of them.\n"
                   "ProtectHome=read-only";
        } else if (startsWith(line, "#")) {
            // systemd does not parse a comment, so the path goes in unquoted. Control characters
            // were refused above, so no newline can end the comment early.
            replaceAll(line, debianConfig, config);
        }
        unit += line + "\n";
    }
    return unit;
}

std::string ownProgramPath() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length; a
    // failure returns -1 and gives the empty string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}
