// The bit rate of a speed, from the rule that opening a terminal applies.
#include "line_rate.hpp"

#include "tty_device.hpp"

unsigned lineBitRate(int kbitPerSecond) {
    speed_t speed = terminalSpeed(kbitPerSecond);
    return speed == B0 ? 0 : bitsPerSecond(speed);
}
