// One captured exchange as a line for people or as a JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "exchange_pairing.hpp"

// "04:59:01.123456 5 0x10 ask word -> 33 44 = 17459 (0.213 ms)", in local time.
std::string capturedText(const CapturedExchange& exchange);

// Its fields, with the time in UTC (ISO 8601, microseconds) and the latency
// in milliseconds.
nlohmann::json capturedJson(const CapturedExchange& exchange);
