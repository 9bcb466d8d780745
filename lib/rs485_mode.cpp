// Reading and applying the kernel's RS-485 mode; a driver without one is a
// result, not an error.
#include "rs485_mode.hpp"

#include <sys/ioctl.h>

#include <cerrno>

#include "failed_call.hpp"

namespace {
// Only these two errors count as an answer about the driver; any other goes to failCall.
bool notSupported(int error) {
    return error == ENOTTY || error == EINVAL;
}
}  // namespace

// Delays and levels count even when both modes are off, so two disabled modes can differ. A new
// field has to be added here and in both conversions.
bool RS485Mode::operator==(const RS485Mode& other) const {
    return enabled == other.enabled && rtsOnSend == other.rtsOnSend &&
           rtsAfterSend == other.rtsAfterSend && delayBeforeSendMs == other.delayBeforeSendMs &&
           delayAfterSendMs == other.delayAfterSendMs && rxDuringTx == other.rxDuringTx &&
           terminateBus == other.terminateBus;
}

serial_rs485 toKernel(const RS485Mode& mode) {
    // Zeroed first, so flag bits and fields without a counterpart in RS485Mode reach the kernel as
    // 0.
    serial_rs485 kernel{};
    kernel.flags = (mode.enabled ? SER_RS485_ENABLED : 0u) |
                   (mode.rtsOnSend ? SER_RS485_RTS_ON_SEND : 0u) |
                   (mode.rtsAfterSend ? SER_RS485_RTS_AFTER_SEND : 0u) |
                   (mode.rxDuringTx ? SER_RS485_RX_DURING_TX : 0u);
#ifdef SER_RS485_TERMINATE_BUS
    // With kernel headers that lack this flag, terminateBus is silently dropped here and reads
    // back as false.
    if (mode.terminateBus)
        kernel.flags |= SER_RS485_TERMINATE_BUS;
#endif
    kernel.delay_rts_before_send = mode.delayBeforeSendMs;
    kernel.delay_rts_after_send = mode.delayAfterSendMs;
    return kernel;
}

RS485Mode fromKernel(const serial_rs485& kernel) {
    RS485Mode mode;
    mode.enabled = (kernel.flags & SER_RS485_ENABLED) != 0;
    mode.rtsOnSend = (kernel.flags & SER_RS485_RTS_ON_SEND) != 0;
    mode.rtsAfterSend = (kernel.flags & SER_RS485_RTS_AFTER_SEND) != 0;
    mode.rxDuringTx = (kernel.flags & SER_RS485_RX_DURING_TX) != 0;
#ifdef SER_RS485_TERMINATE_BUS
    mode.terminateBus = (kernel.flags & SER_RS485_TERMINATE_BUS) != 0;
#endif
    mode.delayBeforeSendMs = kernel.delay_rts_before_send;
    mode.delayAfterSendMs = kernel.delay_rts_after_send;
    return mode;
}

RS485ModeResult readRS485Mode(int fd) {
    serial_rs485 kernel{};
    if (ioctl(fd, TIOCGRS485, &kernel) == 0)
        return {RS485Access::Readable, fromKernel(kernel)};
    if (notSupported(errno))
        return {RS485Access::Unsupported, RS485Mode{}};
    failCall();
}

RS485ModeResult applyRS485Mode(int fd, const RS485Mode& requested) {
    serial_rs485 kernel = toKernel(requested);
    if (ioctl(fd, TIOCSRS485, &kernel) < 0) {
        // Saved at once, because the read below can overwrite errno before the two refusals are
        // told apart.
        int setError = errno;
        if (!notSupported(setError))
            failCall();
        RS485ModeResult current = readRS485Mode(fd);
        // The port can be read but not set: ENOTTY gives ReadOnly, EINVAL gives Refused. If
        // reading is unsupported too, the result stays Unsupported with all fields off.
        if (current.access == RS485Access::Readable)
            current.access = setError == ENOTTY ? RS485Access::ReadOnly : RS485Access::Refused;
        return current;
    }
    // The kernel hands back its sanitised record, but a read is the word of
    // the port as it now stands.
    RS485ModeResult applied = readRS485Mode(fd);
    // A successful set proves the mode settable, even if the read back is unsupported; then the
    // record that the set call left in `kernel` stands in for the reading.
    if (applied.access == RS485Access::Readable)
        applied.access = RS485Access::Settable;
    else
        applied = {RS485Access::Settable, fromKernel(kernel)};
    return applied;
}

RS485ModeResult probeRS485Mode(int fd) {
    RS485ModeResult current = readRS485Mode(fd);
    if (current.access == RS485Access::Unsupported)
        return current;
    // Only a driver with the mode can have it on; an off mode set again
    // changes nothing either way.
    if (current.mode.enabled) {
        current.access = RS485Access::Settable;
        return current;
    }
    // The mode is off here, so its own values are written back, and the outcome of that set tells
    // Settable, ReadOnly and Refused apart.
    return applyRS485Mode(fd, current.mode);
}
