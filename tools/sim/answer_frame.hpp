// The bytes on the line for one answer, before any fault but a bad check byte.
#pragma once

#include "device_table.hpp"

// A data reply repeats the request's address and command as its header.
Bytes answerFrame(const Answer& answer, unsigned address, unsigned command, const Bytes& arguments,
                  bool badCheck);
