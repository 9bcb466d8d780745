// The answers a send request takes.
#include "send_answers.hpp"

#include "base_rs485.hpp"
#include "signal_table.hpp"

// Sorts a transaction result into an outcome; sendAccepted tests its sign, so DONE and BUSY must
// not be negative.
int sendOutcome(int result) {
    switch (result) {
    case SignalCode::ACK:
    case SignalCode::ACY:
        return BaseRS485::DONE;
    case SignalCode::ACW:
        return BaseRS485::BUSY;
    default:
        return -1;
    }
}

bool sendAccepted(int result) {
    return sendOutcome(result) >= 0;
}
