// The requests the gateway makes of a device: a point's ask, a command's
// send, with the library's exceptions turned into an outcome.
#pragma once

#include <string>
#include <vector>

#include "base_rs485.hpp"
#include "command_payload.hpp"
#include "gateway_config.hpp"
#include "signal_table.hpp"

struct RequestOutcome {
    enum class Kind { answered, signal, fatal };
    Kind kind = Kind::answered;
    long long raw = 0;                // an ask's value, or DONE / BUSY of a send
    std::vector<unsigned char> data;  // a data ask's bytes
    std::string error;                // the signal's abbreviation or the system's text
    int signal = 0;                   // the signal's code, for Kind::signal

    bool answered() const { return kind == Kind::answered; }
    bool is(int code) const { return kind == Kind::signal && signal == code; }
    // The device stayed silent or its reply was broken: worth a retry.
    bool lost() const { return is(SignalCode::DSC) || is(SignalCode::EER); }
    bool busy() const { return is(SignalCode::ACW); }
};

RequestOutcome askPoint(BaseRS485& line, int address, const PointConfig& point);
RequestOutcome sendCommand(BaseRS485& line, int address, const CommandConfig& command,
                           const CommandArgument& argument);
