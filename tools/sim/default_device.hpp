// The device played when no description is given.
#pragma once

#include "device_table.hpp"

DeviceTable defaultDevices();
