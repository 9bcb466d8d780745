// Delay, fill, noise, overlong runs and the split into pieces.
#include "fault_player.hpp"

#include <algorithm>

#include "frame.hpp"

namespace {
// Any byte but END keeps an overlong run unterminated.
constexpr unsigned char overlongFill = 0x55;
}  // namespace

// Puts END bytes first, then noise, then the answer or the overlong run in its place. Silence
// overrides all of it, including the delay.
std::vector<TimedWrite> playFault(const Bytes& answer, const Fault& fault) {
    if (fault.silent)
        return {};
    Bytes line(fault.leadingEnds, Slip::END);
    line.insert(line.end(), fault.noise.begin(), fault.noise.end());
    if (fault.overlong != 0)
        line.insert(line.end(), fault.overlong, overlongFill);
    else
        line.insert(line.end(), answer.begin(), answer.end());
    return splitIntoPieces(line, fault.pieces, fault.delayMs, fault.gapMs);
}

// With 7 bytes and pieces 2 and 3, it writes 2 bytes after delayMs, then 3 and the remaining 2,
// each after gapMs. Sizes beyond the end are cut or ignored, and empty input gives no write, so
// its delay is dropped too.
std::vector<TimedWrite> splitIntoPieces(const Bytes& bytes, const std::vector<size_t>& pieces,
                                        int delayMs, int gapMs) {
    if (bytes.empty())
        return {};
    auto wait = [&](const std::vector<TimedWrite>& writes) {
        // Must be asked before the new write is added, since an empty list marks the first one.
        return std::chrono::milliseconds(writes.empty() ? delayMs : gapMs);
    };
    std::vector<TimedWrite> writes;
    size_t start = 0;
    for (size_t piece : pieces) {
        if (start >= bytes.size())
            break;
        size_t size = std::min(piece, bytes.size() - start);
        writes.push_back(
            {wait(writes), Bytes(bytes.begin() + start, bytes.begin() + start + size)});
        start += size;
    }
    if (start < bytes.size())
        writes.push_back({wait(writes), Bytes(bytes.begin() + start, bytes.end())});
    return writes;
}
