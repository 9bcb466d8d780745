// Reply collection: leading END bytes dropped, the first END closes the reply,
// then SLIP decoding, the CRC test and the split into signal or data.
#include "reply.hpp"

#include <algorithm>
#include <cstring>

#include "frame.hpp"
#include "signal_table.hpp"

ReplyCollector::Progress ReplyCollector::accept(size_t count) {
    unsigned char* fresh = buffer.data() + kept;
    if (kept == 0) {
        size_t ends = 0;
        while (ends < count && fresh[ends] == Slip::END)
            ++ends;
        droppedEnds += ends;
        count -= ends;
        if (count == 0 && droppedEnds > leadingEndLimit)
            return Progress::EndStorm;
        std::memmove(fresh, fresh + ends, count);
    }
    const unsigned char* end = std::find(fresh, fresh + count, Slip::END);
    kept += count;
    if (end != fresh + count) {
        endPosition = static_cast<size_t>(end - buffer.data());
        return Progress::Complete;
    }
    return kept < replyLimit ? Progress::Incomplete : Progress::Overlong;
}

ReplyCollector::Outcome ReplyCollector::classify(unsigned char* reply, size_t capacity) {
    size_t n = decodeFrame(buffer.data(), endPosition + 1, buffer.data());
    if (n == 1 && buffer[0] > 0x80)
        return {buffer[0], false, nullptr, 0};
    // A body under three bytes has no data length even when its CRC holds.
    if (n < 3 || crc8(buffer.data(), n) != 0)
        return {SignalCode::EER, true, nullptr, 0};
    size_t dataLength = n - 3;
    const unsigned char* data = buffer.data() + 2;
    // copy_n, unlike memcpy, is defined for a null reply with capacity 0.
    std::copy_n(data, std::min(dataLength, capacity), reply);
    return {static_cast<int>(dataLength), false, data, dataLength};
}
