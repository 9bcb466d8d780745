// One poll's outcome as the outputs publish it.
#include "reading.hpp"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "number_text.hpp"

double Reading::value() const {
    // Any raw value is exact as a double.
    if (point->scale == 1.0 && point->offset == 0.0)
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
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis.count()));
    return text;
}

std::string readingJson(const Reading& reading) {
    nlohmann::ordered_json object;
    object["time"] = isoTime(reading.time);
    object["bus"] = reading.bus->name;
    object["device"] = reading.device->name;
    object["point"] = reading.point->name;
    if (!reading.ok) {
        object["error"] = reading.error;
    } else if (reading.point->kind == PointKind::data) {
        object["value"] = hexText(reading.data);
        object["raw"] = hexText(reading.data);
    } else {
        bool scaled = reading.point->scale != 1.0 || reading.point->offset != 0.0;
        if (scaled)
            object["value"] = reading.value();
        else
            object["value"] = reading.raw;
        object["raw"] = reading.raw;
    }
    object["unit"] = reading.point->unit;
    // Units such as °C stay as they are; a broken byte in a name cannot occur.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
