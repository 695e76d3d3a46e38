#include "emulator/link.h"

namespace emu {

bool TapDevice::Read(std::vector<std::uint8_t>& Frame, bool& Gone)
{
    const long Got = Device.Read(Buffer);
    Gone = Got < 0;
    if (Got <= 0) {
        return false;
    }
    Frame.assign(Buffer.begin(), Buffer.begin() + Got);
    return true;
}

}  // namespace emu
