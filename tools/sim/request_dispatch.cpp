// Decoding and checking the request, then looking up device and command.
#include "request_dispatch.hpp"

#include "frame.hpp"

Dispatch dispatchRequest(const Bytes& raw, bool terminated, const DeviceTable& devices) {
    Dispatch dispatch;
    Bytes decoded(raw.size());
    decoded.resize(decodeFrame(raw.data(), raw.size(), decoded.data()));
    dispatch.crcOk = !decoded.empty() && crc8(decoded.data(), decoded.size()) == 0;
    dispatch.payload.assign(decoded.begin(), decoded.end() - (decoded.empty() ? 0 : 1));
    if (!terminated) {
        dispatch.rule = ReplyRule::TooLong;
        return dispatch;
    }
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

const char* ruleName(ReplyRule rule) {
    switch (rule) {
    case ReplyRule::Command:
        return "command";
    case ReplyRule::UnknownCommand:
        return "unknownCommand";
    case ReplyRule::BadCrc:
        return "badCrc";
    case ReplyRule::Absent:
        return "absent";
    case ReplyRule::Short:
        return "short";
    case ReplyRule::TooLong:
        return "tooLong";
    }
    return "";
}
