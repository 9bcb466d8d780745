/// @file
/// Which answers a send request takes, and what each one means.
#pragma once

#include "export.hpp"

/// The outcome of a send request (sendSimpleCommand and the rest) for the
/// transaction's result `result`: BaseRS485::DONE for ACK and ACY,
/// BaseRS485::BUSY for ACW, and -1 for every other result, data lengths
/// included, which the request refuses. Never throws.
TARVEX_API int sendOutcome(int result);

/// Whether a send request takes `result` as its answer: ACK, ACY or ACW.
/// Never throws.
TARVEX_API bool sendAccepted(int result);
