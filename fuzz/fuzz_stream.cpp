// Fuzzes the stream reader: line bytes arrive in pieces of fuzzer-chosen
// sizes and frames are taken out with a fuzzer-chosen room, checking the
// results, the buffer's fill and the bytes copied.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base_rs485.hpp"
#include "fuzz_input.hpp"
#include "signal_table.hpp"

namespace {
// A device object without a line: the fuzzer plays the terminal's reads.
class LinelessDevice : public BaseRS485 {
public:
    int transaction(const unsigned char*, size_t, unsigned char*, size_t) override {
        return SignalCode::DSC;
    }
    std::string protocol() override { return "none"; }
    int readData(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst,
                 size_t cap) override {
        return takeStreamFrame(tag, frameNumberOut, dst, cap);
    }
};

constexpr unsigned untouched = 0xA5A5A5A5;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PieceFeed feed(data, size, 1);
    size_t cap = feed.setting(0);
    // Exactly `cap` bytes, so a longer copy is an overflow.
    std::vector<unsigned char> room(cap);
    auto* dst = reinterpret_cast<unsigned short*>(room.data());

    LinelessDevice device;
    for (;;) {
        const uint8_t* piece;
        size_t length = feed.next(piece, BaseRS485::streamBufferSize - device.streamFill);
        std::memcpy(device.streamBuffer + device.streamFill, piece, length);
        device.streamFill += length;

        // Take frames until none is left, as a polling caller would.
        for (;;) {
            unsigned tag = untouched;
            unsigned frameNumber = untouched;
            uint32_t before = device.frameNumber;
            size_t fillBefore = device.streamFill;
            int result = device.readData(tag, frameNumber, dst, cap);
            require(device.streamFill <= BaseRS485::streamBufferSize, "fill within the buffer");
            require(result == 0 || result == SignalCode::EER || (result >= 1 && result <= 62),
                    "result is 0, EER or a word count up to 62");
            require(device.lastSequence <= 3, "sequence number is two bits");
            require(device.frameNumber - before <= 3, "frame number advances by at most 3");
            if (result == SignalCode::EER)
                require(
                    tag == untouched && frameNumber == untouched && device.frameNumber == before,
                    "a damaged frame leaves the outputs alone");
            if (tag != untouched)
                require(tag <= 31 && frameNumber == device.frameNumber,
                        "an accepted frame gives its tag and the frame number");
            if (result == 0 && device.streamFill == fillBefore)
                break;
        }
        // Unjammed as a reader of ours does it; the numbering goes on.
        uint32_t numberBefore = device.frameNumber;
        size_t fillBefore = device.streamFill;
        size_t dropped = device.dropJammedStreamBytes();
        require(dropped == (fillBefore == BaseRS485::streamBufferSize ? fillBefore : 0),
                "a jammed buffer is dropped whole, any other left alone");
        require(device.streamFill == fillBefore - dropped && device.frameNumber == numberBefore,
                "dropping keeps the frame number");
        if (feed.exhausted())
            return 0;
    }
}
