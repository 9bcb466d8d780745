/// @file
/// Opening a port with its options chosen at open: how replies are judged,
/// local echo, a trace of the reply bytes and the interruption hook.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base_rs485.hpp"
#include "export.hpp"

/// How an exchange judges the two header bytes of a data reply.
enum class ReplyHeader {
    /// A data reply is taken whatever its header, except one headed like a
    /// recent request whose own reply never came (and unlike the current
    /// one): that is a late answer to it, discarded as a stray. Devices that
    /// do not echo the request, or answer with a fixed header, work as ever.
    lenient,
    /// A data reply must carry the request's address and command id (its
    /// first two bytes); any other is a stray. For devices that echo them.
    strict,
};

/// What openRS485 sets up on the port it opens.
struct OpenOptions {
    /// How the header of a data reply is judged.
    ReplyHeader replyHeader = ReplyHeader::lenient;
    /// The adapter hands back what it sends: each exchange takes the frame
    /// just written off the line before the reply. An echo that differs
    /// gives COL, one that does not complete within the window DSC.
    bool localEcho = false;
    /// Sees each piece of a reply as it was read from the line, any local
    /// echo taken off: for a trace of the bytes as they came.
    std::function<void(const unsigned char*, size_t)> replyObserver;
    /// Becomes the object's BaseRS485::onInterrupt.
    std::function<void()> onInterrupt;
};

/// Opens the serial terminal at `path` at `speed` kbit/s (115, 230, 460 or
/// 921) with `options`, and returns its owner.
/// @throws std::invalid_argument the path holds a NUL byte.
/// @throws BaseRS485::ErrFatal the file cannot be opened (the system's
///         text), the port is held by another ("Port is in use ..."), the
///         speed is refused ("Unsupported exchange rate"), or a terminal
///         call fails (the system's text).
/// @throws std::runtime_error "Device file is neither tty nor legacy rs485
///         device" for a file that is not a terminal.
TARVEX_API std::unique_ptr<BaseRS485> openRS485(const std::string& path, int speed,
                                                const OpenOptions& options = {});
