// A fault in a configuration file, with its place as compilers give it.
#pragma once

#include <stdexcept>
#include <string>

class ConfigError : public std::runtime_error {
public:
    // "file:line:column: message"; line 0 leaves out the place.
    ConfigError(const std::string& file, unsigned line, unsigned column, const std::string& message)
        : std::runtime_error(line == 0 ? file + ": " + message
                                       : file + ":" + std::to_string(line) + ":" +
                                             std::to_string(column) + ": " + message) {}
};
