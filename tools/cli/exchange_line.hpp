// The library's log line of an exchange ("-> 05 10 <- 2a ", with any
// "stray reply 05 11 2a ; " in front of the result and "; note" behind it),
// read back into what was sent and what came, so the tool can explain a
// refused reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ExchangeLine {
    std::vector<unsigned char> request;
    // The data bytes of a data reply; nothing for a signal or no reply.
    std::optional<std::vector<unsigned char>> data;
    // The abbreviation of a signal reply, or empty.
    std::string signal;
};

// Nothing when `line` is not a log line. Strays the exchange discarded
// ("stray reply 05 11 77 77 ;") are left out.
std::optional<ExchangeLine> readExchangeLine(const std::string& line);
