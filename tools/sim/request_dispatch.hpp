// Choosing a device's reply to one received request frame.
#pragma once

#include <chrono>
#include <optional>

#include "device_table.hpp"

// Why a reply was chosen, for the trace.
enum class ReplyRule {
    Command,         // the device's table has the command id
    UnknownCommand,  // the device lacks it
    BadCrc,          // the request's check byte is wrong
    Absent,          // no device has the address: silence, as on a real bus
    Short,           // fewer than two payload bytes: no address and command
    TooLong,         // no END within the most bytes a request may take
};

struct Dispatch {
    Bytes payload;  // decoded request without its check byte
    bool crcOk = false;
    std::optional<unsigned> address;
    std::optional<unsigned> command;
    Bytes arguments;  // payload bytes behind the command id
    const Device* device = nullptr;
    ReplyRule rule = ReplyRule::Absent;
    Reply reply;  // says nothing unless a device answers; its answer is the one due now
};

// `raw` is the frame as received, END included; `terminated` is false for a
// run of bytes that never reached an END; `sinceStart` picks the step of an
// answer that changes on a clock.
Dispatch dispatchRequest(const Bytes& raw, bool terminated, const DeviceTable& devices,
                         std::chrono::milliseconds sinceStart);

// "unknownCommand" for the trace's JSON, "unknown command" for its text;
// a listed command needs no words in text.
const char* ruleName(ReplyRule rule);
const char* rulePhrase(ReplyRule rule);
