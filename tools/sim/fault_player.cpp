// Delay, fill, noise, overlong runs and the split into pieces.
#include "fault_player.hpp"

#include <algorithm>

#include "frame.hpp"

namespace {
// Any byte but END keeps an overlong run unterminated.
constexpr unsigned char overlongFill = 0x55;
}  // namespace

std::vector<TimedWrite> playFault(const Bytes& answer, const Fault& fault) {
    if (fault.silent)
        return {};
    Bytes line(fault.leadingEnds, Slip::END);
    line.insert(line.end(), fault.noise.begin(), fault.noise.end());
    if (fault.overlong != 0)
        line.insert(line.end(), fault.overlong, overlongFill);
    else
        line.insert(line.end(), answer.begin(), answer.end());
    if (line.empty())
        return {};

    std::vector<TimedWrite> writes;
    size_t start = 0;
    for (size_t piece : fault.pieces) {
        if (start >= line.size())
            break;
        size_t size = std::min(piece, line.size() - start);
        writes.push_back({writes.empty() ? fault.delayMs : fault.gapMs,
                          Bytes(line.begin() + start, line.begin() + start + size)});
        start += size;
    }
    if (start < line.size() || writes.empty())
        writes.push_back({writes.empty() ? fault.delayMs : fault.gapMs,
                          Bytes(line.begin() + start, line.end())});
    return writes;
}
