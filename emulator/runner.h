// The emulated board as a program: the image checked and prepared as a production line would
// program it, the machine run in slices with its virtual time held to wall time, its Ethernet
// on a TAP device, its console on standard output, and the debugger and the figures on request.
#pragma once

#include <string>

#include "emulator/elfimage.h"
#include "emulator/options.h"

namespace emu {

// Loads the image, writes the --mac address into its MachineMACAddr (the initial value in the
// flash of a 6-byte data object), and refuses one the chip's boot loader would not start and a
// --pcap file that is the image. False with a one-line reason.
bool PrepareImage(const EmulatorOptions& Options, ElfImage& Image, std::string& Error);

// Runs the board until a stop signal, the debugger's kill, --stop-after or an exception; returns
// the exit status (0 stopped, 1 device error, 3 exception).
int RunBoard(const EmulatorOptions& Options, const ElfImage& Image);

}  // namespace emu
