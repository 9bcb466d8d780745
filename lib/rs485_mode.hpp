// The kernel's RS-485 mode of a serial port (struct serial_rs485 through
// TIOCGRS485 and TIOCSRS485): a native UART whose transceiver is switched by
// RTS needs it. A value type with named fields, and reading and applying it.
#pragma once

#include <linux/serial.h>

#include <cstdint>

#include "export.hpp"

struct TARVEX_API RS485Mode {
    bool enabled = false;
    bool rtsOnSend = false;     // RTS level while sending: true is high
    bool rtsAfterSend = false;  // RTS level once the frame has left
    uint32_t delayBeforeSendMs = 0;
    uint32_t delayAfterSendMs = 0;
    bool rxDuringTx = false;    // the receiver stays on while sending, so the host hears itself
    bool terminateBus = false;  // the port's own bus termination, where it has one

    bool operator==(const RS485Mode& other) const;
    bool operator!=(const RS485Mode& other) const { return !(*this == other); }
};

// The kernel's record of a mode and back; bits this type does not name
// (addressing) are left clear.
TARVEX_API serial_rs485 toKernel(const RS485Mode& mode);
TARVEX_API RS485Mode fromKernel(const serial_rs485& kernel);

// How far a port's driver takes part. Pseudo-terminals and most USB adapters
// know neither request; many UART drivers report a mode they cannot change.
enum class RS485Access {
    Unsupported,  // reading fails with ENOTTY or EINVAL
    Readable,     // read; setting was not tried
    ReadOnly,     // read, and setting fails with ENOTTY: the driver has no RS-485 mode
    Refused,      // read, and setting these values fails with EINVAL
    Settable,     // read and set
};

struct RS485ModeResult {
    RS485Access access;
    // The port's mode after the call: what the kernel applied when it was set,
    // else what it reports. All off when the driver has no mode at all.
    RS485Mode mode;
};

// Any failure other than "not supported" throws BaseRS485::ErrFatal with the
// system's message.
TARVEX_API RS485ModeResult readRS485Mode(int fd);
// The kernel drops bits the port lacks, replaces contradictory RTS levels and
// caps the delays, so the result is read back and may differ from `requested`.
TARVEX_API RS485ModeResult applyRS485Mode(int fd, const RS485Mode& requested);
// Reads the mode and, when it is off, sets it off again, to tell a settable
// mode from one the driver only reports; a mode that is on is settable.
// Either way the port's settings do not change.
TARVEX_API RS485ModeResult probeRS485Mode(int fd);
