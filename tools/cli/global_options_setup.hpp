// The global options on the command line: added to the top-level app and
// listed in every subcommand's help.
#pragma once

#include <CLI/CLI.hpp>

#include "global_options.hpp"

// Adds --port (default from TARVEX_PORT), --speed, --trace, --json, --local-echo and
// --lenient-header to the top-level app; they may also follow the subcommand.
void addGlobalOptions(CLI::App& app, GlobalOptions& options);

// Ends every subcommand's help with the global options, which CLI11 shows
// only in the top-level help; call once all options and subcommands exist.
void listGlobalOptionsInSubcommandHelp(CLI::App& app);
