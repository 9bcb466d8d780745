// Decoding and checking the request, then looking up device and command,
// and the answer due at the moment the request came.
#include "request_dispatch.hpp"

#include <iterator>

#include "frame.hpp"

namespace {
// The reply as it stands at `sinceStart`, without its list of steps, which
// is not copied for every request.
Reply replyDue(const Reply& reply, std::chrono::milliseconds sinceStart) {
    // The list of steps stays empty, and the fixed answer stands unless the reply has steps to
    // choose from.
    Reply due{reply.answer, {}, reply.fault, reply.echo};
    const AnswerSteps& steps = reply.steps;
    if (!steps.answers.empty()) {
        // Whole steps since the start, wrapped round the list: with a stepMs of 500 and three
        // answers, 1700 ms gives step 3, and 3 % 3 is the first answer again. The division needs a
        // stepMs other than zero.
        auto step = static_cast<size_t>(sinceStart.count() / steps.stepMs);
        due.answer = steps.answers[step % steps.answers.size()];
    }
    return due;
}
}  // namespace

Dispatch dispatchRequest(const Bytes& raw, bool terminated, const DeviceTable& devices,
                         std::chrono::milliseconds sinceStart) {
    Dispatch dispatch;
    Bytes decoded(raw.size());
    decoded.resize(decodeFrame(raw.data(), raw.size(), decoded.data()));
    dispatch.crcOk = !decoded.empty() && crc8(decoded.data(), decoded.size()) == 0;
    // The last decoded byte is the check byte; with nothing decoded there is none to drop, and
    // end() - 1 would be invalid.
    dispatch.payload.assign(decoded.begin(), decoded.end() - (decoded.empty() ? 0 : 1));
    if (!terminated) {
        dispatch.rule = ReplyRule::TooLong;
        return dispatch;
    }
    // Address, command and check byte make three. Past this test decoded[0], decoded[1] and
    // payload.begin() + 2 are valid; exactly three bytes leave the arguments empty.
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
    // Points into the caller's table, which must therefore outlive the dispatch.
    dispatch.device = &device;
    // Tested after the address lookup, so a damaged request to an address nobody has stays Absent
    // and gets silence.
    if (!dispatch.crcOk) {
        dispatch.rule = ReplyRule::BadCrc;
        dispatch.reply = replyDue(device.badCrc, sinceStart);
        return dispatch;
    }
    auto command = device.commands.find(decoded[1]);
    dispatch.rule =
        command != device.commands.end() ? ReplyRule::Command : ReplyRule::UnknownCommand;
    dispatch.reply = replyDue(
        command != device.commands.end() ? command->second : device.unknownCommand, sinceStart);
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
// Catches a missing row as long as TooLong stays the last rule; it cannot catch rows in the wrong
// order.
static_assert(std::size(ruleWords) == static_cast<size_t>(ReplyRule::TooLong) + 1);
}  // namespace

const char* ruleName(ReplyRule rule) {
    return ruleWords[static_cast<size_t>(rule)].name;
}

const char* rulePhrase(ReplyRule rule) {
    return ruleWords[static_cast<size_t>(rule)].phrase;
}
