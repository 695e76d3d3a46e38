// What the chip does from reset until the user code runs: the flash as the board keeps it (in a
// file with --flash), the on-chip boot loader's decision (the ISP entry pin P2.10, the vector
// checksum), its ISP mode on UART0 when it decides so, and the hand-over to the firmware at Go.
// The reset button (SIGUSR1) comes back here and the decision is taken again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/options.h"

namespace emu {

class Machine;
class ConsoleLine;

// The board's flash and the file it lives in (none without --flash).
struct BoardFlash {
    std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(FlashSize, 0xFF);
    std::string File;
    // Writes the flash back to its file, if it has one, when it differs from what was saved
    // last. False with a one-line reason.
    bool Save(std::string& Error);
    std::vector<std::uint8_t> Saved;
};

// The flash the board starts with: the flash file's contents (an erased chip for a new file),
// the image programmed into it as a programmer does (the sectors it touches erased, its bytes
// written, the --mac address in it), the file then saved. Elf is the image's .elf when it is
// one (for the figures and the profile). False with a one-line reason: an image that is no
// image at all, a flash file that is no board's flash.
bool PrepareFlash(const EmulatorOptions& Options, ElfImage& Elf, BoardFlash& Flash, std::string& Error);

// The ISP entry pin held low at reset: --isp, or --pin P2.10=0.
bool IspPinLow(const EmulatorOptions& Options);

// What the boot loader leaves behind at Go: the local SRAM as ISP wrote it, where it starts
// (and in which state), the line speed last in use.
struct HandOver {
    std::vector<std::uint8_t> Ram;
    std::uint32_t Address = 0;
    bool Thumb = false;
    unsigned Baud = 9600;
};

// Puts the boot loader's state at Go into a machine just reset.
void ApplyHandOver(Machine& M, const HandOver& Start);

// The board from power-up to its end: the boot decision at every reset, ISP or the firmware;
// returns the exit status.
int BootBoard(const EmulatorOptions& Options, const ElfImage& Elf, BoardFlash& Flash);

}  // namespace emu
