// Sensor start-up tables that boards of more than one model line send unchanged (sensor addresses and
// values; register 0xFFFF sleeps). Each line runs them through its own request form.
#pragma once

#include "core/usb/usb_device.h"

namespace shared_tables {

// The 1920 x 1080 sensor (Sorrel4, Yarrow2): clock set-up ending in a 10 ms sleep, then the sensor table.
extern const RegPair kSensor1920Clock[8];
extern const RegPair kSensor1920Init[41];

// The 1280 x 960 sensor (Sorrel2C, Yarrow1CX): its sensor table, with a 10 ms sleep after the clock rows.
extern const RegPair kSensor1280Init[41];

} // namespace shared_tables
