// One poll's outcome as the outputs publish it.
#include "reading.hpp"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "hex_text.hpp"

namespace {
bool isScaled(const PointConfig& point) {
    return point.scale != 1.0 || point.offset != 0.0;
}
}  // namespace

double Reading::value() const {
    // Any raw value is exact as a double.
    if (!isScaled(*point))
        return static_cast<double>(raw);
    double scaled = static_cast<double>(raw) * point->scale + point->offset;
    // 17459 * 0.1 is 1745.9000000000001 in binary; twelve digits give 1745.9.
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", scaled);
    return std::strtod(text, nullptr);
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    auto sinceEpoch = time.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    // A bus at full speed stamps thousands of readings within one second:
    // its date and time of day are made once.
    thread_local std::time_t madeFor = -1;
    thread_local char whole[64];
    std::time_t second = static_cast<std::time_t>(seconds.count());
    if (second != madeFor) {
        std::tm utc{};
        gmtime_r(&second, &utc);
        std::snprintf(whole, sizeof whole, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        madeFor = second;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03dZ", whole, static_cast<int>(millis.count()));
    return text;
}

namespace {
// Free text (a unit such as °C, a system's error) as a JSON string; a broken
// byte becomes U+FFFD rather than a line no parser takes.
void appendString(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string readingJson(const Reading& reading) {
    // Made by hand rather than through a JSON object: it is the gateway's
    // work for every reading. Names are plain (letters, digits, _ - .), so
    // they go in as they are.
    std::string line;
    line.reserve(160);
    line += "{\"time\":\"";
    line += isoTime(reading.time);
    line += "\",\"bus\":\"";
    line += reading.bus->name;
    line += "\",\"device\":\"";
    line += reading.device->name;
    line += "\",\"point\":\"";
    line += reading.point->name;
    line += '"';
    if (!reading.ok) {
        line += ",\"error\":";
        appendString(line, reading.error);
    } else if (reading.point->kind == PointKind::data) {
        std::string hex = hexText(reading.data);
        line += ",\"value\":\"" + hex + "\",\"raw\":\"" + hex + '"';
    } else {
        line += ",\"value\":";
        line += isScaled(*reading.point) ? nlohmann::json(reading.value()).dump()
                                         : std::to_string(reading.raw);
        line += ",\"raw\":" + std::to_string(reading.raw);
    }
    line += ",\"unit\":";
    appendString(line, reading.point->unit);
    line += '}';
    return line;
}
