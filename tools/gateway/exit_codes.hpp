// The gateway's exit codes, as its --help and the unit's
// RestartPreventExitStatus= name them.
#pragma once

namespace ExitCode {
// Stopped by SIGTERM or SIGINT; --check: the file is fine; --once: every
// point answered.
constexpr int done = 0;
// An output could not start or failed (the metrics address is taken).
constexpr int outputFailed = 1;
// A usage error or a fault in the configuration: restarting cures nothing.
constexpr int badConfiguration = 2;
// --once: a device answered with a signal or not at all.
constexpr int deviceFailed = 3;
// --once: a port could not be opened or failed.
constexpr int portFailed = 4;
}  // namespace ExitCode
