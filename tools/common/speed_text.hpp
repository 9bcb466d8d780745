// The line speeds the library names, as a list people read in help and
// messages.
#pragma once

#include <string>

// "115, 230, 460 or 921", from the library's nominalSpeeds.
std::string nominalSpeedText();
