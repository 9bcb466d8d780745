// The device object's own members: construction, destruction, the stream
// reset and the request-length guard.
#include <string>

#include "base_rs485.hpp"

// The byte buffers stay uninitialised; streamFill at 0 marks streamBuffer as empty.
BaseRS485::BaseRS485()
    : transactionCount(0),
      errorCount(0),
      strayCount(0),
      frameNumber(0),
      lastSequence(0),
      streamFill(0),
      lastFrameLength(0) {}

// Declared pure virtual, yet derived destructors still call it, so it needs a definition.
BaseRS485::~BaseRS485() = default;

void BaseRS485::resetData() {
    frameNumber = 0;
    lastSequence = 0;
    // Zeroing the count discards the buffered bytes without touching them; lastFrameLength and the
    // exchange counters keep their values.
    streamFill = 0;
}

void BaseRS485::checkRequestLength(size_t length) {
    // A request of exactly 128 bytes still fills requestBuffer and passes; 129 throws.
    if (length > maxRequestLength)
        throw std::invalid_argument("Request of " + std::to_string(length) +
                                    " bytes is longer than the " +
                                    std::to_string(maxRequestLength) + "-byte limit");
}
