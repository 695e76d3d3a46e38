// The board's Ethernet outside the emulator: an existing TAP device and a capture of every frame
// both ways in pcap format, as the host programs have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/hostlib/capturefile.h"
#include "port/hostlib/tapdevice.h"

namespace emu {

class TapDevice {
public:
    // Attaches to the TAP device Name, which must exist; false with a one-line reason.
    bool Attach(const std::string& Name, std::string& Error) { return Device.Attach(Name, Error); }
    int Descriptor() const { return Device.Descriptor(); }
    const std::string& Name() const { return Device.Name(); }
    // One waiting frame into Frame; false when none is waiting. Gone is set when the device has
    // disappeared (deleted under the running program).
    bool Read(std::vector<std::uint8_t>& Frame, bool& Gone);
    bool Write(const std::vector<std::uint8_t>& Frame) { return Device.Write(Frame); }

private:
    hostlib::TapDevice Device;
    std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(hostlib::TapFrameRoom);
};

using Capture = hostlib::CaptureFile;

}  // namespace emu
