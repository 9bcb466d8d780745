// The library's log line of an exchange, read back.
#include "exchange_line.hpp"

#include <sstream>

#include "number_text.hpp"

std::optional<ExchangeLine> readExchangeLine(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "->")
        return std::nullopt;
    ExchangeLine exchange;
    std::vector<unsigned char>* bytes = &exchange.request;
    bool replied = false;
    while (words >> word) {
        if (replied && word == "stray") {
            // A discarded stray reply, shown up to its ";".
            while (words >> word && word != ";") {
            }
            continue;
        }
        // A note behind the result, such as restored line settings.
        if (replied && word == ";")
            break;
        if (word == "<-" && !replied) {
            replied = true;
            exchange.data.emplace();
            bytes = &*exchange.data;
            continue;
        }
        // Another request's late answer, which the exchange discarded:
        // "stray reply 05 11 77 77 ;".
        if (replied && word == "stray") {
            while (words >> word && word != ";")
                continue;
            continue;
        }
        auto byte = word.size() == 2 ? parseHex(word) : std::nullopt;
        if (byte) {
            bytes->push_back((*byte)[0]);
        } else if (replied && exchange.data->empty() && exchange.signal.empty()) {
            exchange.signal = word;
        } else {
            return std::nullopt;
        }
    }
    if (!replied)
        return std::nullopt;
    if (!exchange.signal.empty())
        exchange.data.reset();
    return exchange;
}
