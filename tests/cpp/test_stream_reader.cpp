// Cutting and checking stream frames out of the stream buffer: tag, frame
// number, the copy limited by the room given, damaged and short frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "frame.hpp"

namespace {
constexpr int damaged = 131;
constexpr unsigned untouched = 99;
constexpr unsigned short unwritten = 0xEEEE;

// Frames with tag 0, data 01 02 and the sequence numbers 0 to 3.
const Bytes sequenceFrames[] = {{0x00, 0x00, 0x01, 0x02, 0x1B, 0xC0},
                                {0x20, 0x00, 0x01, 0x02, 0xD5, 0xC0},
                                {0x40, 0x00, 0x01, 0x02, 0x80, 0xC0},
                                {0x60, 0x00, 0x01, 0x02, 0x4E, 0xC0}};
// Tag 5, sequence number 1, data 11 22.
const Bytes tag5Frame{0x25, 0x00, 0x11, 0x22, 0x2C, 0xC0};
}  // namespace

class StreamReader : public ::testing::Test {
protected:
    StreamReader() { std::fill(std::begin(words), std::end(words), unwritten); }

    int read(size_t cap = sizeof words) { return device.readData(tag, frameNumber, words, cap); }

    // The first `count` bytes that the reader copied out.
    Bytes copied(size_t count) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(words);
        return Bytes(bytes, bytes + count);
    }

    bool outputsUntouched() const {
        return tag == untouched && frameNumber == untouched && words[0] == unwritten;
    }

    FakeDevice device;
    unsigned tag = untouched;
    unsigned frameNumber = untouched;
    unsigned short words[8];
};

TEST_F(StreamReader, EmptyBufferGivesZeroAndLeavesOutputs) {
    EXPECT_EQ(read(), 0);
    EXPECT_TRUE(outputsUntouched());
}

TEST_F(StreamReader, FrameWithoutEndStaysBufferedUntilItsEndArrives) {
    device.feed({0x25, 0x00, 0x11});
    EXPECT_EQ(read(), 0);
    EXPECT_TRUE(outputsUntouched());
    EXPECT_EQ(device.streamFill, 3u);
    device.feed({0x22, 0x2C, 0xC0});
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(copied(2), (Bytes{0x11, 0x22}));
}

TEST_F(StreamReader, HeaderGivesTagAndSequenceRightAfterConstruction) {
    device.feed(tag5Frame);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(tag, 5u);
    EXPECT_EQ(frameNumber, 1u);
    EXPECT_EQ(copied(2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(words[1], unwritten);
    EXPECT_EQ(device.streamFill, 0u);
}

struct CapCase {
    size_t cap;
    size_t copiedBytes;
};

class StreamCap : public StreamReader, public ::testing::WithParamInterface<CapCase> {};

TEST_P(StreamCap, CopiesAtMostCapBytesAndCountsEveryWord) {
    // Tag 5, sequence number 1, data 11 22 33 44 55.
    device.feed({0x25, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0xC0});
    EXPECT_EQ(read(GetParam().cap), 2);
    const Bytes data{0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(copied(GetParam().copiedBytes),
              Bytes(data.begin(), data.begin() + GetParam().copiedBytes));
    EXPECT_EQ(copied(8)[GetParam().copiedBytes], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Room, StreamCap, ::testing::Values(CapCase{8, 5}, CapCase{2, 2}));

TEST_F(StreamReader, HeaderOnlyFrameGivesZeroButUpdatesTagAndNumber) {
    device.feed({0x45, 0x00, 0x1A, 0xC0});
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(tag, 5u);
    EXPECT_EQ(frameNumber, 2u);
    EXPECT_EQ(words[0], unwritten);
}

TEST_F(StreamReader, WrongCrcIsDamagedAndTheNextFrameIsReadNormally) {
    device.feed({0x25, 0x00, 0x11, 0x22, 0x00, 0xC0});
    device.feed(tag5Frame);
    EXPECT_EQ(read(), damaged);
    EXPECT_TRUE(outputsUntouched());
    EXPECT_EQ(device.lastSequence, 0u);
    // Long enough to be a frame: its check byte was what was wrong.
    EXPECT_EQ(device.lastFrameLength, 5u);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 1u);
}

TEST_F(StreamReader, EscapedBytesAreRestored) {
    device.feed({0x25, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x09, 0xC0});
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(copied(2), (Bytes{0xC0, 0xDB}));
}

TEST_F(StreamReader, TwoBufferedFramesComeOutOneCallEach) {
    device.feed(sequenceFrames[0]);
    device.feed(sequenceFrames[1]);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 0u);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 1u);
    EXPECT_EQ(read(), 0);
}

struct WalkCase {
    std::string name;
    std::vector<int> sequence;
    std::vector<unsigned> frameNumbers;
};

class SequenceWalk : public StreamReader, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(SequenceWalk, AdvancesFrameNumberBySequenceDistance) {
    std::vector<unsigned> seen;
    for (int s : GetParam().sequence) {
        device.feed(sequenceFrames[s]);
        EXPECT_EQ(read(), 1);
        seen.push_back(frameNumber);
    }
    EXPECT_EQ(seen, GetParam().frameNumbers);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, SequenceWalk,
    ::testing::Values(WalkCase{"InOrderWrapsAround", {0, 1, 2, 3, 0, 1}, {0, 1, 2, 3, 4, 5}},
                      WalkCase{"TwoLostFrames", {0, 1, 0}, {0, 1, 4}},
                      WalkCase{"RepeatAddsNothing", {1, 1, 2}, {1, 1, 2}}),
    [](const auto& info) { return info.param.name; });

TEST_F(StreamReader, FullBufferWithoutEndWaitsForReset) {
    device.feed(Bytes(BaseRS485::streamBufferSize, 0x11));
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(device.streamFill, BaseRS485::streamBufferSize);
    device.resetData();
    EXPECT_EQ(device.streamFill, 0u);
    device.feed(sequenceFrames[2]);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 2u);
}

TEST_F(StreamReader, FramesThatEachStartWithEndAreAllDelivered) {
    for (const Bytes& frame : sequenceFrames) {
        device.feed({0xC0});
        device.feed(frame);
    }
    std::vector<unsigned> seen;
    while (read() == 1)
        seen.push_back(frameNumber);
    EXPECT_EQ(seen, (std::vector<unsigned>{0, 1, 2, 3}));
}

class ShortFrame : public StreamReader, public ::testing::WithParamInterface<Bytes> {};

TEST_P(ShortFrame, PassingCheckIsStillDamagedAndCopiesNothing) {
    device.feed(GetParam());
    device.feed(tag5Frame);
    EXPECT_EQ(read(), damaged);
    EXPECT_TRUE(outputsUntouched());
    EXPECT_LT(device.lastFrameLength, 3u);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 1u);
}

// No bytes at all, the single byte 00, and one byte with its own CRC-8.
INSTANTIATE_TEST_SUITE_P(UnderThreeBytes, ShortFrame,
                         ::testing::Values(Bytes{0xDB, 0xC0}, Bytes{0x00, 0xC0},
                                           Bytes{0x05, 0x1B, 0xC0}));

// What a reader of ours gets from a line: it calls readData until nothing
// more comes, and unjams the buffer whenever readData gives 0.
struct LineCase {
    std::string name;
    Bytes line;
    int intact;
    int damaged;
    size_t dropped;
    unsigned firstFrameNumber;
};

class NoiseOnTheLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(NoiseOnTheLine, CostsTheFramesItRanIntoAndNoMore) {
    FakeDevice device;
    const Bytes& line = GetParam().line;
    size_t fed = 0;
    int intact = 0;
    int damagedFrames = 0;
    size_t dropped = 0;
    std::vector<unsigned> frameNumbers;
    for (;;) {
        // As the terminal would deliver it: as much as the buffer has room for.
        size_t piece = std::min(line.size() - fed, BaseRS485::streamBufferSize - device.streamFill);
        device.feed(Bytes(line.begin() + fed, line.begin() + fed + piece));
        fed += piece;
        unsigned tag = 0, frameNumber = 0;
        unsigned short words[64];
        int result = device.readData(tag, frameNumber, words, sizeof words);
        if (result == damaged) {
            ++damagedFrames;
        } else if (result > 0) {
            ++intact;
            frameNumbers.push_back(frameNumber);
        } else if (size_t gone = device.dropJammedStreamBytes(); gone > 0) {
            dropped += gone;
        } else if (piece == 0) {
            break;
        }
    }
    EXPECT_EQ(intact, GetParam().intact);
    EXPECT_EQ(damagedFrames, GetParam().damaged);
    EXPECT_EQ(dropped, GetParam().dropped);
    ASSERT_FALSE(frameNumbers.empty());
    EXPECT_EQ(frameNumbers.front(), GetParam().firstFrameNumber);
    EXPECT_EQ(device.streamFill, 0u);
}

namespace {
// `count` frames with the sequence numbers 0, 1, 2, 3, 0, ...
Bytes frames(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), std::begin(sequenceFrames[i % 4]), std::end(sequenceFrames[i % 4]));
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A frame of `words` words (62 at most fit a frame), tag 1 and sequence
// number 0 whose data holds `escaped` bytes 0xC0, each of which travels as two.
Bytes longestFrame(size_t escaped, size_t words = 62) {
    Bytes body{0x01, 0x00};
    for (size_t i = 0; i < 2 * words; ++i)
        body.push_back(i < escaped ? 0xC0 : 0x11);
    Bytes out(2 * body.size() + 3);
    out.resize(encodeFrame(body.data(), body.size(), out.data()));
    return out;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Lines, NoiseOnTheLine,
    ::testing::Values(
        // The noise's END ends it as one damaged frame; every frame behind it comes.
        LineCase{"NoiseThenEndThenFrames", joined({Bytes(130, 0x11), {0xC0}, frames(50)}), 50, 1, 0,
                 0},
        // Without an END the noise and the first frame are one damaged frame.
        LineCase{"NoiseRunningIntoFrames", joined({Bytes(130, 0x11), frames(50)}), 49, 1, 0, 1},
        // Noise longer than the buffer: dropped a buffer at a time, its tail damaged.
        LineCase{"LongNoiseThenFrames", joined({Bytes(600, 0x11), {0xC0}, frames(50)}), 50, 1, 510,
                 0},
        // 131 bytes on the line, more than a reply may have.
        LineCase{"LongestFrameWithEscapesThenFrames", joined({longestFrame(3), frames(50)}), 51, 0,
                 0, 0},
        LineCase{"LongestFrameAllEscapedThenFrames", joined({longestFrame(124), frames(50)}), 51, 0,
                 0, 0},
        // Its check byte holds, but 66 words are more than a frame may carry.
        LineCase{"OverlongFrameThenFrames", joined({longestFrame(0, 66), frames(50)}), 50, 1, 0,
                 0}),
    [](const auto& info) { return info.param.name; });
