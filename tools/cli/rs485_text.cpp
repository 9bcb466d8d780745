// Naming the settings as tarvex rs485 set takes them, so what is printed can
// be typed back.
#include "rs485_text.hpp"

namespace {
// Turns the access and the mode of a port into words and JSON. modeSettings lists the fields as
// name and text in a fixed order, and modeDifferences compares two such lists by index. modeJson
// and modeSummary read the fields themselves, so a new setting has to be added in all three
// places.
std::string level(bool high) {
    return high ? "high" : "low";
}

std::string onOff(bool on) {
    return on ? "on" : "off";
}

std::string milliseconds(uint32_t ms) {
    return std::to_string(ms) + " ms";
}
}  // namespace

std::string accessName(RS485Access access) {
    switch (access) {
    case RS485Access::Unsupported:
        return "unsupported";
    case RS485Access::Readable:
        return "readable";
    case RS485Access::ReadOnly:
        return "read-only";
    case RS485Access::Refused:
        return "refused";
    case RS485Access::Settable:
        break;
    }
    // Settable leaves the switch to end here, which also gives a value outside the enum a result.
    // Without a default label, compilers can warn when an enumerator is not handled.
    return "settable";
}

std::string accessMeaning(RS485Access access) {
    switch (access) {
    case RS485Access::Unsupported:
        return "the port's driver has no RS-485 mode (not supported)";
    case RS485Access::ReadOnly:
        return "the port's driver reports an RS-485 mode but cannot set it (readable but not "
               "settable)";
    case RS485Access::Refused:
        return "the port's driver refused these settings";
    // Both have a mode that can be read, so they share the general text below.
    case RS485Access::Readable:
    case RS485Access::Settable:
        break;
    }
    return "the port's driver has an RS-485 mode";
}

// The delays are bare numbers with the unit in the key, and the flags are booleans; the RTS levels
// stay words, as on the command line.
Json modeJson(const RS485Mode& mode) {
    return {{"enabled", mode.enabled},
            {"rts_on_send", level(mode.rtsOnSend)},
            {"rts_after_send", level(mode.rtsAfterSend)},
            {"delay_before_ms", mode.delayBeforeSendMs},
            {"delay_after_ms", mode.delayAfterSendMs},
            {"rx_during_tx", mode.rxDuringTx},
            {"terminate", mode.terminateBus}};
}

// The order matters to callers: "mode" has to stay first, because show relabels entry 0.
std::vector<std::pair<std::string, std::string>> modeSettings(const RS485Mode& mode) {
    return {{"mode", onOff(mode.enabled)},
            {"rts-on-send", level(mode.rtsOnSend)},
            {"rts-after-send", level(mode.rtsAfterSend)},
            {"delay-before", milliseconds(mode.delayBeforeSendMs)},
            {"delay-after", milliseconds(mode.delayAfterSendMs)},
            {"rx-during-tx", onOff(mode.rxDuringTx)},
            {"terminate", onOff(mode.terminateBus)}};
}

std::string modeSummary(const RS485Mode& mode) {
    // The other fields have no effect while the mode is off, so they are left out.
    if (!mode.enabled)
        return "off";
    return "on: RTS " + level(mode.rtsOnSend) + " on send, " + level(mode.rtsAfterSend) +
           " after; delays " + milliseconds(mode.delayBeforeSendMs) + " before, " +
           milliseconds(mode.delayAfterSendMs) + " after; rx-during-tx " + onOff(mode.rxDuringTx) +
           "; terminate " + onOff(mode.terminateBus);
}

// Compares the printed texts: "500 ms" asked and "100 ms" kept gives "delay-before 100 ms instead
// of 500 ms". Equal modes give an empty string.
std::string modeDifferences(const RS485Mode& requested, const RS485Mode& applied) {
    auto asked = modeSettings(requested);
    auto kept = modeSettings(applied);
    std::string text;
    for (size_t i = 0; i < asked.size(); ++i)
        if (asked[i].second != kept[i].second)
            text += (text.empty() ? "" : ", ") + asked[i].first + " " + kept[i].second +
                    " instead of " + asked[i].second;
    return text;
}
