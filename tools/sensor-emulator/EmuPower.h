#pragma once

#include "tools/sensor-emulator/SensorEmulator.h"

// Switching an emulated sensor off and on. A sensor that loses power sends
// nothing more; its host sees the connections end once its keep-alive gives
// up, and new connection attempts fail. On loopback the kernel would answer
// keep-alives for a silent emulator, so switching off resets both
// connections and stops listening instead; switching on listens again.
namespace EmuPower {

// Resets the control and stream connections and closes both ports. Returns
// once no client is served any more.
void SwitchOff(SensorEmulator& emulator);
// Opens both ports again; false (with the emulator's GetError) when they
// cannot be bound.
bool SwitchOn(SensorEmulator& emulator);

}  // namespace EmuPower
