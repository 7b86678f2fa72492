#include "tools/sensor-emulator/EmuPower.h"

#include <chrono>
#include <thread>

namespace EmuPower {
namespace {

constexpr int kPatienceMs = 30000;
constexpr int kStepMs = 20;

// A close request made while the server is between accepting a client and
// serving it is not seen: ask again until the client is gone.
void ResetClient(EmuTcpServer& server)
{
    for (int waited = 0; server.HasClient() && waited < kPatienceMs; waited += kStepMs) {
        server.CloseClient(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
}

}  // namespace

void SwitchOff(SensorEmulator& emulator)
{
    ResetClient(emulator.Control());
    ResetClient(emulator.Stream());
    emulator.Stop();
}

bool SwitchOn(SensorEmulator& emulator)
{
    return emulator.Start();
}

}  // namespace EmuPower
