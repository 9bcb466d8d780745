/// @file
/// The options chosen when a port is opened (openRS485): how replies are
/// judged, local echo, a trace of the reply bytes and the interruption hook.
#pragma once

#include <cstddef>
#include <functional>

#include "export.hpp"

/// How an exchange judges the two header bytes of a data reply.
enum class ReplyHeader {
    /// The object learns, per address and command, which header the
    /// device's replies carry. A reply headed like the request is taken; so
    /// is one headed as that pair's replies were before. Once a pair's
    /// replies have echoed its header, any other is a stray (discarded, the
    /// wait goes on): a late answer to another request, or a data stream's
    /// frame. Before that, or for a device that answers with another header,
    /// a reply with another header is taken unless one headed like the
    /// request follows within a reply window (that first reply is then the
    /// stray), so devices that do not echo lose no reply.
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
    /// Opens the port for reading only, for a listener that never sends: a
    /// port the user may read but not write opens, the lock and the line
    /// settings are taken as ever, and a request fails with the system's
    /// text for writing to it.
    bool listenOnly = false;
};
