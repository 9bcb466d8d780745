// A reply the request does not accept, with what the request expected and
// what came: the library's ErrSignal names only a signal, and a data reply
// of the wrong length reads as EER.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base_rs485.hpp"

class RefusedReply : public BaseRS485::ErrSignal {
public:
    // `expected` reads "2 data bytes", "0 to 31 data bytes" or "ACK, ACY or ACW".
    RefusedReply(const BaseRS485::ErrSignal& signal, std::string expected,
                 std::optional<std::vector<unsigned char>> data)
        : BaseRS485::ErrSignal(signal), expected(std::move(expected)), data(std::move(data)) {}

    std::string expected;
    // The data bytes that came instead of what was expected, if data came.
    std::optional<std::vector<unsigned char>> data;
};
