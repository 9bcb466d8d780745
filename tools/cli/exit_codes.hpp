// The tool's exit codes, told apart so scripts can react to each.
#pragma once

namespace ExitCode {
constexpr int success = 0;
constexpr int usage = 2;          // bad arguments
constexpr int signal = 3;         // the device answered with a signal the request refuses
constexpr int system = 4;         // the port could not be opened or used
constexpr int hangup = 129;       // the terminal went away (SIGHUP), as shells count it
constexpr int interrupted = 130;  // stopped by Ctrl-C or SIGTERM, as shells count it
}  // namespace ExitCode

// Ends a command whose output already told the user what went wrong.
struct ReportedExit {
    int code;
};
