// The line speeds the library runs and the band of requested values that
// each one takes, as the library rounds them.
#pragma once

#include <string>
#include <vector>

struct SpeedBand {
    int nominal;  // one of nominalSpeeds
    int lowest;
    int highest;
};

const std::vector<SpeedBand>& speedBands();

// "115 (58 to 172), 230 (173 to 288), ...": for help and messages.
std::string speedBandText();
