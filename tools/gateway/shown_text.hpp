// Text from outside (a file, a command line) as a message shows it: a
// control character escaped as TOML writes it (\u0000), so that a NUL cannot
// cut the message nor a newline split it.
#pragma once

#include <string>

bool hasControlCharacter(const std::string& text);

// `text` with its control characters escaped; with `quoted`, also in
// double quotes with '"' and '\' escaped, as a TOML string.
std::string shownText(const std::string& text, bool quoted);
