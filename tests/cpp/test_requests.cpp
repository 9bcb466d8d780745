// The request kinds over a fake transaction: the payload each hands over,
// the results each accepts and the value or error it makes of them.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "fake_device.hpp"

namespace {
// A transaction result is either a count of data bytes, accepted up to 31, or one of these signal
// codes, so the two ranges don't overlap.
constexpr int ACK = 0x87, NOD = 0xA5, ACN = 0xB4, ACY = 0xC3, ACW = 0xD2, DSC = 0x84;

// The text of the ErrSignal that `request` throws, or "" when it throws none.
std::string refusal(const std::function<void()>& request) {
    try {
        // Just ErrSignal is turned into text. An exception of another type passes through and
        // fails the test that called this.
        request();
    } catch (const BaseRS485::ErrSignal& error) {
        // Copied into the returned string before the exception object, which owns the text, is
        // destroyed.
        return error.what();
    }
    return "";
}
}  // namespace

// One request with the scripted outcome of its transaction (`result`, `reply`) and what must come
// of it: the `payload` handed over and the `value` returned.
struct ValueCase {
    std::string name;
    std::function<int(BaseRS485&)> request;
    int result;
    Bytes reply;
    Bytes payload;
    int value;
};

class AcceptedValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(AcceptedValue, HandsPayloadAndAssemblesValue) {
    FakeDevice device;
    // The answer has to be scripted before the request runs, since the request makes its
    // transaction at once.
    device.answer(GetParam().result, GetParam().reply);
    EXPECT_EQ(GetParam().request(device), GetParam().value);
    EXPECT_EQ(device.calls, 1);
    EXPECT_EQ(device.payload, GetParam().payload);
    // Each request kind offers the transaction room for 128 reply bytes, whatever length it
    // expects.
    EXPECT_EQ(device.givenCapacity, 128u);
}

// Addresses and commands are cut to their low 8 bits: 0x105 becomes 05 and -1 becomes ff. Words
// come low byte first, so 02 01 is 2 + 1 * 256 = 258, and they stay unsigned. Longs are three
// bytes with a sign: 00 00 80 is 0x800000 = 8388608, less 16777216 gives -8388608, and fe ff ff
// gives -2. For commands, ACK and ACY return 0 and ACW returns 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AcceptedValue,
    ::testing::Values(ValueCase{"AskByteKeepsLowAddressBits",
                                [](BaseRS485& d) { return d.askByte(0x105, AByte(0x10)); },
                                1,
                                {0xfe},
                                {0x05, 0x10},
                                0xfe},
                      ValueCase{"AskByteKeepsLowCommandBits",
                                [](BaseRS485& d) { return d.askByte(1, AByte(-1)); },
                                1,
                                {0x07},
                                {0x01, 0xff},
                                7},
                      ValueCase{"AskWordIsLowByteFirst",
                                [](BaseRS485& d) { return d.askWord(5, AWord(0x10)); },
                                2,
                                {0x02, 0x01},
                                {0x05, 0x10},
                                258},
                      ValueCase{"AskWordIsNeverNegative",
                                [](BaseRS485& d) { return d.askWord(5, AWord(0x10)); },
                                2,
                                {0xff, 0xff},
                                {0x05, 0x10},
                                65535},
                      ValueCase{"AskLongMostNegative",
                                [](BaseRS485& d) { return d.askLong(5, ALong(0x11)); },
                                3,
                                {0x00, 0x00, 0x80},
                                {0x05, 0x11},
                                -8388608},
                      ValueCase{"AskLongOne",
                                [](BaseRS485& d) { return d.askLong(5, ALong(0x11)); },
                                3,
                                {0x01, 0x00, 0x00},
                                {0x05, 0x11},
                                1},
                      ValueCase{"AskLongMinusTwo",
                                [](BaseRS485& d) { return d.askLong(5, ALong(0x11)); },
                                3,
                                {0xfe, 0xff, 0xff},
                                {0x05, 0x11},
                                -2},
                      ValueCase{"AskLongMostPositive",
                                [](BaseRS485& d) { return d.askLong(5, ALong(0x11)); },
                                3,
                                {0xff, 0xff, 0x7f},
                                {0x05, 0x11},
                                8388607},
                      ValueCase{"SendSimpleAckIsDone",
                                [](BaseRS485& d) { return d.sendSimpleCommand(5, SComm(0x20)); },
                                ACK,
                                {},
                                {0x05, 0x20},
                                0},
                      ValueCase{"SendSimpleAcyIsDone",
                                [](BaseRS485& d) { return d.sendSimpleCommand(5, SComm(0x20)); },
                                ACY,
                                {},
                                {0x05, 0x20},
                                0},
                      ValueCase{"SendSimpleAcwIsBusy",
                                [](BaseRS485& d) { return d.sendSimpleCommand(5, SComm(0x20)); },
                                ACW,
                                {},
                                {0x05, 0x20},
                                1},
                      ValueCase{"SendByteMinusOneIsFf",
                                [](BaseRS485& d) { return d.sendByteCommand(5, SByte(0x21), -1); },
                                ACK,
                                {},
                                {0x05, 0x21, 0xff},
                                0},
                      ValueCase{
                          "SendWordIsLowByteFirst",
                          [](BaseRS485& d) { return d.sendWordCommand(5, SWord(0x21), 0x102); },
                          ACW,
                          {},
                          {0x05, 0x21, 0x02, 0x01},
                          1},
                      ValueCase{"SendDataPutsLengthThenBytes",
                                [](BaseRS485& d) {
                                    // The SData value doubles as the length: it becomes the second
                                    // payload byte and tells how many of the bytes follow it.
                                    return d.sendData(5, SData(3), {0x01, 0x02, 0x03});
                                },
                                ACY,
                                {},
                                {0x05, 0x03, 0x01, 0x02, 0x03},
                                0},
                      ValueCase{"SendDataOfLengthZero",
                                [](BaseRS485& d) { return d.sendData(5, SData(0), {}); },
                                ACK,
                                {},
                                {0x05, 0x00},
                                0}),
    [](const auto& info) { return info.param.name; });

// A request with a transaction result it must not accept, and the abbreviation expected as the
// text of the ErrSignal.
struct RefusalCase {
    std::string name;
    std::function<void(BaseRS485&)> request;
    int result;
    std::string abbrev;
};

class RefusedResult : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedResult, ThrowsErrSignalWithAbbreviation) {
    FakeDevice device;
    // 40 reply bytes are more than any request here accepts, so a refusal can come from the result
    // code alone and not from a lack of data.
    device.answer(GetParam().result, Bytes(40, 0x11));
    EXPECT_EQ(refusal([&] { GetParam().request(device); }), GetParam().abbrev);
    // A refused result is not retried: the request makes one transaction and then throws.
    EXPECT_EQ(device.calls, 1);
}

namespace {
// These wrappers drop the returned value so that every request kind fits the void signature of
// RefusalCase, and they give the table short names to repeat.
void askByte(BaseRS485& d) {
    d.askByte(5, AByte(0x10));
}
void askWord(BaseRS485& d) {
    d.askWord(5, AWord(0x10));
}
void askLong(BaseRS485& d) {
    d.askLong(5, ALong(0x10));
}
void askData(BaseRS485& d) {
    d.askData(5, AData(0x10));
}
// askRaw takes the whole payload as given, with address and command already in it.
void askRaw(BaseRS485& d) {
    d.askRaw({0x05, 0x10});
}
void sendSimple(BaseRS485& d) {
    d.sendSimpleCommand(5, SComm(0x20));
}
void sendByte(BaseRS485& d) {
    d.sendByteCommand(5, SByte(0x20), 1);
}
void sendWord(BaseRS485& d) {
    d.sendWordCommand(5, SWord(0x20), 1);
}
void sendData(BaseRS485& d) {
    d.sendData(5, SData(1), {0x01});
}
}  // namespace

// A data count other than the one expected gives EER, as does any data reply to a command, even
// one of length 0. A known signal that the request can't use is thrown under its own abbreviation,
// and an unknown one such as 0xF0 becomes EER. NOD is refused by askRaw and askByte, but askData
// takes it as an empty answer, so it has no NOD row here.
INSTANTIATE_TEST_SUITE_P(Kinds, RefusedResult,
                         ::testing::Values(RefusalCase{"AskByteTwoDataBytes", askByte, 2, "EER"},
                                           RefusalCase{"AskByteAck", askByte, ACK, "ACK"},
                                           RefusalCase{"AskByteNod", askByte, NOD, "NOD"},
                                           RefusalCase{"AskByteUnknownSignal", askByte, 0xF0,
                                                       "EER"},
                                           RefusalCase{"AskWordOneDataByte", askWord, 1, "EER"},
                                           RefusalCase{"AskWordDsc", askWord, DSC, "DSC"},
                                           RefusalCase{"AskLongTwoDataBytes", askLong, 2, "EER"},
                                           RefusalCase{"AskDataThirtyTwoBytes", askData, 32, "EER"},
                                           RefusalCase{"AskDataAck", askData, ACK, "ACK"},
                                           RefusalCase{"AskDataNegative", askData, -1, "EER"},
                                           RefusalCase{"AskRawNod", askRaw, NOD, "NOD"},
                                           RefusalCase{"AskRawThirtyTwoBytes", askRaw, 32, "EER"},
                                           RefusalCase{"SendSimpleAcn", sendSimple, ACN, "ACN"},
                                           RefusalCase{"SendSimpleDsc", sendSimple, DSC, "DSC"},
                                           RefusalCase{"SendSimpleDataReply", sendSimple, 0, "EER"},
                                           RefusalCase{"SendByteNod", sendByte, NOD, "NOD"},
                                           RefusalCase{"SendWordNak", sendWord, 0x96, "NAK"},
                                           RefusalCase{"SendDataDataReply", sendData, 1, "EER"}),
                         [](const auto& info) { return info.param.name; });

// A data reply that askData and askRaw both accept. `result` is the count the transaction reports
// and equals `length` in each row.
struct DataCase {
    std::string name;
    int result;
    size_t length;
};

class AcceptedData : public ::testing::TestWithParam<DataCase> {};

TEST_P(AcceptedData, AskDataReturnsTheReplyBytes) {
    FakeDevice device;
    // Each byte differs from its neighbours (0xA0 up to 0xBE for 31 bytes), so a shifted or
    // reordered copy would not compare equal.
    Bytes reply(GetParam().length);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<unsigned char>(0xA0 + i);
    device.answer(GetParam().result, reply);
    EXPECT_EQ(device.askData(0x105, AData(0x133)), reply);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(device.payload, (Bytes{0x05, 0x33}));
}

TEST_P(AcceptedData, AskRawReturnsTheReplyBytes) {
    FakeDevice device;
    Bytes reply(GetParam().length, 0x5A);
    device.answer(GetParam().result, reply);
    // C0 and DB are the END and escape bytes of the framing. They must reach the transaction
    // unescaped, because escaping belongs to the frame encoding and doing it here too would double
    // it.
    EXPECT_EQ(device.askRaw({0x05, 0x10, 0xC0, 0xDB}), reply);
    EXPECT_EQ(device.payload, (Bytes{0x05, 0x10, 0xC0, 0xDB}));
}

// 31 is the largest count accepted; the refusal table covers 32.
INSTANTIATE_TEST_SUITE_P(Lengths, AcceptedData,
                         ::testing::Values(DataCase{"None", 0, 0}, DataCase{"One", 1, 1},
                                           DataCase{"ThirtyOne", 31, 31}),
                         [](const auto& info) { return info.param.name; });

TEST(AskData, NodIsAnEmptyAnswer) {
    FakeDevice device;
    // The two bytes scripted along with NOD must not show up in the answer: the signal alone
    // decides that it is empty.
    device.answer(NOD, {0x11, 0x22});
    EXPECT_TRUE(device.askData(5, AData(0x10)).empty());
}

TEST(AskRaw, EmptyRequestHandsPayloadOfLengthZero) {
    FakeDevice device;
    device.answer(0);
    EXPECT_TRUE(device.askRaw({}).empty());
    // An empty request is not short-circuited; it still costs one transaction.
    EXPECT_EQ(device.calls, 1);
    EXPECT_TRUE(device.payload.empty());
}

TEST(AskRaw, FullBufferIsHandedOver) {
    FakeDevice device;
    device.answer(0);
    // 128 bytes is the largest payload allowed; one more is refused before any transaction.
    device.askRaw(Bytes(128, 0x42));
    EXPECT_EQ(device.payload, Bytes(128, 0x42));
}

TEST(SendData, LongestDataIsHandedOver) {
    FakeDevice device;
    device.answer(ACK);
    // Address and length byte take two of the 128 payload bytes, which leaves 126 for data.
    EXPECT_EQ(device.sendData(5, SData(126), Bytes(126, 0x42)), 0);
    // ASSERT rather than EXPECT, so that a short payload ends the test before it is indexed below.
    ASSERT_EQ(device.payload.size(), 128u);
    EXPECT_EQ(device.payload[1], 126);
}

// A request whose arguments can't make a valid payload, whatever the device would answer.
struct OversizeCase {
    std::string name;
    std::function<void(BaseRS485&)> request;
};

class Oversize : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(Oversize, IsRefusedBeforeAnyTransaction) {
    FakeDevice device;
    // Log and count start with recognisable values, so a request that cleared or advanced them
    // before its size check would be noticed.
    device.logstr = "-> 05 10 <- ACK ";
    device.transactionCount = 7;
    // Bad arguments raise std::invalid_argument and not ErrSignal, which keeps caller mistakes
    // apart from failed exchanges.
    EXPECT_THROW(GetParam().request(device), std::invalid_argument);
    EXPECT_EQ(device.calls, 0);
    EXPECT_EQ(device.logstr, "-> 05 10 <- ACK ");
    EXPECT_EQ(device.transactionCount, 7u);
}

// 129 raw bytes exceed the limit by one, and so do 127 data bytes with their two leading bytes.
// The last row is small enough but announces 3 bytes while giving 1, so honouring it would read
// past the data.
INSTANTIATE_TEST_SUITE_P(
    Requests, Oversize,
    ::testing::Values(OversizeCase{"RawOf129Bytes", [](BaseRS485& d) { d.askRaw(Bytes(129)); }},
                      OversizeCase{"SendDataOf127Bytes",
                                   [](BaseRS485& d) { d.sendData(5, SData(127), Bytes(127)); }},
                      OversizeCase{"SendDataLengthBeyondTheBytesGiven",
                                   [](BaseRS485& d) { d.sendData(5, SData(3), {0x01}); }}),
    [](const auto& info) { return info.param.name; });
