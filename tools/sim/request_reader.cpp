// END bytes with nothing before them are fill between frames, as the host's
// own reader treats them; a run that outgrows the limit is handed over once
// and the rest up to the next END skipped.
#include "request_reader.hpp"

#include <algorithm>

#include "frame.hpp"

void RequestReader::feed(const unsigned char* bytes, size_t count, const FrameHandler& handle) {
    const unsigned char* cursor = bytes;
    const unsigned char* const end = bytes + count;
    while (cursor < end) {
        if (skippingToEnd) {
            cursor = std::find(cursor, end, Slip::END);
            if (cursor == end)
                return;
            skippingToEnd = false;
            ++cursor;
            continue;
        }
        if (frame.empty())
            while (cursor < end && *cursor == Slip::END)
                ++cursor;
        const unsigned char* stop = std::find(cursor, end, Slip::END);
        size_t room = requestLimit - frame.size();
        if (static_cast<size_t>(stop - cursor) >= room) {
            frame.insert(frame.end(), cursor, cursor + room);
            cursor += room;
            handle(frame, false);
            frame.clear();
            skippingToEnd = true;
            continue;
        }
        frame.insert(frame.end(), cursor, stop);
        if (stop == end)
            return;
        frame.push_back(Slip::END);
        handle(frame, true);
        frame.clear();
        cursor = stop + 1;
    }
}
