// Fuzzes the frame helpers: an encoded payload decodes back to itself and its
// CRC-8, the CRC-8 over a body and its check byte is 0, and decoding any
// bytes stays inside buffers sized exactly as the helpers promise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.hpp"
#include "fuzz_input.hpp"

namespace {
void checkRoundTrip(const uint8_t* payload, size_t length) {
    std::vector<unsigned char> frame(maxFrameLength(length));
    size_t frameLength = encodeFrame(payload, length, frame.data());
    require(frameLength >= length + 2 && frameLength <= frame.size(), "frame length in bounds");
    require(frame[frameLength - 1] == Slip::END, "frame ends in END");
    require(std::memchr(frame.data(), Slip::END, frameLength - 1) == nullptr,
            "no END inside a frame");

    std::vector<unsigned char> body(frameLength);
    size_t bodyLength = decodeFrame(frame.data(), frameLength, body.data());
    require(bodyLength == length + 1, "decoded body is payload and check byte");
    require(length == 0 || std::memcmp(body.data(), payload, length) == 0,
            "decoded payload equals payload");
    require(body[length] == crc8(payload, length), "check byte is the payload's CRC-8");
    require(crc8(body.data(), bodyLength) == 0, "CRC-8 of body with its check byte is 0");
}

void checkDecodeOfAnyBytes(const uint8_t* raw, size_t length) {
    // Exactly the input's size: the output is never longer than the input.
    std::vector<unsigned char> out(length);
    size_t decoded = decodeFrame(raw, length, out.data());
    require(decoded <= length, "decoding never grows");

    std::vector<unsigned char> inPlace(raw, raw + length);
    require(decodeFrame(inPlace.data(), length, inPlace.data()) == decoded,
            "in-place decoding gives the same length");
    require(decoded == 0 || std::memcmp(inPlace.data(), out.data(), decoded) == 0,
            "in-place decoding gives the same bytes");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkRoundTrip(data, size);
    checkDecodeOfAnyBytes(data, size);
    return 0;
}
