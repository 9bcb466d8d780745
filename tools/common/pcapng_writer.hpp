// pcapng files of bus frames, for Wireshark and tshark: one section, one
// interface of the bus's link-layer type, one packet per frame as it was on
// the line (END included), with its time and, where known, its direction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// LINKTYPE_USER3: the user link-layer types are free for local use, and the
// bus's dissector registers for this one.
constexpr uint16_t busLinkType = 150;

// Who put a frame on the line. Files tell it from the side of the bus
// master's port: the master's frames are outbound, the devices' inbound.
enum class FrameDirection { Unknown, FromMaster, FromDevice };

// The section and interface blocks that open a file: the interface is named
// `interfaceName` and, when `bitRate` is not 0, runs at that many bit/s.
std::vector<unsigned char> pcapngHeader(const std::string& interfaceName, uint64_t bitRate);

// One Enhanced Packet Block, at `microseconds` since the Unix epoch.
std::vector<unsigned char> pcapngPacket(const unsigned char* bytes, size_t length,
                                        uint64_t microseconds, FrameDirection direction);

class PcapngWriter {
public:
    // Creates or truncates `path` and writes the header; throws
    // std::runtime_error with the system's reason when it cannot.
    PcapngWriter(const std::string& path, const std::string& interfaceName, uint64_t bitRate);
    ~PcapngWriter();
    PcapngWriter(const PcapngWriter&) = delete;
    PcapngWriter& operator=(const PcapngWriter&) = delete;

    // Writes one packet; throws std::runtime_error when writing fails.
    void packet(const unsigned char* bytes, size_t length, uint64_t microseconds,
                FrameDirection direction);
    // Hands what was written to the file, so a reader (or a crash) sees every
    // frame so far; once per read of the line keeps it to one call per chunk.
    void flush();

private:
    void write(const std::vector<unsigned char>& block);
    std::string path;
    FILE* file;
};

// Microseconds since the Unix epoch, now.
uint64_t wallClockMicroseconds();
