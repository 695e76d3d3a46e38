// The emulated board as a program: the image checked and prepared as a production line would
// program it, the machine run in slices (its virtual time held to wall time on a TAP device, as
// fast as the host allows offline), its Ethernet on a TAP device, its console on standard output,
// and the debugger, the figures and a record of the run on request; or a recorded run again.
#pragma once

#include <string>

#include "emulator/elfimage.h"
#include "emulator/options.h"

namespace emu {

// Loads the image, writes the --mac address into its MachineMACAddr (the initial value in the
// flash of a 6-byte data object), and refuses one the chip's boot loader would not start and a
// --pcap file that is the image. False with a one-line reason.
bool PrepareImage(const EmulatorOptions& Options, ElfImage& Image, std::string& Error);

// Runs the board until a stop signal, the debugger's kill, --stop-after or an exception, or (with
// --replay, the image taken from the record) to the record's end; returns the exit status (0
// stopped, 1 device error, 3 exception; a replay the recorded run's, or 4 where it diverged).
int RunBoard(const EmulatorOptions& Options, const ElfImage& Image);

}  // namespace emu
