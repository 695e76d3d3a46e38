// The emulated board as a program: the image checked and prepared as a production line would
// program it, the machine run in slices (its virtual time held to wall time on a TAP device, as
// fast as the host allows offline), its Ethernet on a TAP device, its console on standard output,
// and the debugger, the figures and a record of the run on request; or a recorded run again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/options.h"

namespace emu {

// Loads the .elf image, writes the --mac address into its MachineMACAddr (the initial value in
// the flash of a 6-byte data object), and refuses a --pcap file that is the image. False with a
// one-line reason (a --pcap or --record file that is the image, or the same file for both).
// Whether the boot loader starts it is the boot path's decision.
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

// Runs the record --replay names again (the image, the flash and the options taken from it), to
// the record's end; returns the recorded run's exit status, or 4 where the run left the record.
int ReplayBoard(const EmulatorOptions& Options, const ElfImage& Image);

}  // namespace emu
