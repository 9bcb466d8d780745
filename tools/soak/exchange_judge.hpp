// Judges each exchange of the soak against the virtual device's own trace
// record: the request bytes it received, the fault it played, what the call
// gave and how the counters moved. Keeps the totals.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "soak_requests.hpp"

struct CounterSteps {
    uint32_t transactions;
    uint32_t errors;
};

class ExchangeJudge {
public:
    // `record` is null for a request refused before the wire.
    void judge(const SoakRequest& request, const nlohmann::json* record, const OutcomeText& got,
               CounterSteps steps);
    void printTotals(std::ostream& out) const;

    uint64_t exchanges = 0;
    uint64_t failures = 0;
    // Intact or faulty replies that came after the 10 ms window: DSC.
    uint64_t late = 0;

private:
    std::map<std::string, uint64_t> byFault;
    std::map<std::string, uint64_t> byRequest;
};
