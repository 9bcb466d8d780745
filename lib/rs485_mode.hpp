/// @file
/// The kernel's RS-485 mode of a serial port (struct serial_rs485 through
/// TIOCGRS485 and TIOCSRS485): a native UART whose transceiver is switched by
/// RTS needs it. A value type with named fields, and reading and applying it.
#pragma once

#include <linux/serial.h>

#include <cstdint>

#include "export.hpp"

/// A port's RS-485 mode, field by field; all off by default.
struct TARVEX_API RS485Mode {
    bool enabled = false;            ///< the mode is on
    bool rtsOnSend = false;          ///< RTS level while sending: true is high
    bool rtsAfterSend = false;       ///< RTS level once the frame has left
    uint32_t delayBeforeSendMs = 0;  ///< RTS is raised this long before the first bit
    uint32_t delayAfterSendMs = 0;   ///< and held this long after the last
    bool rxDuringTx = false;    ///< the receiver stays on while sending, so the host hears itself
    bool terminateBus = false;  ///< the port's own bus termination, where it has one

    /// Every field equal.
    bool operator==(const RS485Mode& other) const;
    /// Some field differs.
    bool operator!=(const RS485Mode& other) const { return !(*this == other); }
};

/// The kernel's record of a mode; bits this type does not name (addressing)
/// are left clear. Never throws.
TARVEX_API serial_rs485 toKernel(const RS485Mode& mode);
/// The mode a kernel record holds; bits this type does not name are
/// ignored. Never throws.
TARVEX_API RS485Mode fromKernel(const serial_rs485& kernel);

/// How far a port's driver takes part. Pseudo-terminals and most USB adapters
/// know neither request; many UART drivers report a mode they cannot change.
enum class RS485Access {
    Unsupported,  ///< reading fails with ENOTTY or EINVAL
    Readable,     ///< read; setting was not tried
    ReadOnly,     ///< read, and setting fails with ENOTTY: the driver has no RS-485 mode
    Refused,      ///< read, and setting these values fails with EINVAL
    Settable,     ///< read and set
};

/// What readRS485Mode, applyRS485Mode and probeRS485Mode found.
struct RS485ModeResult {
    RS485Access access;  ///< how far the driver takes part
    /// The port's mode after the call: what the kernel applied when it was set,
    /// else what it reports. All off when the driver has no mode at all.
    RS485Mode mode;
};

/// Reads the RS-485 mode of the open port `fd`.
/// @throws BaseRS485::ErrFatal with the system's message for any failure
///         other than "not supported" (which is RS485Access::Unsupported).
TARVEX_API RS485ModeResult readRS485Mode(int fd);
/// Sets the RS-485 mode of the open port `fd` and reads back what the kernel
/// applied: it drops bits the port lacks, replaces contradictory RTS levels
/// and caps the delays, so the result may differ from `requested`.
/// @throws BaseRS485::ErrFatal with the system's message for any failure
///         other than the driver lacking the mode or refusing the values.
TARVEX_API RS485ModeResult applyRS485Mode(int fd, const RS485Mode& requested);
/// Reads the mode and, when it is off, sets it off again, to tell a settable
/// mode from one the driver only reports; a mode that is on is settable.
/// Either way the port's settings do not change.
/// @throws BaseRS485::ErrFatal as readRS485Mode and applyRS485Mode do.
TARVEX_API RS485ModeResult probeRS485Mode(int fd);
