/// @file
/// One owner per port: an exclusive advisory lock on the open descriptor,
/// which other processes and other objects of this one see. openRS485 takes
/// it; a program that opens a port's descriptor itself (to change its
/// kernel RS-485 mode, say) takes it with lockPort so that it never touches
/// a port another holds. A forked child never holds it.
#pragma once

#include <string>

#include "export.hpp"

/// Takes the lock on `fd`, held until every copy of the descriptor is closed.
/// @throws BaseRS485::ErrFatal "Port is in use by process N" (or "Port is in
///         use" when /proc does not show the holder). `fd` stays open either way.
TARVEX_API void lockPort(int fd);
