// A reply the request does not accept, with what the request expected and
// what came: the library's ErrSignal names only a signal, and a data reply
// of the wrong length reads as EER.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base_rs485.hpp"
#include "signal_table.hpp"

class RefusedReply : public BaseRS485::ErrSignal {
public:
    // `expected` reads such as "2 data bytes" or "ACK, ACY or ACW".
    RefusedReply(const BaseRS485::ErrSignal& signal, std::string expected,
                 std::optional<std::vector<unsigned char>> data)
        : BaseRS485::ErrSignal(signal), expected(std::move(expected)), data(std::move(data)) {}

    std::string expected;
    // The data bytes that came instead of what was expected, if data came.
    std::optional<std::vector<unsigned char>> data;
};

// EER or COL without data: the line broke the reply or carried noise, and
// no answer of the device's can be read in it. A data reply of the wrong
// length is an answer.
inline bool isBrokenReply(const BaseRS485::ErrSignal& signal) {
    auto refused = dynamic_cast<const RefusedReply*>(&signal);
    if (refused && refused->data)
        return false;
    std::string abbrev = signal.what();
    return abbrev == Signal::abbrev(SignalCode::EER) || abbrev == Signal::abbrev(SignalCode::COL);
}
