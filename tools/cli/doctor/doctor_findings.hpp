// What tarvex doctor found out about a port, gathered first and then judged
// (advice) and printed (text or JSON).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "echo_probe.hpp"
#include "low_latency_flag.hpp"
#include "port_holders.hpp"
#include "port_kind.hpp"
#include "port_permissions.hpp"
#include "request_answers.hpp"
#include "round_trips.hpp"
#include "rs485_mode.hpp"
#include "serial_sysfs.hpp"

struct DoctorArguments {
    std::optional<unsigned> address;
    int command = 0;
    RequestKind kind = RequestKind::Byte;
    int exchanges = 100;
};

struct Findings {
    std::string port;
    std::string devicePath;
    PortNature nature;
    SysfsPort sysfs;
    LowLatencyFlag lowLatency;
    PortHolders holders;
    std::optional<PortPermissions> permissions;
    std::optional<RS485ModeResult> rs485;
    std::string rs485Problem;  // why the mode could not be asked for
    bool localEcho = false;    // --local-echo was given
    std::string portProblem;
    std::optional<LineAnswer> lineAnswer;  // doctor's own request on the raw line
    std::optional<RoundTrips> trips;
    bool interrupted = false;
    std::vector<std::string> advice;

    // The device never gave a reply of its own, to any request, not even late.
    bool neverAnswered() const;
    // --local-echo was given, but the request's own frame never came back.
    bool echoWithoutEcho() const;
    // No exchange got a reply it could use within the window: the health
    // check fails.
    bool noUsableReply() const;
};

// How many holders the report and the advice name before counting the rest.
constexpr size_t namedHolders = 3;

void adviseOn(Findings& findings, const DoctorArguments& arguments);
