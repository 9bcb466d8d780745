// A frame is intact when it decodes without a broken escape to a payload of
// at least address and command and its check byte tests 0; a one-byte body
// above 0x80 is a signal, which carries no check byte.
#include "heard_frame.hpp"

#include "frame.hpp"
#include "frame_cutter.hpp"

namespace {
// Address, command and the check byte.
constexpr size_t shortestIntactBody = 3;
// Signal codes lie above this.
constexpr unsigned char highestNonSignal = 0x80;

// ESC must be followed by ESC_END or ESC_ESC; anything else, the END
// included, breaks the escape.
bool escapesBroken(const unsigned char* raw, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (raw[i] == Slip::ESC &&
            (i + 1 == length || (raw[i + 1] != Slip::ESC_END && raw[i + 1] != Slip::ESC_ESC)))
            return true;
    return false;
}
}  // namespace

HeardFrame judgeFrame(const std::vector<unsigned char>& line) {
    HeardFrame frame;
    frame.line = line;
    size_t start = 0;
    while (start < line.size() && line[start] == Slip::END)
        ++start;
    bool ended = !line.empty() && line.back() == Slip::END && start < line.size();
    // The raw frame between the leading ENDs and its own END.
    size_t rawLength = line.size() - start - (ended ? 1 : 0);
    const unsigned char* raw = line.data() + start;
    std::vector<unsigned char> body(rawLength);
    body.resize(decodeFrame(raw, rawLength, body.data()));
    if (line.empty()) {
        frame.damage = "empty";
    } else if (start == line.size()) {
        frame.damage = "END only";
    } else if (!ended) {
        frame.damage = rawLength > longestLineFrame ? "too long" : "cut off";
    } else if (escapesBroken(raw, rawLength)) {
        frame.damage = "escape";
    } else if (body.size() == 1 && body[0] > highestNonSignal) {
        frame.shape = HeardFrame::Shape::Signal;
        frame.payload = body;
    } else if (body.size() < shortestIntactBody) {
        frame.damage = "too short";
    } else if (crc8(body.data(), body.size()) != 0) {
        frame.damage = "check byte";
    } else {
        frame.shape = HeardFrame::Shape::Intact;
        frame.payload.assign(body.begin(), body.end() - 1);
    }
    return frame;
}
