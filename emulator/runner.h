// The emulated board as a program: the image checked and prepared as a production line would
// program it, the machine run in slices with its virtual time held to wall time, its Ethernet
// on a TAP device, its console on standard output, and the debugger and the figures on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/options.h"

namespace emu {

// Loads the .elf image, writes the --mac address into its MachineMACAddr (the initial value in
// the flash of a 6-byte data object), and refuses a --pcap file that is the image. False with a
// one-line reason. Whether the boot loader starts it is the boot path's decision.
bool PrepareImage(const EmulatorOptions& Options, ElfImage& Image, std::string& Error);

class ConsoleLine;
struct HandOver;

// What RunBoard returns when the reset button (SIGUSR1) was pressed.
inline constexpr int ExitReset = -1;

// Runs the firmware in Flash (Image: its .elf, for the figures and the profile) from reset, or
// from the boot loader's Go when Start is given, with UART0 on Line, until a stop signal, the
// debugger's kill, --stop-after, an exception or the reset button; returns the exit status (0
// stopped, 1 device error, 3 exception) or ExitReset.
int RunBoard(const EmulatorOptions& Options, const ElfImage& Image, const std::vector<std::uint8_t>& Flash,
             const HandOver* Start, ConsoleLine& Line);

}  // namespace emu
