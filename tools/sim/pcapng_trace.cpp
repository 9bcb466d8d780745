// One cutter per direction: the host's and the device's bytes never share a frame.
#include "pcapng_trace.hpp"

#include <cmath>

// The speed is rounded to whole bits per second; 0, for no line speed, stays 0.
PcapngTrace::PcapngTrace(const std::string& path, double lineSpeed)
    : file(path, "tarvex-sim", static_cast<uint64_t>(std::lround(lineSpeed))) {}

void PcapngTrace::fromMaster(const unsigned char* bytes, size_t count) {
    cut(requests, bytes, count, FrameDirection::FromMaster);
}

void PcapngTrace::fromDevice(const unsigned char* bytes, size_t count) {
    cut(replies, bytes, count, FrameDirection::FromDevice);
}

void PcapngTrace::cut(FrameCutter& cutter, const unsigned char* bytes, size_t count,
                      FrameDirection direction) {
    // Read once per call, so frames completed by the same read or write carry the same time.
    uint64_t now = wallClockMicroseconds();
    bool any = false;
    cutter.feed(bytes, count, [&](const std::vector<unsigned char>& frame) {
        file.packet(frame.data(), frame.size(), now, direction);
        any = true;
    });
    // A call that brings only part of a frame has added no packet and needs no flush.
    if (any)
        file.flush();
}
