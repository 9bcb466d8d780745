// The line speeds the library runs and the band of values each one takes.
#include "speed_bands.hpp"

#include "line_rate.hpp"
#include "tty_device.hpp"

namespace {
// The bands around the nominal speeds are asked of the library itself, so
// they cannot drift from what it does.
std::vector<SpeedBand> askTheLibrary() {
    std::vector<SpeedBand> bands;
    for (int nominal : nominalSpeeds) {
        speed_t line = terminalSpeed(nominal);
        SpeedBand band{nominal, nominal, nominal};
        while (band.lowest > 1 && terminalSpeed(band.lowest - 1) == line)
            --band.lowest;
        while (terminalSpeed(band.highest + 1) == line)
            ++band.highest;
        bands.push_back(band);
    }
    return bands;
}
}  // namespace

const std::vector<SpeedBand>& speedBands() {
    static const std::vector<SpeedBand> bands = askTheLibrary();
    return bands;
}

std::string speedBandText() {
    std::string text;
    for (const SpeedBand& band : speedBands())
        text += (text.empty() ? "" : ", ") + std::to_string(band.nominal) + " (" +
                std::to_string(band.lowest) + " to " + std::to_string(band.highest) + ")";
    return text;
}
