// The pure parts of a capture, without a terminal: frames cut at END and
// judged, replies paired with requests at chosen times, and the pcapng
// blocks as literal bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange_pairing.hpp"
#include "frame_cutter.hpp"
#include "heard_frame.hpp"
#include "pcapng_writer.hpp"
#include "signal_table.hpp"

using Bytes = std::vector<unsigned char>;

namespace {
// Each byte takes three characters, two digits and a separator, so "05 10 31 c0" (11 characters)
// is read at 0, 3, 6 and 9. Bytes must therefore be exactly one blank apart; a second blank shifts
// every pair behind it.
Bytes hex(const std::string& text) {  // "05 10 31 c0"
    Bytes bytes;
    // Adding to i rather than subtracting from size() keeps the test right for empty text, where
    // size() - 1 would wrap around; "" gives no bytes.
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An exchange in the form the bus patterns give their lines: address,
// command and arguments, the reply, and the flags.
std::string patternLine(const CapturedExchange& exchange) {
    auto hexBytes = [](const std::vector<unsigned char>& bytes) {
        std::string text;
        char byte[4];
        for (unsigned char value : bytes) {
            std::snprintf(byte, sizeof byte, "%02x", value);
            text += (text.empty() ? "" : " ") + std::string(byte);
        }
        return text;
    };
    std::string text;
    // A stream frame has a form of its own: tag 1, sequence 5 and data 01 02 give "stream 1 5: 01
    // 02", and without data the colon goes too.
    if (exchange.kind == "stream") {
        text = "stream " + std::to_string(exchange.tag) + " " + std::to_string(exchange.sequence);
        if (!exchange.data.empty())
            text += ": " + hexBytes(exchange.data);
    } else {
        // The address alone decides whether both numbers are printed, so an exchange that has an
        // address must have a command as well.
        if (exchange.address) {
            // Sixteen characters just hold the longest case: ten digits of address, " 0x", two
            // digits of command and the terminating null.
            char header[16];
            std::snprintf(header, sizeof header, "%u 0x%02x", *exchange.address, *exchange.command);
            text = header;
        }
        if (exchange.kind == "damaged")
            text += "damaged (" + exchange.damage + ")";
        // A signal with no address in front starts the line, so the blank is added only when text
        // is already there.
        if (exchange.kind == "signal")
            text += (text.empty() ? "" : " ") + std::string("signal ") +
                    Signal::abbrev(exchange.signal);
        if (!exchange.arguments.empty())
            text += " " + hexBytes(exchange.arguments);
        // Only a request has an outcome to tell; the line of anything else ends before the arrow.
        if (exchange.isRequest) {
            text += " -> ";
            switch (exchange.reply) {
            case CapturedExchange::Reply::None:
                text += "no reply";
                break;
            // A reply without payload reads "data" with no trailing blank, since the comparison
            // with the pattern's line is exact.
            case CapturedExchange::Reply::Data:
                text += "data" + (exchange.data.empty() ? "" : " " + hexBytes(exchange.data));
                break;
            case CapturedExchange::Reply::Signal:
                text += Signal::abbrev(exchange.signal);
                break;
            case CapturedExchange::Reply::Damaged:
                text += "damaged (" + exchange.damage + ")";
                break;
            }
        }
    }
    // The flags come in the order of this table, whatever led to them, so a pattern must list them
    // the same way: late and collision give " [late, collision]".
    std::vector<std::string> flags;
    // Only the first entry spells out std::pair. It fixes the element type to which the bare
    // braces behind it convert, so an entry put in front of it must spell the type out too.
    for (auto [set, name] : {std::pair{exchange.late, "late"},
                             {exchange.ambiguous, "ambiguous"},
                             {exchange.stray, "stray"},
                             {exchange.collision, "collision"},
                             {exchange.damaged, "damaged"}})
        if (set)
            flags.push_back(name);
    // The first flag brings the opening bracket and the last one the closing bracket; a single
    // flag is both and gives " [late]". Without flags nothing is added.
    for (size_t i = 0; i < flags.size(); ++i)
        text += (i == 0 ? " [" : ", ") + flags[i] + (i + 1 == flags.size() ? "]" : "");
    return text;
}

struct BusPattern {
    std::string name;
    std::vector<std::pair<uint64_t, Bytes>> frames;  // each with the time of its END
    std::vector<std::string> lines;
};

// GoogleTest finds this function by the argument's type, so it must stay in the namespace of
// BusPattern. Without it a failure would show the parameter's raw bytes instead of its name.
void PrintTo(const BusPattern& pattern, std::ostream* out) {
    *out << pattern.name;
}

// The patterns the dissector's test reads as well, so both pairings answer
// to one table.
std::vector<BusPattern> busPatterns() {
    // A file that cannot be opened leaves nothing to parse, and json::parse throws, so a wrong
    // path cannot pass as an empty table.
    std::ifstream file(TARVEX_BUS_PATTERNS);
    std::vector<BusPattern> patterns;
    for (const nlohmann::json& row : nlohmann::json::parse(file)) {
        // Each row needs the keys "name", "lines" and "frames"; a const json does not add a
        // missing one. A frame is a pair of the time in microseconds and the hex text of its
        // bytes.
        BusPattern pattern{row["name"], {}, row["lines"]};
        for (const nlohmann::json& frame : row["frames"])
            pattern.frames.emplace_back(frame[0], hex(frame[1].get<std::string>()));
        patterns.push_back(pattern);
    }
    return patterns;
}

// The lines in the order of their first frames, as a reader of the bus sees them.
std::vector<std::string> pairedLines(const std::vector<std::pair<uint64_t, Bytes>>& frames) {
    // Each line is kept with its exchange's time, because the order in which the pairing reports
    // need not be the order on the bus.
    std::vector<std::pair<uint64_t, std::string>> reported;
    // 115.2 kbit/s: a byte takes 87 us on the wire.
    ExchangePairing pairing(115200, [&](const CapturedExchange& exchange) {
        reported.emplace_back(exchange.timeUs, patternLine(exchange));
    });
    for (const auto& [atUs, line] : frames)
        pairing.heard(judgeFrame(line), atUs);
    // What the pairing reports while finishing must be in the list before it is sorted.
    pairing.finish();
    // Only the times are compared, and the sort is stable: exchanges with equal times stay in the
    // order reported, where comparing whole pairs would put them in the order of their text.
    std::stable_sort(reported.begin(), reported.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (const auto& entry : reported)
        lines.push_back(entry.second);
    return lines;
}
}  // namespace

class Pairing : public testing::TestWithParam<BusPattern> {};

// Comparing the whole lists also catches a line too many, one missing and two swapped.
TEST_P(Pairing, GivesThePatternsLines) {
    EXPECT_EQ(pairedLines(GetParam().frames), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Capture, Pairing, testing::ValuesIn(busPatterns()),
                         [](const testing::TestParamInfo<BusPattern>& info) {
                             // GoogleTest takes only letters, digits and underscores here, so
                             // other characters are dropped and the letter behind them is raised:
                             // "late reply, twice" becomes "LateReplyTwice". Two patterns whose
                             // names differ only in punctuation would get the same test name,
                             // which GoogleTest refuses.
                             std::string name;
                             bool upper = true;
                             for (char c : info.param.name) {
                                 // The cast matters for bytes above 0x7f: where char is signed
                                 // they are negative, and isalnum is undefined for those.
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += upper ? static_cast<char>(std::toupper(c)) : c;
                                 upper = !std::isalnum(static_cast<unsigned char>(c));
                             }
                             return name;
                         });

// Every pattern a hundred times over in a shuffled order, each 20 ms after
// the one before (the host waiting far longer than 0.3 ms): thousands of
// exchanges, each line as its pattern gives it, none disturbed by its
// neighbours.
TEST(PairingBackToBack, KeepsEveryPatternsLines) {
    std::vector<BusPattern> patterns = busPatterns();
    std::vector<size_t> order;
    for (int round = 0; round < 100; ++round)
        for (size_t i = 0; i < patterns.size(); ++i)
            order.push_back(i);
    // The fixed seed gives the same order in each run with the same standard library, so a failure
    // can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(26));
    std::vector<std::pair<uint64_t, Bytes>> frames;
    std::vector<std::string> expected;
    uint64_t startUs = 0;
    for (size_t i : order) {
        // Times within a pattern count from its own start and are moved to its place in the long
        // run; the expected lines are joined in the same order.
        for (const auto& [atUs, line] : patterns[i].frames)
            frames.emplace_back(startUs + atUs, line);
        expected.insert(expected.end(), patterns[i].lines.begin(), patterns[i].lines.end());
        // The pause counts from the last END of the pattern just added: one that starts at 0 and
        // ends at 1500 puts the next start at 21500.
        startUs = frames.back().first + 20000;
    }
    std::vector<std::string> lines = pairedLines(frames);
    // The loop below indexes both lists by one count, so a difference in length has to end the
    // test here.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], expected[i]) << "line " << i;
}

struct KindCase {
    const char* request;
    const char* reply;
    const char* kind;
};

class RequestKind : public testing::TestWithParam<KindCase> {};

// What a request looks like follows from its length and its reply.
TEST_P(RequestKind, FollowsFromLengthAndReply) {
    // Each report overwrites this, so the check sees the last exchange reported; if none is, the
    // empty string matches no case.
    std::string kind;
    ExchangePairing pairing(115200,
                            [&](const CapturedExchange& exchange) { kind = exchange.kind; });
    pairing.heard(judgeFrame(hex(GetParam().request)), 0);
    pairing.heard(judgeFrame(hex(GetParam().reply)), 1000);
    pairing.finish();
    EXPECT_EQ(kind, GetParam().kind);
}

// The first, second and seventh rows send the same request, 05 11 36, and differ only in the
// reply: 07 leaves it a plain "request", a frame with data makes it "ask byte" and 87 makes it
// "send command".
INSTANTIATE_TEST_SUITE_P(
    Capture, RequestKind,
    testing::Values(KindCase{"05 11 36 c0", "07 c0", "request"},
                    KindCase{"05 11 36 c0", "05 11 07 97 c0", "ask byte"},
                    KindCase{"05 10 31 c0", "05 10 33 44 f1 c0", "ask word"},
                    KindCase{"05 12 3f c0", "05 12 fe ff ff c2 c0", "ask long"},
                    KindCase{"05 13 38 c0", "a5 c0", "ask data"},
                    KindCase{"05 14 09 fc c0", "05 14 01 02 5c c0", "raw"},
                    KindCase{"05 11 36 c0", "87 c0", "send command"},
                    KindCase{"05 21 01 7c c0", "c3 c0", "send byte"},
                    KindCase{"05 22 34 12 08 c0", "d2 c0", "send word"},
                    KindCase{"05 03 db dc 01 02 41 c0", "87 c0", "send data"}));

// 260 bytes without END, one more than the longest frame takes.
#define LONG_RUN                                                                                 \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 " \
    "55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55"

// The damage text is compared for whole frames too, and must then be empty.
struct JudgeCase {
    const char* name;
    const char* line;
    HeardFrame::Shape shape;
    const char* damage;
};

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, TellsWhatTheFrameIs) {
    HeardFrame frame = judgeFrame(hex(GetParam().line));
    EXPECT_EQ(frame.shape, GetParam().shape);
    EXPECT_EQ(frame.damage, GetParam().damage);
}

// Several rows differ by little. One byte before END is a signal for 87 but "too short" for 05;
// ENDs in front of a frame are skipped, yet ENDs alone are damage; and an END right behind db
// still closes the frame, leaving a broken escape. Without any END the length decides between "cut
// off" and "too long".
INSTANTIATE_TEST_SUITE_P(
    Capture, Judge,
    testing::Values(
        JudgeCase{"Signal", "87 c0", HeardFrame::Shape::Signal, ""},
        JudgeCase{"SignalBehindIdleEnds", "c0 c0 87 c0", HeardFrame::Shape::Signal, ""},
        JudgeCase{"EscapedSignal", "db dc c0", HeardFrame::Shape::Signal, ""},
        JudgeCase{"Request", "05 10 31 c0", HeardFrame::Shape::Intact, ""},
        JudgeCase{"EscapedData", "05 13 db dc db dd 41 d0 c0", HeardFrame::Shape::Intact, ""},
        JudgeCase{"WrongCheckByte", "05 10 30 c0", HeardFrame::Shape::Damaged, "check byte"},
        JudgeCase{"EscapeOfAnOrdinaryByte", "05 db 41 c0", HeardFrame::Shape::Damaged, "escape"},
        JudgeCase{"EscapeBeforeEnd", "05 10 31 db c0", HeardFrame::Shape::Damaged, "escape"},
        JudgeCase{"OneByteThatIsNoSignal", "05 c0", HeardFrame::Shape::Damaged, "too short"},
        JudgeCase{"Nothing", "", HeardFrame::Shape::Damaged, "empty"},
        JudgeCase{"OnlyEnds", "c0 c0", HeardFrame::Shape::Damaged, "END only"},
        JudgeCase{"CutOffBeforeItsEnd", "05 10 31", HeardFrame::Shape::Damaged, "cut off"},
        JudgeCase{"LongerThanAnyFrame", LONG_RUN, HeardFrame::Shape::Damaged, "too long"}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

TEST(FrameCutter, KeepsLeadingEndsWithTheNextFrameAndCutsARunWithoutEnd) {
    std::vector<Bytes> frames;
    FrameCutter cutter;
    auto keep = [&](const Bytes& frame) { frames.push_back(frame); };
    // This feed holds one whole frame and the start of another; 05 10 has to wait in the cutter
    // until the next feed brings 31 c0.
    Bytes line = hex("c0 c0 87 c0 05 10");
    cutter.feed(line.data(), line.size(), keep);
    Bytes rest = hex("31 c0");
    cutter.feed(rest.data(), rest.size(), keep);
    EXPECT_EQ(frames, (std::vector<Bytes>{hex("c0 c0 87 c0"), hex("05 10 31 c0")}));

    frames.clear();
    // The previous feed ended with END, so the cutter holds nothing and the count starts at zero.
    // 0x55 is neither END nor an escape.
    Bytes noise(longestLineFrame + 5, 0x55);
    cutter.feed(noise.data(), noise.size(), keep);
    ASSERT_EQ(frames.size(), 1u);
    // The longest frame's bytes and one more, which shows its END is lost.
    EXPECT_EQ(frames[0].size(), longestLineFrame + 1);
    // Of the longestLineFrame + 5 bytes, longestLineFrame + 1 went out as a frame, which leaves 4
    // to begin the next one.
    EXPECT_EQ(cutter.unfinished().size(), 4u);
}

TEST(Pcapng, PacketBlockHoldsTimeBytesAndDirection) {
    Bytes signal = hex("87 c0");
    // The time is chosen so that its halves differ: the high word, 1, is written before the low
    // word, 2. The length 0x30 is 28 bytes of fixed fields, 4 of padded data, 12 of options and 4
    // for the length repeated at the end; without options it is 36, or 0x24.
    EXPECT_EQ(pcapngPacket(signal.data(), signal.size(), 0x100000002, FrameDirection::FromDevice),
              hex("06 00 00 00 30 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 02 00 00 00 "
                  "02 00 00 00 87 c0 00 00 02 00 04 00 01 00 00 00 00 00 00 00 30 00 00 00"));
    // Without a direction the block carries no options.
    EXPECT_EQ(pcapngPacket(signal.data(), signal.size(), 0, FrameDirection::Unknown),
              hex("06 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 "
                  "02 00 00 00 87 c0 00 00 24 00 00 00"));
}

TEST(Pcapng, HeaderNamesTheBusLinkType) {
    // Bytes 16 to 27, the section length and the repeated block length, are not compared. The
    // interface block starts at 28, where the section header's own length says that block ends.
    Bytes header = pcapngHeader("ab", 0);
    // Section header: type, length 28, byte-order magic, version 1.0.
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 16),
              hex("0a 0d 0d 0a 1c 00 00 00 4d 3c 2b 1a 01 00 00 00"));
    // Interface: length 32, LINKTYPE_USER3 (150), no snapshot limit, if_name "ab".
    EXPECT_EQ(Bytes(header.begin() + 28, header.end()),
              hex("01 00 00 00 20 00 00 00 96 00 00 00 00 00 00 00 02 00 02 00 61 62 00 00 "
                  "00 00 00 00 20 00 00 00"));
}
