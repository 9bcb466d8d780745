// The signal table, built during static initialisation and read-only after.
#include "signal_table.hpp"

Signl::Signl(int type, const std::string& abbrev, const std::string& message)
    : type(type), abbrev(abbrev), message(message) {}

namespace {
const int EER = SignalCode::EER;
}

// Type 0 marks answers about a command, type 1 failed exchanges. The EER row must stay, since
// entry() falls back on it.
const std::map<int, Signl> Signal::sg = {
    {SignalCode::ACK, Signl(0, "ACK", "Successful data transmission")},
    {SignalCode::NOD, Signl(0, "NOD", "Required data are not ready")},
    {SignalCode::ACN, Signl(0, "ACN", "This command does not exist")},
    {SignalCode::ACY, Signl(0, "ACY", "Acknowledgement of existing command")},
    {SignalCode::ACW, Signl(0, "ACW", "Command can't be executed now")},
    {SignalCode::DSC, Signl(1, "DSC", "Module doesn't respond")},
    {SignalCode::NAK, Signl(1, "NAK", "Broken packet was received")},
    {SignalCode::COL, Signl(1, "COL", "Transmission error or packets collision")},
    {SignalCode::UND, Signl(1, "UND", "Unexpected data instead of signal ")},
    {EER, Signl(1, "EER", "General exchange error")},
};

// An unknown code such as 3 gets the EER row. Without that row at() would throw, and the lookups
// promise not to.
const Signl& Signal::entry(int code) {
    auto found = sg.find(code);
    return found != sg.end() ? found->second : sg.at(EER);
}

int Signal::type(int code) {
    return entry(code).type;
}

// The reference points into the static table, which is never changed, so it stays valid after the
// call and needs no copy.
const std::string& Signal::abbrev(int code) {
    return entry(code).abbrev;
}

const std::string& Signal::message(int code) {
    return entry(code).message;
}
