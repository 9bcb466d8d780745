// The reverse of Signal::abbrev over the codes that have a name of their own.
#include "signal_names.hpp"

#include <array>

#include "signal_table.hpp"

namespace {
// Signal::abbrev answers "EER" for every unnamed code, so the reverse lookup
// walks the named codes only.
constexpr std::array<int, 10> namedCodes = {
    SignalCode::ACK, SignalCode::ACY, SignalCode::ACW, SignalCode::NOD, SignalCode::ACN,
    SignalCode::DSC, SignalCode::NAK, SignalCode::COL, SignalCode::UND, SignalCode::EER,
};
}  // namespace

int signalCodeByName(const std::string& name) {
    for (int code : namedCodes)
        if (Signal::abbrev(code) == name)
            return code;
    return -1;
}

std::string signalNameList() {
    std::string list;
    for (int code : namedCodes)
        list += (list.empty() ? "" : ", ") + Signal::abbrev(code);
    return list;
}
