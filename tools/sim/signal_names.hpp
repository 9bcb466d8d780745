// Signal codes looked up by their abbreviations from the library's table.
#pragma once

#include <string>

// The code of a signal abbreviation such as "ACK", or -1 for an unknown name.
int signalCodeByName(const std::string& name);

// "ACK, ACY, ..." for messages.
std::string signalNameList();
