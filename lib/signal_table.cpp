// The signal table, built during static initialisation and read-only after.
#include "signal_table.hpp"

#include <utility>

// Holds the signals in one array, p, from which the map sg is built for lookups by code. The type,
// abbreviation and message lookups go through entry(), which falls back to the EER entry, so p
// must keep one. The reverse lookup and codes() walk p itself and so follow its order.
Signl::Signl(int type, const std::string& abbrev, const std::string& message)
    : type(type), abbrev(abbrev), message(message) {}

namespace {
const int EER = SignalCode::EER;

// The entries in the table's order, the order codes() gives.
const std::pair<int, Signl> p[] = {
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
}  // namespace

// Must stay below p: objects in one source file are initialised in the order they are defined.
const std::map<int, Signl> Signal::sg(std::begin(p), std::end(p));

const Signl& Signal::entry(int code) {
    auto found = sg.find(code);
    return found != sg.end() ? found->second : sg.at(EER);
}

int Signal::type(int code) {
    return entry(code).type;
}

const std::string& Signal::abbrev(int code) {
    return entry(code).abbrev;
}

const std::string& Signal::message(int code) {
    return entry(code).message;
}

// Compares exactly, case included, and has no EER fallback: "ack" gives nothing.
std::optional<int> Signal::code(const std::string& abbrev) {
    for (const auto& [code, entry] : p)
        if (entry.abbrev == abbrev)
            return code;
    return std::nullopt;
}

const std::vector<int>& Signal::codes() {
    // Built once, on the first call, so the returned reference stays good for later callers.
    static const std::vector<int> list = [] {
        std::vector<int> codes;
        for (const auto& item : p)
            codes.push_back(item.first);
        return codes;
    }();
    return list;
}
