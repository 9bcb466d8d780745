// Fuzzes reply collection and classification: line bytes arrive in pieces of
// fuzzer-chosen sizes, and every outcome is checked against the bytes fed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.hpp"
#include "fuzz_input.hpp"
#include "reply.hpp"
#include "signal_table.hpp"

namespace {
// Checks a completed reply against an independent decode of the kept bytes.
void checkOutcome(ReplyCollector& collector, const std::vector<unsigned char>& kept,
                  size_t capacity) {
    // Exactly `capacity` bytes, so a longer copy is an overflow.
    std::vector<unsigned char> reply(capacity);
    ReplyCollector::Outcome outcome = collector.classify(reply.data(), capacity);
    // 0x80 itself is in neither range. The top data length, 124, belongs to a body of 127 bytes,
    // as three of them are not data.
    require((outcome.result >= 0 && outcome.result <= 124) ||
                (outcome.result >= 0x81 && outcome.result <= 0xFF),
            "result is a data length or a signal code");

    std::vector<unsigned char> body(kept.size());
    size_t n = decodeFrame(kept.data(), kept.size(), body.data());
    // This test must precede the length check, which would otherwise class every one-byte body as
    // EER.
    if (n == 1 && body[0] > 0x80) {
        require(outcome.result == body[0] && !outcome.lineFault, "signal passed on");
        return;
    }
    // The CRC-8 runs over the check byte too, so an intact body gives 0.
    if (n < 3 || crc8(body.data(), n) != 0) {
        require(outcome.result == SignalCode::EER && outcome.lineFault, "broken reply is EER");
        return;
    }
    // Two bytes precede the data and the check byte follows it: a body of 5 bytes holds 2 data
    // bytes, at body[2] and body[3].
    require(!outcome.lineFault && outcome.result == static_cast<int>(n - 3) &&
                outcome.dataLength == n - 3,
            "data length is body length less three");
    // A small buffer cuts the copy but not the reported length: 4 data bytes with capacity 1 copy
    // one byte, and dataLength stays 4.
    size_t copied = std::min(n - 3, capacity);
    require(copied == 0 || std::memcmp(reply.data(), body.data() + 2, copied) == 0,
            "copied data equal the body's data");
    require(outcome.dataLength == 0 || std::memcmp(outcome.data, body.data() + 2, n - 3) == 0,
            "logged data equal the body's data");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PieceFeed feed(data, size, 1);
    // One byte gives 0 to 255, so buffers both shorter and longer than the data occur.
    size_t capacity = feed.setting(0);

    ReplyCollector collector;
    // What the collector should hold: the bytes fed, less the leading ENDs.
    std::vector<unsigned char> kept;
    size_t leadingEnds = 0;
    for (;;) {
        require(collector.room() >= 1 && collector.room() <= replyLimit, "room within the limit");
        const uint8_t* piece;
        size_t length = feed.next(piece, collector.room());
        // The room is at least 1 here, so a zero length means the input ran out before the reply
        // was decided.
        if (length == 0)
            return 0;
        std::memcpy(collector.space(), piece, length);
        // Only ENDs ahead of the first other byte are dropped, even across pieces: END END 05 END
        // leaves 05 END in kept and leadingEnds at 2.
        for (size_t i = 0; i < length; ++i) {
            if (kept.empty() && piece[i] == Slip::END)
                ++leadingEnds;
            else
                kept.push_back(piece[i]);
        }
        // Searched afresh for each piece, since push_back may invalidate earlier iterators.
        auto end = std::find(kept.begin(), kept.end(), Slip::END);
        switch (collector.accept(length)) {
        case ReplyCollector::Progress::Incomplete:
            require(end == kept.end() && kept.size() < replyLimit, "incomplete: no END yet");
            break;
        case ReplyCollector::Progress::Complete:
            require(end != kept.end() && kept.size() <= replyLimit, "complete: END kept");
            // A piece may run on past the frame; 05 END 07 is cut to 05 END, so the decode sees
            // the first frame alone.
            kept.erase(end + 1, kept.end());
            checkOutcome(collector, kept, capacity);
            return 0;
        case ReplyCollector::Progress::Overlong:
            require(end == kept.end() && kept.size() == replyLimit, "overlong: full, no END");
            return 0;
        case ReplyCollector::Progress::EndStorm:
            require(kept.empty() && leadingEnds > leadingEndLimit, "END storm: only ENDs");
            return 0;
        }
    }
}
