// Texts of the signals that an ErrSignal names by its abbreviation.
#include "signal_text.hpp"

#include <vector>

#include "send_answers.hpp"
#include "signal_table.hpp"

const std::string& signalMessage(const std::string& abbrev) {
    // An error carries only the abbreviation; every code that is no signal
    // reads as EER, whose message is the fallback.
    return Signal::message(Signal::code(abbrev).value_or(SignalCode::EER));
}

std::string sendAnswerNames() {
    std::vector<std::string> names;
    for (int code : Signal::codes())
        if (sendAccepted(code))
            names.push_back(Signal::abbrev(code));
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

bool isSilence(const BaseRS485::ErrSignal& signal) {
    return signal.what() == Signal::abbrev(SignalCode::DSC);
}

std::string describeSignal(const std::string& abbrev) {
    return abbrev + " (" + signalMessage(abbrev) + ")";
}
