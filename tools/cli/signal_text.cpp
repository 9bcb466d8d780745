// Texts of the signals that an ErrSignal names by its abbreviation.
#include "signal_text.hpp"

#include "signal_table.hpp"

const std::string& signalMessage(const std::string& abbrev) {
    // The table is keyed by code; an error carries only the abbreviation, and
    // every code that is no signal reads as EER, whose message is the fallback.
    for (int code = 0x81; code <= 0xFF; ++code)
        if (Signal::abbrev(code) == abbrev)
            return Signal::message(code);
    return Signal::message(SignalCode::EER);
}

bool isSilence(const BaseRS485::ErrSignal& signal) {
    return signal.what() == Signal::abbrev(SignalCode::DSC);
}

std::string describeSignal(const std::string& abbrev) {
    return abbrev + " (" + signalMessage(abbrev) + ")";
}
