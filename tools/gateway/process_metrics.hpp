// The process_* metrics every exporter gives about itself: memory, open
// descriptors, start time and CPU time.
#pragma once

#include <prometheus/metric_family.h>

#include <vector>

// Descriptors open in this process now.
int openDescriptors();

// The process_* families as they are now.
std::vector<prometheus::MetricFamily> processMetrics(double startTimeSeconds);
