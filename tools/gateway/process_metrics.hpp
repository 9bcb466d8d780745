// The process_* metrics every exporter gives about itself: memory, open
// descriptors, start time and CPU time.
#pragma once

#include <sstream>

// Descriptors open in this process now.
int openDescriptors();

// Appends the process_* families in the Prometheus text format.
void renderProcessMetrics(std::ostringstream& out, double startTimeSeconds);
