// The gateway's state as one JSON document, GET /status.json: the same
// state the status page shows, for scripts and monitoring checks. Its keys
// are stable; docs/gateway.md gives each one and the schema.
#pragma once

#include <nlohmann/json.hpp>

#include "gateway_config.hpp"
#include "metrics.hpp"
#include "status_board.hpp"

// `now` in seconds since the Unix epoch: the time the ages are counted to.
nlohmann::ordered_json statusJson(const GatewayConfig& config, const Metrics::Snapshot& metrics,
                                  const StatusBoard::View& view, double now);

// Whether a point's last value can be taken as current: read, its device
// online, its last poll answered, and not older than two of its intervals
// and a second.
bool pointStale(const StatusBoard::PointView& point, const PointConfig& config, bool deviceOnline,
                double now);
