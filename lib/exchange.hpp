/// @file
/// The library's chief header: everything a program needs to open a device on
/// an RS-485 bus, exchange requests with it and read its data stream.
#pragma once

#include "base_rs485.hpp"
#include "command_ids.hpp"
#include "frame.hpp"
#include "local_echo.hpp"
#include "open_options.hpp"
#include "reply.hpp"
#include "rs485_mode.hpp"
#include "signal_table.hpp"
#include "timer.hpp"
#include "tty_device.hpp"
