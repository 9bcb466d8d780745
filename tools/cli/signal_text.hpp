// Texts of the signals that an ErrSignal names by its abbreviation.
#pragma once

#include <string>

// The message of the signal whose abbreviation is `abbrev`.
const std::string& signalMessage(const std::string& abbrev);

// "ACN (This command does not exist)".
std::string describeSignal(const std::string& abbrev);
