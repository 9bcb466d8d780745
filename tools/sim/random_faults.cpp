// The menu of random faults, each clearly inside or beyond the host's 10 ms
// reply window so that its outcome is never a matter of timing.
#include "random_faults.hpp"

#include <vector>

namespace {
template <typename Setting>
Fault faultWith(Setting set) {
    Fault fault;
    set(fault);
    return fault;
}

// With the host's outcome of each.
const std::vector<Fault> anyAnswerFaults = {
    faultWith([](Fault& f) { f.delayMs = 40; }),  // DSC
    faultWith([](Fault& f) {
        f.pieces = {1};
        f.gapMs = 2;
    }),                                              // intact
    faultWith([](Fault& f) { f.leadingEnds = 3; }),  // intact
    faultWith([](Fault& f) { f.noise = {0x55}; }),   // EER
    faultWith([](Fault& f) { f.silent = true; }),    // DSC
    faultWith([](Fault& f) { f.overlong = 130; }),   // EER
};
const Fault dataOnlyFault = faultWith([](Fault& f) { f.badCheck = true; });  // EER
}  // namespace

std::optional<Fault> RandomFaults::draw(bool dataAnswer) {
    if (rate <= 0 || std::uniform_real_distribution<double>(0, 1)(generator) >= rate)
        return std::nullopt;
    size_t choices = anyAnswerFaults.size() + (dataAnswer ? 1 : 0);
    size_t choice = std::uniform_int_distribution<size_t>(0, choices - 1)(generator);
    return choice < anyAnswerFaults.size() ? anyAnswerFaults[choice] : dataOnlyFault;
}
