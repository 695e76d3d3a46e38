// The board's Ethernet address in an image: MachineMACAddr, a defined 6-byte data object whose
// initial value the image stores in the flash (the start-up code copies it into RAM). Both the
// emulator's --mac and the lpc2378-image tool write an address through here.
#pragma once

#include <optional>
#include <string>

#include "emulator/elfimage.h"
#include "port/hostlib/commandline.h"

namespace emu {

inline constexpr const char* MACAddressSymbol = "MachineMACAddr";

// The flash address of MachineMACAddr's initial value; none with the reason in Why when the
// image has no such object, or one of another size or kind, or none with its value in the flash
// (anything else would be written over code, the vectors or a neighbour).
std::optional<u32> MACAddressLocation(const ElfImage& Image, std::string& Why);
// Writes MAC there. False with the reason in Why.
bool ProgramMACAddress(ElfImage& Image, const hostlib::MACAddress& MAC, std::string& Why);

}  // namespace emu
