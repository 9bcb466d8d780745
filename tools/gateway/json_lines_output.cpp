// Readings on standard output, one JSON object a line.
#include "json_lines_output.hpp"

void JsonLinesOutput::reading(const Reading& reading) {
    std::string line = readingJson(reading) + '\n';
    std::lock_guard<std::mutex> guard(lock);
    if (failed)
        return;
    // A whole line at a time, flushed, so a reader never sees half of one.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
        failed = true;
        std::fprintf(stderr, "tarvex-gateway: standard output failed; no more JSON lines\n");
    }
}

void OutputFanOut::reading(const Reading& reading) {
    for (Outputs* output : outputs)
        output->reading(reading);
}

void OutputFanOut::availability(const BusConfig& bus, const DeviceConfig& device, bool online) {
    for (Outputs* output : outputs)
        output->availability(bus, device, online);
}

void OutputFanOut::commandResult(const BusConfig& bus, const DeviceConfig& device,
                                 const CommandConfig& command, const std::string& result) {
    for (Outputs* output : outputs)
        output->commandResult(bus, device, command, result);
}
