// The soak's devices and its weighted table of requests.
#include "soak_requests.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "hex_text.hpp"

namespace {
// Device 5 answers every kind, including replies that hold END and ESC
// bytes; device 7 knows no command; nothing answers at address 9.
const char* const devicesBeforeStorm = R"({
  "devices": [
    {
      "address": 5,
      "name": "soak",
      "commands": {
        "0x80": {"byte": 192},
        "0x81": {"word": 56256},
        "0x82": {"long": -4144960},
        "0x83": {"data": "c0 db dc dd 00 ff 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19"},
        "0x84": {"signal": "NOD"},
        "0x85": {"echo": true},
        "0x86": {"signal": "ACW"},
        "0x87": {"signal": "ACY"},
        "0x88": {"signal": "ACK"},
        "0x89": {"signal": "UND"},
        "0x8b": {"byte": 7, "leadingEnds": 100},
        "0x8c": {"word": 7, "badCheck": true},
        "0x8a": {"raw": ")";
// Goes on inside the hex string that the first part leaves open, so neither part is valid JSON
// alone; soakDevices() puts the storm's bytes between them. The unknownCommand entry is what
// answers sendData, whose command id is the length of its data.
const char* const devicesAfterStorm = R"("}
      },
      "unknownCommand": {"signal": "ACK"}
    },
    {"address": 7, "name": "empty", "commands": {}}
  ]
})";
// An END storm: far more END bytes than the host drops in front of a reply.
constexpr int stormLength = 300;

// The judge compares outcomes as whole strings, so the expected texts in the requests below must
// match these two forms exactly.
std::string describe(int value) {
    return "value " + std::to_string(value);
}
// No bytes give "bytes " with the space at the end, as askDataNotReady expects.
std::string describe(const std::vector<unsigned char>& bytes) {
    return "bytes " + hexText(bytes);
}

// Turns a result or an expected exception into one text. Other exceptions pass through and end the
// soak with the exit status for a run that failed.
template <typename Call>
OutcomeText outcomeOf(Call call) {
    try {
        return describe(call());
    } catch (const BaseRS485::ErrSignal& error) {
        return std::string("signal ") + error.what();
    } catch (const BaseRS485::ErrFatal& error) {
        return std::string("fatal ") + error.what();
    } catch (const std::invalid_argument&) {
        // The exception's own message is dropped, so expected outcomes do not depend on its
        // wording.
        return "refused";
    }
}

// These 31 bytes must stay equal to the data of command 0x83 in the device description.
const std::vector<unsigned char> longData = {
    0xc0, 0xdb, 0xdc, 0xdd, 0x00, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
    0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};

// The false says that no line fault is expected: the judge then wants errorCount unchanged, even
// where the outcome is a signal such as UND.
Expectation answer(const std::string& outcome) {
    return {outcome, false};
}
// The true makes the judge expect errorCount to rise by one.
const Expectation silence = {"signal DSC", true};

// The payload must be the bytes that the call makes the host send, because the judge checks it
// against the trace. The call is captured by value, as it runs later, when the soak passes its
// device to perform.
template <typename Call>
SoakRequest sent(const char* name, std::vector<unsigned char> payload, Expectation intact,
                 Call call) {
    return {name, std::move(payload), false, false, std::move(intact), [call](BaseRS485& device) {
                return outcomeOf([&] { return call(device); });
            }};
}

// The payload may stay empty: the soak passes no trace record for a refused request, so there is
// nothing to compare. The judge then expects both counters to stand still.
template <typename Call>
SoakRequest refused(const char* name, Call call) {
    SoakRequest request = sent(name, {}, answer("refused"), call);
    request.refused = true;
    return request;
}

using Bytes = std::vector<unsigned char>;

// The requests whose payload and answer never change.
SoakRequest askByteValue() {
    return sent("askByte", {0x05, 0x80}, answer("value 192"),
                [](BaseRS485& d) { return d.askByte(5, AByte(0x80)); });
}
SoakRequest askWordValue() {
    // 56256 is 0xDBC0, so both of its bytes need escaping on the wire.
    return sent("askWord", {0x05, 0x81}, answer("value 56256"),
                [](BaseRS485& d) { return d.askWord(5, AWord(0x81)); });
}
SoakRequest askLongValue() {
    // -4144960 is 0xFFC0C0C0 in 32 bits: three END bytes to escape, and a sign to keep. Read as
    // unsigned it would be 4290822336.
    return sent("askLong", {0x05, 0x82}, answer("value -4144960"),
                [](BaseRS485& d) { return d.askLong(5, ALong(0x82)); });
}
SoakRequest askDataValue() {
    return sent("askData", {0x05, 0x83}, answer(describe(longData)),
                [](BaseRS485& d) { return d.askData(5, AData(0x83)); });
}
SoakRequest askDataNotReady() {
    return sent("askData NOD", {0x05, 0x84}, answer("bytes "),
                [](BaseRS485& d) { return d.askData(5, AData(0x84)); });
}
SoakRequest sendBusy() {
    // Here the signal becomes a return value, 1, while UND in the next request is expected to
    // surface as an ErrSignal.
    return sent("sendSimpleCommand ACW", {0x05, 0x86}, answer("value 1"),
                [](BaseRS485& d) { return d.sendSimpleCommand(5, SComm(0x86)); });
}
SoakRequest sendUnexpectedSignal() {
    return sent("sendSimpleCommand UND", {0x05, 0x89}, answer("signal UND"),
                [](BaseRS485& d) { return d.sendSimpleCommand(5, SComm(0x89)); });
}
SoakRequest askInEndStorm() {
    return sent("askByte END storm", {0x05, 0x8a}, silence,
                [](BaseRS485& d) { return d.askByte(5, AByte(0x8a)); });
}
SoakRequest askAfterLeadingEnds() {
    // Leading ENDs are a fault in the trace, but one that the judge treats as leaving the reply
    // intact, so the plain value is expected.
    return sent("askByte 100 leading ENDs", {0x05, 0x8b}, answer("value 7"),
                [](BaseRS485& d) { return d.askByte(5, AByte(0x8b)); });
}
SoakRequest askWithBadCheckByte() {
    // Its own fault, a wrong check byte, shows in the trace like a random one.
    return sent("askWord bad check byte", {0x05, 0x8c}, answer("value 7"),
                [](BaseRS485& d) { return d.askWord(5, AWord(0x8c)); });
}
SoakRequest askWordOfAByte() {
    // The frame itself is sound and only its length does not suit a word, so EER is expected
    // without a step of errorCount.
    return sent("askWord of a byte", {0x05, 0x80}, answer("signal EER"),
                [](BaseRS485& d) { return d.askWord(5, AWord(0x80)); });
}
SoakRequest askAbsentDevice() {
    return sent("askByte absent device", {0x09, 0x10}, silence,
                [](BaseRS485& d) { return d.askByte(9, AByte(0x10)); });
}
}  // namespace

std::string soakDevices() {
    std::string storm;
    for (int i = 0; i < stormLength; ++i)
        storm += i == 0 ? "c0" : " c0";
    return devicesBeforeStorm + storm + devicesAfterStorm;
}

// Both bounds are included. Each draw moves the generator on, so adding or removing one changes
// the requests that follow for the same seed.
std::vector<unsigned char> RequestMix::randomBytes(size_t shortest, size_t longest) {
    std::vector<unsigned char> bytes(
        std::uniform_int_distribution<size_t>(shortest, longest)(generator));
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

SoakRequest RequestMix::echoOfRandomLength() {
    // The address and the command id come first.
    Bytes request = randomBytes(0, BaseRS485::maxRequestLength - 2);
    request.insert(request.begin(), {0x05, 0x85});
    // The empty answer is not used while echo is set: with a record, the judge works out the
    // expected data from the payload after its first two bytes, and from the length of the reply.
    SoakRequest echo = sent("askRaw echo", request, answer(""),
                            [request](BaseRS485& d) { return d.askRaw(request); });
    echo.echo = true;
    return echo;
}

SoakRequest RequestMix::byteCommand() {
    auto argument = static_cast<unsigned char>(generator());
    // Where char is signed, an argument of 200 is passed as -56, yet the byte sent is the same
    // 0xC8 as in the payload.
    return sent("sendByteCommand", {0x05, 0x87, argument}, answer("value 0"),
                [argument](BaseRS485& d) {
                    return d.sendByteCommand(5, SByte(0x87), static_cast<char>(argument));
                });
}

SoakRequest RequestMix::wordCommand() {
    auto argument = static_cast<uint16_t>(generator());
    // Low byte first: 0x1234 goes out as 34 12. The cast to short below keeps the same 16 bits.
    Bytes payload = {0x05, 0x88, static_cast<unsigned char>(argument & 0xFF),
                     static_cast<unsigned char>(argument >> 8)};
    return sent("sendWordCommand", payload, answer("value 0"), [argument](BaseRS485& d) {
        return d.sendWordCommand(5, SWord(0x88), static_cast<short>(argument));
    });
}

SoakRequest RequestMix::sendDataOfRandomLength() {
    Bytes data = randomBytes(0, BaseRS485::maxSendDataLength);
    // The command id is the data's length: three bytes of data give 05 03 and then the data, no
    // data gives 05 00. A length from 0x80 to 0x8c would meet one of device 5's listed commands
    // instead of its ACK for unknown ones.
    Bytes payload = {0x05, static_cast<unsigned char>(data.size())};
    payload.insert(payload.end(), data.begin(), data.end());
    return sent("sendData", payload, answer("value 0"), [data](BaseRS485& d) {
        return d.sendData(5, SData(static_cast<int>(data.size())), data);
    });
}

// Any id will do, since device 7 lists no commands and has no unknownCommand entry of its own.
SoakRequest RequestMix::unknownCommand() {
    auto command = static_cast<unsigned char>(generator());
    return sent("askByte unknown command", {0x07, command}, answer("signal ACN"),
                [command](BaseRS485& d) { return d.askByte(7, AByte(command)); });
}

SoakRequest RequestMix::rawTooLong() {
    // Starts one byte above the limit to cover the boundary. If such a request did reach the wire,
    // its trace record would stay unread and be taken for the next exchange's.
    Bytes request = randomBytes(BaseRS485::maxRequestLength + 1, 300);
    return refused("askRaw too long", [request](BaseRS485& d) { return d.askRaw(request); });
}

SoakRequest RequestMix::sendDataTooLong() {
    Bytes data = randomBytes(BaseRS485::maxSendDataLength + 1, 300);
    // SData is built inside the call, so an invalid_argument from it counts as refused just like
    // one from sendData.
    return refused("sendData too long", [data](BaseRS485& d) {
        return d.sendData(5, SData(static_cast<int>(data.size())), data);
    });
}

SoakRequest RequestMix::rawTooShort() {
    // Too short to hold an address and a command: the device stays silent.
    Bytes request = randomBytes(0, 1);
    // Unlike the too long requests this one is sent, not refused, so the soak waits for its trace
    // record although no reply comes.
    return sent("askRaw too short", request, silence,
                [request](BaseRS485& d) { return d.askRaw(request); });
}

SoakRequest RequestMix::next() {
    // Requests that end in silence cost the 10 ms window, so they are rarer.
    constexpr int common = 10;
    constexpr int rare = 1;
    // A plain function pointer suffices because the lambdas capture nothing; those that draw
    // random contents get the RequestMix as their argument.
    struct Entry {
        int weight;
        SoakRequest (*build)(RequestMix&);
    };
    // The order is part of the mix: a seed picks the same requests again.
    static const std::array<Entry, 20> mix = {{
        {common, [](RequestMix&) { return askByteValue(); }},
        {common, [](RequestMix&) { return askWordValue(); }},
        {common, [](RequestMix&) { return askLongValue(); }},
        {common, [](RequestMix&) { return askDataValue(); }},
        {common, [](RequestMix&) { return askDataNotReady(); }},
        {common, [](RequestMix& m) { return m.echoOfRandomLength(); }},
        {common, [](RequestMix&) { return sendBusy(); }},
        {common, [](RequestMix& m) { return m.byteCommand(); }},
        {common, [](RequestMix& m) { return m.wordCommand(); }},
        {common, [](RequestMix&) { return sendUnexpectedSignal(); }},
        {common, [](RequestMix& m) { return m.sendDataOfRandomLength(); }},
        {rare, [](RequestMix&) { return askInEndStorm(); }},
        {common, [](RequestMix&) { return askAfterLeadingEnds(); }},
        {common, [](RequestMix&) { return askWithBadCheckByte(); }},
        {common, [](RequestMix& m) { return m.unknownCommand(); }},
        {common, [](RequestMix&) { return askWordOfAByte(); }},
        {rare, [](RequestMix&) { return askAbsentDevice(); }},
        {common, [](RequestMix& m) { return m.rawTooLong(); }},
        {common, [](RequestMix& m) { return m.sendDataTooLong(); }},
        {rare, [](RequestMix& m) { return m.rawTooShort(); }},
    }};
    std::array<int, mix.size()> weights{};
    for (size_t i = 0; i < mix.size(); ++i)
        weights[i] = mix[i].weight;
    // The 17 common and 3 rare entries weigh 173 together, so a common one comes up in about 5.8%
    // of the draws and a rare one in about 0.6%. The distribution is made anew each time and
    // carries nothing over between calls.
    int chosen = std::discrete_distribution<int>(weights.begin(), weights.end())(generator);
    return mix[static_cast<size_t>(chosen)].build(*this);
}
