// SLIP escaping of whole bodies into a byte vector, check byte included when
// there is one: the library's encodeFrame always adds a correct check byte,
// and the simulator also sends signals without one and frames with a wrong one.
#pragma once

#include "device_table.hpp"

// Appends the escaped body and one END to `out`.
void appendEscapedFrame(const Bytes& body, Bytes& out);
