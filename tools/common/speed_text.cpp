// The library's nominal speeds written as a list.
#include "speed_text.hpp"

#include "line_rate.hpp"

std::string nominalSpeedText() {
    std::string text;
    for (size_t i = 0; i < nominalSpeeds.size(); ++i)
        text += (i == 0                          ? ""
                 : i + 1 == nominalSpeeds.size() ? " or "
                                                 : ", ") +
                std::to_string(nominalSpeeds[i]);
    return text;
}
