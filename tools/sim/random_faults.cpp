// The menu of random faults, each clearly inside or beyond the host's 10 ms
// reply window so that its outcome is never a matter of timing.
#include "random_faults.hpp"

#include <vector>

namespace {
Fault lateReply() {
    Fault fault;
    fault.delayMs = 40;
    return fault;
}
Fault splitReply() {
    Fault fault;
    fault.pieces = {1};
    fault.gapMs = 2;
    return fault;
}
Fault leadingEnds() {
    Fault fault;
    fault.leadingEnds = 3;
    return fault;
}
Fault noise() {
    Fault fault;
    fault.noise = {0x55};
    return fault;
}
Fault badCheck() {
    Fault fault;
    fault.badCheck = true;
    return fault;
}
Fault silence() {
    Fault fault;
    fault.silent = true;
    return fault;
}
Fault overlong() {
    Fault fault;
    fault.overlong = 130;
    return fault;
}
}  // namespace

std::optional<Fault> RandomFaults::draw(bool dataAnswer) {
    if (rate <= 0 || std::uniform_real_distribution<double>(0, 1)(generator) >= rate)
        return std::nullopt;
    std::vector<Fault (*)()> menu = {lateReply, splitReply, leadingEnds, noise, silence, overlong};
    if (dataAnswer)
        menu.push_back(badCheck);
    return menu[std::uniform_int_distribution<size_t>(0, menu.size() - 1)(generator)]();
}
