/// @file
/// The library's chief header: everything a program needs to open a device on
/// an RS-485 bus, exchange requests with it and read its data stream.
///
/// @mainpage The tarvex C++ library
///
/// `#include <tarvex/exchange.hpp>` and link with `pkg-config --cflags --libs
/// tarvex`. openRS485() opens a serial terminal with its OpenOptions and
/// returns a BaseRS485, whose nine requests (BaseRS485::askWord and the
/// rest) are one exchange each; BaseRS485::ErrSignal and BaseRS485::ErrFatal
/// are the errors. The guide with examples is cpp.md, installed beside this
/// reference.
#pragma once

#include "base_rs485.hpp"
#include "command_ids.hpp"
#include "frame.hpp"
#include "hex_text.hpp"
#include "line_rate.hpp"
#include "local_echo.hpp"
#include "open_options.hpp"
#include "port_lock.hpp"
#include "reply.hpp"
#include "rs485_mode.hpp"
#include "send_answers.hpp"
#include "signal_table.hpp"
#include "stream_header.hpp"
#include "timer.hpp"
#include "tty_device.hpp"
