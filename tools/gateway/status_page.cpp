// The status page, rendered on the server from the status document. Each
// field is written as the page's script writes it again from status.json:
// data-v is its place in the document, data-f its format (one of the
// script's FORMATS), data-s with data-bad a state that marks an element.
#include "status_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "status_page_text.hpp"

using json = nlohmann::ordered_json;

namespace {
// Renders the status document as HTML. statusPage fills the template's two markers, and body()
// goes down the document through busCard, deviceCard and pointRow, handing on the dotted path of
// the place it has reached. On the way field(), state() and chart() write the present value
// together with the path and the format name from which the script writes it again, so a format
// changed here has to change in the script as well. Names and formatted values go through
// escaped() before they enter the markup.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// As the script's num(): twelve significant digits, no trailing zeros.
std::string number(double value) {
    // The sum 0.1 + 0.2 is 0.30000000000000004 in binary and prints as 0.3. Twelve digits with
    // sign, point and exponent fit well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

std::string percent(double share) {
    // One decimal at most: 0.4567 becomes 456.7, rounds to 457 and gives 45.7%, while 0.5 gives
    // 50%.
    return number(std::round(share * 1000) / 10) + "%";
}

std::string timeText(const json& time) {
    if (time.is_null())
        return "never";
    // Nineteen characters of 2026-12-18T21:10:00.123Z end with the seconds, and index 10 is the T.
    // The text therefore has to be in isoTime's form; a shorter one would be written past its end.
    std::string text = time.get<std::string>().substr(0, 19);
    text[10] = ' ';
    return text + " UTC";
}

std::string duration(double seconds) {
    auto whole = static_cast<long long>(seconds);
    // Only the two largest units are shown and the rest is cut, not rounded: 93784 s gives 1 d 2
    // h, and 3725 s gives 1 h 2 min.
    long long d = whole / 86400, h = whole % 86400 / 3600, m = whole % 3600 / 60, s = whole % 60;
    if (d)
        return std::to_string(d) + " d " + std::to_string(h) + " h";
    if (h)
        return std::to_string(h) + " h " + std::to_string(m) + " min";
    if (m)
        return std::to_string(m) + " min " + std::to_string(s) + " s";
    return std::to_string(s) + " s";
}

std::string errorsText(const json& errors) {
    std::string text;
    // A signal with a count of zero is passed over, so a list of zeros reads "none" just as an
    // empty one does.
    for (const auto& [signal, count] : errors.items())
        if (count.get<uint64_t>() > 0)
            text +=
                (text.empty() ? "" : ", ") + signal + " " + std::to_string(count.get<uint64_t>());
    return text.empty() ? "none" : text;
}

// The script's FORMATS, by name.
const std::map<std::string, std::function<std::string(const json&)>> formats = {
    {"text", [](const json& v) { return v.is_null() ? "\u2014" : v.get<std::string>(); }},
    {"count", [](const json& v) { return v.dump(); }},
    {"time", timeText},
    {"duration", [](const json& v) { return duration(v.get<double>()); }},
    {"age",
     [](const json& v) -> std::string {
         if (v.is_null())
             return "never read";
         // A decimal is shown only below ten seconds: 3.24 gives 3.2 s, and 12.6 gives 13 s.
         double age = v.get<double>();
         char text[32];
         std::snprintf(text, sizeof text, age < 10 ? "%.1f s" : "%.0f s", age);
         return text;
     }},
    {"lines",
     [](const json& j) -> std::string {
         if (!j["enabled"].get<bool>())
             return "off";
         return "on (standard output)" +
                (j["problem"].is_null() ? "" : ": " + j["problem"].get<std::string>());
     }},
    {"errors", errorsText},
    {"value",
     [](const json& p) -> std::string {
         // This format is given the whole point rather than its value, because the unit has to be
         // read beside it.
         const json& value = p["value"];
         if (value.is_null())
             return "\u2014";
         // A string is a data point's bytes in hex and is shown without the unit.
         if (value.is_string())
             return value.get<std::string>();
         std::string unit = p["unit"].get<std::string>();
         return number(value.get<double>()) + (unit.empty() ? "" : " " + unit);
     }},
    {"poll",
     [](const json& p) -> std::string {
         // The error is tested first: after a failure read_at may still hold the time of an
         // earlier success, which would read as answered.
         if (!p["error"].is_null())
             return "failed: " + p["error"].get<std::string>();
         return p["read_at"].is_null() ? "not yet" : "answered";
     }},
    {"mqtt",
     [](const json& m) -> std::string {
         if (m.is_null())
             return "off (no [mqtt] section)";
         std::string broker = m["broker"].get<std::string>();
         std::string state =
             m["connected"].get<bool>()
                 ? "connected to " + broker
                 : "NOT connected to " + broker +
                       (m["problem"].is_null() ? " yet" : ": " + m["problem"].get<std::string>());
         return state + "; queue " + m["queue_length"].dump() + ", dropped " + m["dropped"].dump();
     }},
    {"port",
     [](const json& b) {
         // The problem is read only when the port is not open. For an open one the document holds
         // null, on which get<std::string>() would throw.
         return b["open"].get<bool>() ? "OPEN since " + timeText(b["since"])
                                      : "NOT OPEN: " + b["problem"].get<std::string>();
     }},
    {"device",
     [](const json& d) {
         return std::string(d["online"].get<bool>() ? "ONLINE" : "OFFLINE") + " since " +
                timeText(d["since"]);
     }},
    {"load",
     [](const json& l) {
         return (l["busy"].is_null() ? "measuring" : percent(l["busy"].get<double>()) + " busy") +
                " (the check's estimate " + percent(l["estimate"].get<double>()) + ")";
     }},
    {"trips",
     [](const json& r) -> std::string {
         auto count = r["count"].get<uint64_t>();
         // Returning here also keeps the mean below from dividing by zero.
         if (count == 0)
             return "none yet";
         char mean[32];
         // Seconds become milliseconds at three significant digits: 0.5 s over 40 trips gives a
         // mean of 12.5 ms.
         std::snprintf(mean, sizeof mean, "%.3g",
                       r["sum_s"].get<double>() / static_cast<double>(count) * 1000);
         return std::to_string(count) + " timed, mean " + mean + " ms";
     }},
};

// The value at a place as the script's at() finds it: "buses.0.name".
const json& at(const json& status, const std::string& path) {
    // The path buses.0.name becomes the JSON pointer /buses/0/name. Every dot is taken as a
    // separator, so a key that contains one cannot be reached this way, and a place that does not
    // exist throws. The result refers into `status` and lives no longer than it.
    std::string pointer = "/" + path;
    for (char& c : pointer)
        if (c == '.')
            c = '/';
    return status.at(json::json_pointer(pointer));
}

// An element holding one field, written now as the script will rewrite it.
std::string field(const json& status, const std::string& path, const std::string& format,
                  const char* tag = "span", const std::string& attributes = "") {
    const json& value = at(status, path);
    // The attributes go in as they are, so callers pass finished markup that starts with a space.
    // A format name missing from the table throws instead of leaving the field empty.
    return std::string("<") + tag + " data-v=\"" + path + "\" data-f=\"" + format + "\"" +
           attributes + ">" + escaped(formats.at(format)(value)) + "</" + tag + ">";
}

// The attributes that mark an element "bad" while the field at `path` is `bad`.
std::string state(const std::string& path, bool value, bool bad, const char* classes) {
    // The mark is set when the value equals `bad`. An online device passes true with a `bad` of
    // false and is not marked; a stale point passes true with a `bad` of true and is.
    return std::string(" class=\"") + classes + (value == bad ? " bad" : "") + "\" data-s=\"" +
           path + "\" data-bad=\"" + (bad ? "true" : "false") + "\"";
}

std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// As the script's spark(): the recent readings as a line, oldest on the
// left, now on the right.
std::string sparkLines(const json& samples) {
    if (samples.empty())
        return "";
    // The oldest sample's time, a negative number of seconds, sets the left edge. It is held at -1
    // or below, so that a single reading taken just now does not lead to a division by zero.
    double first = std::min(samples[0][0].get<double>(), -1.0);
    double low = samples[0][1].get<double>(), high = low;
    for (const json& sample : samples) {
        low = std::min(low, sample[1].get<double>());
        high = std::max(high, sample[1].get<double>());
    }
    double span = high - low;
    std::string points;
    for (const json& sample : samples) {
        // SVG counts y downwards: the highest reading lies at 2 and the lowest at 26. When all are
        // equal the line runs through the middle at 14, where the formula would divide by zero.
        double y = span != 0 ? 26 - 24 * (sample[1].get<double>() - low) / span : 14;
        // x is 0 at `first` and 120 at now: with `first` at -60, a sample at -15 lies at 120 * (1
        // - 0.25) = 90.
        points += (points.empty() ? "" : " ") + fixed(120 * (1 - sample[0].get<double>() / first)) +
                  "," + fixed(y);
    }
    return "<polyline points=\"" + points + "\"></polyline><title>" +
           std::to_string(samples.size()) + " readings over " +
           std::to_string(static_cast<long long>(std::round(-first))) + " s, " + number(low) +
           " to " + number(high) + "</title>";
}

// As the script's histogram(): a bar per bucket, the tallest full height.
std::string histogramBars(const json& trips) {
    const json& counts = trips["counts"];
    const json& bounds = trips["le_s"];
    uint64_t most = 1;
    for (const json& count : counts)
        most = std::max(most, count.get<uint64_t>());
    std::string bars, title;
    for (size_t i = 0; i < counts.size(); ++i) {
        auto count = counts[i].get<uint64_t>();
        // A bucket with any count gets a height of at least 1, so that it stays visible beside a
        // tall one: 1 against 600 would come to 0.05. An empty bucket gets no height.
        double height =
            count ? std::max(1.0, 30.0 * static_cast<double>(count) / static_cast<double>(most))
                  : 0;
        // Each bar has a slot 10 wide, of which it fills 8 with 1 free on either side. y is its
        // top edge, so a bar 12 high starts at 18 and ends at the base line of 30.
        bars += "<rect x=\"" + std::to_string(10 * i + 1) + "\" y=\"" + number(30 - height) +
                "\" width=\"8\" height=\"" + number(height) + "\"></rect>";
        // There is one count more than there are bounds; the last has no upper bound and is called
        // "more".
        title += std::string(i ? ", " : "") +
                 (i < bounds.size() ? "\u2264 " + number(bounds[i].get<double>() * 1000) + " ms"
                                    : std::string("more")) +
                 ": " + std::to_string(count);
    }
    return bars + "<title>" + escaped(title) + "</title>";
}

// A chart drawn now as the script draws it again: `spark` of a point's
// recent readings, `histogram` of a bus's round trips.
std::string chart(const json& status, const std::string& path, const char* kind,
                  const char* classes) {
    // Any kind other than "spark" is drawn as a histogram and needs "counts" and "le_s" at its
    // path.
    bool spark = std::string(kind) == "spark";
    const json& data = at(status, path);
    // The box has to match the coordinates the drawing functions use: 120 by 28 for sparkLines,
    // and 10 for each bucket by 30 for histogramBars.
    std::string viewBox =
        spark ? "0 0 120 28" : "0 0 " + std::to_string(10 * data["counts"].size()) + " 30";
    return std::string("<svg class=\"") + classes + "\" data-c=\"" + path + "\" data-f=\"" + kind +
           "\" viewBox=\"" + viewBox + "\" role=\"img\" aria-label=\"" +
           (spark ? "recent values" : "round-trip times") + "\">" +
           (spark ? sparkLines(data) : histogramBars(data)) + "</svg>";
}

// `point` has to be the element that the path `at` names in `status`, because some cells are read
// from the one and some through the other. The value and poll fields are given the path of the
// whole point, since their formats read more than one of its members.
std::string pointRow(const json& status, const std::string& at, const json& point) {
    // The STALE badge is written into each row, stale or not; what differs between them is the
    // row's "bad" class from state().
    std::string row = "<tr" + state(at + ".stale", point["stale"].get<bool>(), true, "point") +
                      "><td>" + escaped(point["name"].get<std::string>()) + "</td><td>" +
                      field(status, at, "value", "span", " class=\"value\"") +
                      " <span class=\"badge bad stale-mark\">STALE</span></td><td>" +
                      field(status, at + ".age_s", "age") + "</td><td>" +
                      field(status, at, "poll") + "</td><td class=\"recent\">";
    // The board keeps no history for data points, so their last cell stays empty.
    if (point["kind"] != "data")
        row += chart(status, at + ".recent", "spark", "spark");
    return row + "</td></tr>\n";
}

std::string deviceCard(const json& status, const std::string& at, const json& device) {
    // The id is the dotted path, such as buses.0.devices.1, so it follows the order of the
    // configuration and not the device's name.
    std::string card =
        "<article" + state(at + ".online", device["online"].get<bool>(), false, "device") +
        " id=\"" + escaped(at) + "\"><h3>" + escaped(device["name"].get<std::string>()) +
        " <small>address " + device["address"].dump() + "</small> " +
        field(status, at, "device", "span", " class=\"badge\"") + "</h3>\n<p>Last success " +
        field(status, at + ".last_success", "time") + "; errors " +
        field(status, at + ".errors", "errors") +
        "</p>\n<div class=\"table\"><table><thead><tr><th>Point</th><th>Value</th><th>Age</th>"
        "<th>Last poll</th><th class=\"recent\">Recent</th></tr></thead><tbody>\n";
    const json& points = device["points"];
    // The same index extends the path and picks the element, which keeps the two in step for
    // pointRow.
    for (size_t p = 0; p < points.size(); ++p)
        card += pointRow(status, at + ".points." + std::to_string(p), points[p]);
    return card + "</tbody></table></div></article>\n";
}

// The card is marked bad while "open" is false. The badge is given the whole bus, because the port
// format chooses between "since" and "problem" by "open".
std::string busCard(const json& status, const std::string& at, const json& bus) {
    std::string card =
        "<section" + state(at + ".open", bus["open"].get<bool>(), false, "card bus") + " id=\"" +
        escaped(at) + "\"><h2>Bus " + escaped(bus["name"].get<std::string>()) + " " +
        field(status, at, "port", "span", " class=\"badge\"") + "</h2>\n<dl><dt>Port</dt><dd>" +
        escaped(bus["port"].get<std::string>()) + " at " + bus["speed_kbit_s"].dump() +
        " kbit/s</dd><dt>Line load</dt>" + field(status, at + ".line_load", "load", "dd") +
        "<dt>Exchanges</dt>" + field(status, at + ".exchanges", "count", "dd") + "<dt>Errors</dt>" +
        field(status, at + ".errors", "errors", "dd") + "<dt>Round trips</dt><dd>" +
        field(status, at + ".round_trip", "trips") +
        chart(status, at + ".round_trip", "histogram", "hist") + "</dd></dl>\n";
    const json& devices = bus["devices"];
    for (size_t d = 0; d < devices.size(); ++d)
        card += deviceCard(status, at + ".devices." + std::to_string(d), devices[d]);
    return card + "</section>\n";
}

std::string body(const json& status) {
    const json& gateway = status["gateway"];
    // The load time is put into data-loaded unformatted and read as a string, so it must not be
    // null; the board sets it when it is made and at each follow().
    std::string page =
        "<header><h1>tarvex-gateway " + field(status, "gateway.name", "text") +
        "</h1>\n<p id=\"live\" class=\"badge bad\" role=\"status\" data-loaded=\"" +
        escaped(gateway["config_loaded_at"].get<std::string>()) + "\">State as of " +
        escaped(timeText(gateway["now"])) +
        ": without JavaScript this page does not update; reload it for news</p></header>\n"
        "<main>\n<section class=\"card\"><dl><dt>Version</dt>" +
        field(status, "gateway.version", "text", "dd") + "<dt>Up</dt>" +
        field(status, "gateway.uptime_s", "duration", "dd") + "<dt>Configuration</dt><dd>" +
        field(status, "gateway.config_file", "text") + ", loaded " +
        field(status, "gateway.config_loaded_at", "time") + "</dd><dt>MQTT</dt>" +
        field(status, "gateway.mqtt", "mqtt", "dd") + "<dt>JSON Lines</dt>" +
        field(status, "gateway.json_lines", "lines", "dd") + "</dl></section>\n";
    const json& buses = status["buses"];
    // When the view has left the buses out, as it may during a reload, the list is empty and the
    // page shows the gateway's card alone.
    for (size_t b = 0; b < buses.size(); ++b)
        page += busCard(status, "buses." + std::to_string(b), buses[b]);
    return page + "</main>";
}

// The template's text around its two markers, the title's before the body's.
struct Template {
    std::string head, middle, tail;
    Template() {
        std::string text = statusPageText;
        size_t title = text.find("@TITLE@");
        size_t body = text.find("@BODY@");
        head = text.substr(0, title);
        // 7 is the length of @TITLE@, and the 6 below is that of @BODY@, so the markers themselves
        // drop out. With the title at 10 and the body at 50, the middle is the 33 characters from
        // 17 on. The cut relies on both markers being in the text, in this order.
        middle = text.substr(title + 7, body - title - 7);
        tail = text.substr(body + 6);
    }
};
}  // namespace

std::string statusPage(const json& status) {
    // The template is cut at the first call and kept for the later ones; C++ runs this
    // initialisation once even when several threads arrive together.
    static const Template page;
    return page.head + escaped("tarvex-gateway " + status["gateway"]["name"].get<std::string>()) +
           page.middle + body(status) + page.tail;
}
