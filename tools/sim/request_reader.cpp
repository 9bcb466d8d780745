// END bytes with nothing before them are fill between frames, as the host's
// own reader treats them; a run that outgrows the limit is handed over once
// and the rest up to the next END skipped.
#include "request_reader.hpp"

#include "frame.hpp"

void RequestReader::feed(const unsigned char* bytes, size_t count, const FrameHandler& handle) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char byte = bytes[i];
        if (skippingToEnd) {
            skippingToEnd = byte != Slip::END;
            continue;
        }
        if (byte == Slip::END && frame.empty())
            continue;
        frame.push_back(byte);
        if (byte == Slip::END) {
            handle(frame, true);
            frame.clear();
        } else if (frame.size() == requestLimit) {
            handle(frame, false);
            frame.clear();
            skippingToEnd = true;
        }
    }
}
