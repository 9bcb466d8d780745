// What the command line asks for, read before CLI11 parses it: whether
// failures should be JSON too, and which command word was typed, so a
// mistyped command gets a message that names it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// The subcommand named `name`, or null.
CLI::App* findCommand(CLI::App& app, const std::string& name);

bool wantsJson(int argc, const char* const* argv);

// The first word that is neither an option nor an option's value; empty
// when there is none.
std::string commandWord(const CLI::App& app, int argc, const char* const* argv);

// Whether --help, -h or --version was given.
bool asksForHelpOrVersion(int argc, const char* const* argv);
// Whether --version was given without --help or -h.
bool asksForVersionOnly(int argc, const char* const* argv);

// The subcommand whose name is nearest to `word` in edits, when it is close
// enough to be what was meant; empty otherwise.
std::string nearestCommand(const CLI::App& app, const std::string& word);
