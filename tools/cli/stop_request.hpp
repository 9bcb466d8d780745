// Stopping a command that SIGINT, SIGTERM or SIGHUP cut short: between
// exchanges, or inside one, whose wait then fails with EINTR. The command
// ends through its destructors, so the port's settings are restored.
#pragma once

#include "json_document.hpp"

// Thrown once a stop was asked for. `partial` carries what a command found
// before it, for the error document; scan fills it in on the way out.
struct Interrupted {
    Json partial = Json::object();
};

// Throws Interrupted when a stop signal has come.
void throwIfStopRequested();

// 129 for SIGHUP, 130 for SIGINT and SIGTERM.
int interruptedExitCode();
