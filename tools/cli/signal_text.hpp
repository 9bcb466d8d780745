// Texts of the signals that an ErrSignal names by its abbreviation.
#pragma once

#include <string>

#include "base_rs485.hpp"

// The message of the signal whose abbreviation is `abbrev`.
const std::string& signalMessage(const std::string& abbrev);

// Whether the device stayed silent (DSC) rather than answering.
bool isSilence(const BaseRS485::ErrSignal& signal);

// "ACK, ACY or ACW": the answers a send request takes.
std::string sendAnswerNames();

// "ACN (This command does not exist)".
std::string describeSignal(const std::string& abbrev);
