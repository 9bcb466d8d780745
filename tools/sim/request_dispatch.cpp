// Decoding and checking the request, then looking up device and command.
#include "request_dispatch.hpp"

#include <iterator>

#include "frame.hpp"

// The checks run from the outside in, and each early return leaves the later fields at their
// defaults: a frame that is too long or too short gets no address, and one for an unlisted address
// keeps the rule Absent and an empty reply, whatever its check byte says.
Dispatch dispatchRequest(const Bytes& raw, bool terminated, const DeviceTable& devices) {
    Dispatch dispatch;
    Bytes decoded(raw.size());
    decoded.resize(decodeFrame(raw.data(), raw.size(), decoded.data()));
    // A CRC run over the payload and its own check byte comes out as 0 when both are intact.
    dispatch.crcOk = !decoded.empty() && crc8(decoded.data(), decoded.size()) == 0;
    dispatch.payload.assign(decoded.begin(), decoded.end() - (decoded.empty() ? 0 : 1));
    if (!terminated) {
        dispatch.rule = ReplyRule::TooLong;
        return dispatch;
    }
    // Address, command and check byte make 3; 05 10 and its check byte pass with empty arguments.
    if (decoded.size() < 3) {
        dispatch.rule = ReplyRule::Short;
        return dispatch;
    }
    dispatch.address = decoded[0];
    dispatch.command = decoded[1];
    dispatch.arguments.assign(dispatch.payload.begin() + 2, dispatch.payload.end());
    auto found = devices.find(decoded[0]);
    if (found == devices.end())
        return dispatch;
    const Device& device = found->second;
    dispatch.device = &device;
    if (!dispatch.crcOk) {
        dispatch.rule = ReplyRule::BadCrc;
        dispatch.reply = device.badCrc;
        return dispatch;
    }
    auto command = device.commands.find(decoded[1]);
    dispatch.rule =
        command != device.commands.end() ? ReplyRule::Command : ReplyRule::UnknownCommand;
    dispatch.reply = command != device.commands.end() ? command->second : device.unknownCommand;
    return dispatch;
}

namespace {
struct RuleWords {
    const char* name;
    const char* phrase;
};

// In the order of ReplyRule.
constexpr RuleWords ruleWords[] = {
    {"command", ""},
    {"unknownCommand", "unknown command"},
    {"badCrc", "bad CRC"},
    {"absent", "no device"},
    {"short", "too short for address and command"},
    {"tooLong", "no END in time"},
};
// Fails the build when a rule is added before TooLong without its row here; the order of the rows
// is not checked.
static_assert(std::size(ruleWords) == static_cast<size_t>(ReplyRule::TooLong) + 1);
}  // namespace

const char* ruleName(ReplyRule rule) {
    return ruleWords[static_cast<size_t>(rule)].name;
}

const char* rulePhrase(ReplyRule rule) {
    return ruleWords[static_cast<size_t>(rule)].phrase;
}
