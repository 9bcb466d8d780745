// Building stream frames: header (tag and sequence), an unused zero byte,
// the words low byte first, CRC-8; the chosen faults by frame number.
#include "stream_sender.hpp"

#include "frame.hpp"
#include "slip_escape.hpp"
#include "stream_header.hpp"

namespace {
bool every(unsigned period, unsigned frame) {
    return period != 0 && (frame + 1) % period == 0;
}
}  // namespace

StreamFrame StreamSender::next() {
    StreamFrame out{sent, options.tag, sent & 3, nullptr, {}};
    ++sent;
    if (every(options.loseEvery, out.frame)) {
        out.fault = "lost";
        return out;
    }
    Bytes body = {streamHeader(out.tag, out.sequence), 0};
    // Word k of frame n counts n * wordsPerFrame + k, so a reader sees gaps.
    for (unsigned k = 0; k < options.wordsPerFrame; ++k) {
        unsigned word = (out.frame * options.wordsPerFrame + k) & 0xFFFF;
        body.push_back(static_cast<unsigned char>(word & 0xFF));
        body.push_back(static_cast<unsigned char>(word >> 8));
    }
    unsigned char check = crc8(body.data(), body.size());
    if (every(options.damageEvery, out.frame)) {
        out.fault = "damaged";
        check ^= 0xFF;
    }
    if (every(options.endFirstEvery, out.frame)) {
        out.fault = out.fault ? "damaged,endFirst" : "endFirst";
        out.bytes.push_back(Slip::END);
    }
    body.push_back(check);
    appendEscapedFrame(body, out.bytes);
    return out;
}
