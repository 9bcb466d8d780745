// Turning a request as received and an echo's faults into the timed writes
// that hand it back.
#pragma once

#include <vector>

#include "fault_player.hpp"

// Empty when the echo is off or cut to nothing.
std::vector<TimedWrite> playEcho(const Bytes& request, const EchoPlay& echo, bool echoAll);
