// The built-in device, written in the description language itself so that it
// reads like any file and goes through the same checks.
#include "default_device.hpp"

#include "description_loader.hpp"

namespace {
// Commands 0x00 to 0x08 answer the data lengths that sendData puts in the
// command position.
const char* const defaultDescription = R"({
  "devices": [{
    "address": 5,
    "name": "default",
    "commands": {
      "0x00": {"signal": "ACK"}, "0x01": {"signal": "ACK"}, "0x02": {"signal": "ACK"},
      "0x03": {"signal": "ACK"}, "0x04": {"signal": "ACK"}, "0x05": {"signal": "ACK"},
      "0x06": {"signal": "ACK"}, "0x07": {"signal": "ACK"}, "0x08": {"signal": "ACK"},
      "0x10": {"word": 17459},
      "0x11": {"byte": 42},
      "0x12": {"long": -2},
      "0x13": {"data": "48 65 6c 6c 6f"},
      "0x14": {"signal": "NOD"},
      "0x15": {"echo": true},
      "0x20": {"signal": "ACK"},
      "0x21": {"signal": "ACY"},
      "0x22": {"signal": "ACW"}
    }
  }]
})";
}  // namespace

DeviceTable defaultDevices() {
    return parseDescription(defaultDescription, "built-in device");
}
