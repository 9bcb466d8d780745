// The trace as a pcapng file: every frame on the line as one packet, the
// host's requests outbound and the device's frames inbound, each at the time
// its END was read or written.
#pragma once

#include <string>

#include "device_table.hpp"
#include "frame_cutter.hpp"
#include "pcapng_writer.hpp"

class PcapngTrace {
public:
    // Throws std::runtime_error when `path` cannot be written.
    PcapngTrace(const std::string& path, double lineSpeed);

    // Bytes read from the host, and bytes written towards it.
    void fromMaster(const unsigned char* bytes, size_t count);
    void fromDevice(const unsigned char* bytes, size_t count);

private:
    void cut(FrameCutter& cutter, const unsigned char* bytes, size_t count,
             FrameDirection direction);
    PcapngWriter file;
    FrameCutter requests;
    FrameCutter replies;
};
