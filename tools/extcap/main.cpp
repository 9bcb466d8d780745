// tarvex-extcap: Wireshark's capture helper for tarvex buses. Wireshark
// starts it from its extcap folder: it lists the machine's serial ports as
// interfaces beside the network ones, names the link type, offers the line
// speed, and captures a port as tarvex capture does (listening only),
// writing pcapng to the fifo Wireshark reads until Wireshark stops it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "line_capture.hpp"
#include "line_rate.hpp"
#include "pcapng_writer.hpp"
#include "serial_ports.hpp"
#include "stop_signals.hpp"
#include "tty_device.hpp"

namespace {
// Interfaces are named after the port's path behind this prefix, which no
// other helper's interfaces carry.
const std::string interfacePrefix = "tarvex";

std::string portOf(const std::string& interface) {
    if (interface.compare(0, interfacePrefix.size(), interfacePrefix) != 0 ||
        interface.size() == interfacePrefix.size() || interface[interfacePrefix.size()] != '/')
        throw std::runtime_error("not a tarvex interface: '" + interface + "'");
    return interface.substr(interfacePrefix.size());
}

void listInterfaces() {
    std::printf("extcap {version=%s}\n", TARVEX_VERSION);
    for (const std::string& port : serialPorts())
        std::printf("interface {value=%s%s}{display=tarvex RS-485 bus on %s}\n",
                    interfacePrefix.c_str(), port.c_str(), port.c_str());
}

void listLinkTypes() {
    std::printf("dlt {number=%u}{name=USER3}{display=tarvex RS-485 bus frames}\n", busLinkType);
}

void listConfiguration() {
    std::printf(
        "arg {number=0}{call=--speed}{display=Line speed}"
        "{tooltip=The bus's speed in kbit/s}{type=selector}{required=true}\n");
    bool first = true;
    for (int speed : nominalSpeeds) {
        std::printf("value {arg=0}{value=%d}{display=%.1f kbit/s}%s\n", speed,
                    lineBitRate(speed) / 1000.0, first ? "{default=true}" : "");
        first = false;
    }
}

int capture(const std::string& interface, const std::string& fifo, int speed) {
    std::string port = portOf(interface);
    catchStopSignals();
    // Listening only, as tarvex capture does: the lock and the line
    // settings are taken, nothing can be sent.
    OpenOptions listening;
    listening.listenOnly = true;
    std::unique_ptr<BaseRS485> device = openRS485(port, speed, listening);
    ReadOnlyLine line(port);
    LineCapture run({port, lineBitRate(speed), 0, 0, fifo},
                    [](const CapturedExchange&) { return true; });
    Ending ending = run.run(line.fd);
    run.finish();
    if (ending == Ending::LineGone) {
        std::cerr << "tarvex-extcap: " << port << ": the line went away\n";
        return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Wireshark's capture helper for tarvex RS-485 buses", "tarvex-extcap");
    bool interfaces = false, dlts = false, config = false, capturing = false;
    std::string interface, fifo, version;
    int speed = nominalSpeeds.front();
    app.add_flag("--extcap-interfaces", interfaces, "list the serial ports as interfaces");
    app.add_option("--extcap-version", version, "Wireshark's version");
    app.add_option("--extcap-interface", interface, "the interface to act on");
    app.add_flag("--extcap-dlts", dlts, "name the interface's link type");
    app.add_flag("--extcap-config", config, "offer the interface's settings");
    app.add_flag("--capture", capturing, "capture the interface into --fifo");
    app.add_option("--fifo", fifo, "where to write the pcapng stream");
    app.add_option("--speed", speed, "the line speed in kbit/s");
    // Wireshark passes options of its own (a capture filter, a log level);
    // a bus has nothing to filter with them.
    app.allow_extras();
    app.footer(
        "Lists the machine's serial ports, and the ports that TARVEX_EXTCAP_PORTS\n"
        "names (paths joined by ':', such as the tap of tarvex-sim --tap).");
    CLI11_PARSE(app, argc, argv);
    try {
        if (interfaces) {
            listInterfaces();
            return 0;
        }
        if (interface.empty())
            throw std::runtime_error("--extcap-interface is needed");
        portOf(interface);
        if (dlts) {
            listLinkTypes();
            return 0;
        }
        if (config) {
            listConfiguration();
            return 0;
        }
        if (capturing) {
            if (fifo.empty())
                throw std::runtime_error("--capture needs --fifo");
            if (lineBitRate(speed) == 0)
                throw std::runtime_error("unsupported speed " + std::to_string(speed));
            return capture(interface, fifo, speed);
        }
        throw std::runtime_error(
            "nothing to do: give --extcap-interfaces, --extcap-dlts, "
            "--extcap-config or --capture");
    } catch (const std::exception& error) {
        std::cerr << "tarvex-extcap: " << error.what() << '\n';
        return 1;
    }
}
