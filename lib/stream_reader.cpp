// Cutting, checking and handing out one stream frame from streamBuffer, and
// unjamming a buffer that filled up without a frame end.
#include <algorithm>
#include <cstring>

#include "base_rs485.hpp"
#include "frame.hpp"
#include "signal_table.hpp"
#include "stream_header.hpp"

int BaseRS485::takeStreamFrame(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst,
                               size_t cap) {
    // END bytes at the front are fill between frames (a sender may open every
    // frame with one); treating them as an empty frame would lose the next one.
    size_t fill = 0;
    while (fill < streamFill && streamBuffer[fill] == Slip::END)
        ++fill;
    if (fill > 0) {
        streamFill -= fill;
        std::memmove(streamBuffer, streamBuffer + fill, streamFill);
    }
    if (streamFill < 2)
        return 0;
    const unsigned char* end = std::find(streamBuffer + 1, streamBuffer + streamFill, Slip::END);
    if (end == streamBuffer + streamFill)
        return 0;
    size_t frameEnd = static_cast<size_t>(end - streamBuffer);
    // Decoded in place first: the buffer holds more than replyBuffer, and a
    // frame that decodes to more than a frame may have is damaged.
    size_t n = decodeFrame(streamBuffer, frameEnd + 1, streamBuffer);
    bool fits = n < bufferSize;
    if (fits)
        std::memcpy(replyBuffer, streamBuffer, n);
    lastFrameLength = n;
    streamFill -= frameEnd + 1;
    std::memmove(streamBuffer, streamBuffer + frameEnd + 1, streamFill);
    // A body under three bytes has no data length, even when its CRC holds.
    if (!fits || n < 3 || crc8(replyBuffer, n) != 0)
        return SignalCode::EER;

    tag = streamTag(replyBuffer[0]);
    unsigned sequence = streamSequence(replyBuffer[0]);
    frameNumber += (sequence - lastSequence) & 3;
    lastSequence = sequence;
    frameNumberOut = frameNumber;

    size_t dataLength = n - 3;
    // copy_n, unlike memcpy, is defined for a null dst with cap 0.
    std::copy_n(replyBuffer + 2, std::min(dataLength, cap), reinterpret_cast<unsigned char*>(dst));
    return static_cast<int>(dataLength / 2);
}

size_t BaseRS485::dropJammedStreamBytes() {
    if (streamFill < streamBufferSize)
        return 0;
    const unsigned char* end = std::find(streamBuffer + 1, streamBuffer + streamFill, Slip::END);
    size_t dropped =
        end == streamBuffer + streamFill ? streamFill : static_cast<size_t>(end - streamBuffer) + 1;
    streamFill -= dropped;
    std::memmove(streamBuffer, streamBuffer + dropped, streamFill);
    return dropped;
}
