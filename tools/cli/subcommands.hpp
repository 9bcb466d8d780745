// One function per subcommand: each adds itself to the app with its options,
// help text and the callback that runs it.
#pragma once

#include <CLI/CLI.hpp>

#include "global_options.hpp"

void addAskCommand(CLI::App& app, const GlobalOptions& options);
void addRawCommand(CLI::App& app, const GlobalOptions& options);
void addSendCommand(CLI::App& app, const GlobalOptions& options);
void addScanCommand(CLI::App& app, const GlobalOptions& options);
void addStreamCommand(CLI::App& app, const GlobalOptions& options);
void addCaptureCommand(CLI::App& app, const GlobalOptions& options);
void addDoctorCommand(CLI::App& app, const GlobalOptions& options);
void addRS485Command(CLI::App& app, const GlobalOptions& options);
