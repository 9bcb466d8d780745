// A frame heard outside an exchange, decoded and told apart.
#include "arrivals.hpp"

#include "frame.hpp"

Arrivals::Frame Arrivals::finish() {
    size_t n = decodeFrame(buffer.data(), kept, buffer.data());
    if (n == 1 && buffer[0] > 0x80)
        return {Kind::signal, {0, 0}};
    if (n < 3 || crc8(buffer.data(), n) != 0)
        return {Kind::broken, {0, 0}};
    return {Kind::data, {buffer[0], buffer[1]}};
}
