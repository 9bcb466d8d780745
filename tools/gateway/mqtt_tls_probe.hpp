// Why a connection to the broker failed, found by a TLS handshake of its
// own, since libmosquitto reports every TLS failure alike.
#pragma once

#include <string>

#include "gateway_config.hpp"

// With tls_ca: what was wrong with the broker's certificate or the
// handshake (unknown CA, expired, wrong name, no TLS on the port).
// Without: whether the port speaks TLS. Empty when nothing was found.
std::string tlsFailureCause(const MqttConfig& config);
