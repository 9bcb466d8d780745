// The kernel RS-485 mode in words and JSON, for tarvex rs485 and doctor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json_document.hpp"
#include "rs485_mode.hpp"

// "unsupported", "readable", "read-only", "refused" or "settable".
std::string accessName(RS485Access access);
// What the access means, for people: "the port's driver has no RS-485 mode".
std::string accessMeaning(RS485Access access);

Json modeJson(const RS485Mode& mode);
// Each setting by the name of its tarvex rs485 set option, and its value:
// {"rts-on-send", "high"}, {"delay-before", "0 ms"}, ...; "mode" comes first.
std::vector<std::pair<std::string, std::string>> modeSettings(const RS485Mode& mode);
// "on: RTS high on send, low after; delays 0 ms before, 0 ms after; ..." or "off".
std::string modeSummary(const RS485Mode& mode);
// "delay-before 100 ms instead of 500 ms, ..." for the settings that differ.
std::string modeDifferences(const RS485Mode& requested, const RS485Mode& applied);
