/// @file
/// What a line speed means on the wire: the bit rate a speed in kbit/s
/// selects, and how many bits each byte takes.
#pragma once

#include <array>

#include "export.hpp"

/// The speeds in kbit/s that name the four line rates, 115200 to 921600
/// bit/s; other speeds in each band run at the same rate (see lineBitRate).
constexpr std::array<int, 4> nominalSpeeds = {115, 230, 460, 921};

/// Bits a byte takes on the line as the library sets it up: a start bit, 8
/// data bits and one stop bit.
constexpr unsigned characterBits = 10;

/// Bits a byte takes on a terminal set to two stop bits, a setting the
/// library keeps.
constexpr unsigned characterBitsTwoStopBits = 11;

/// The line's bit rate in bit/s for a speed in kbit/s, as openRS485 runs the
/// line: the speed divided by 115.2 and rounded to the nearest whole
/// multiple, halves to even, times 115200; 0 for a speed it refuses. So 115
/// gives 115200, 288 gives 230400 and 300 gives 0. Never throws.
TARVEX_API unsigned lineBitRate(int kbitPerSecond);
