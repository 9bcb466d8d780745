// Reading the devices to play from a JSON description, with messages that
// name the file and the place of every mistake.
#pragma once

#include <stdexcept>
#include <string>

#include "device_table.hpp"

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a description; `origin` names it in messages.
DeviceTable parseDescription(const std::string& text, const std::string& origin);

DeviceTable loadDescription(const std::string& path);
