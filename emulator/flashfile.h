// The board's 512 KiB of flash kept in a file across runs, as a chip keeps it across power
// cycles. A file that does not exist yet, or is empty, is an erased chip (every byte 0xFF); a
// file of any other size is no board's flash. Saving never leaves it half written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// The flash the file holds, FlashSize bytes. False with a one-line reason.
bool LoadFlashFile(const std::string& Path, std::vector<std::uint8_t>& Flash, std::string& Error);
// Replaces the file's contents with Flash (FlashSize bytes): a killed emulator leaves the old
// contents or the new ones, never a mixture. False with a one-line reason.
bool SaveFlashFile(const std::string& Path, const std::vector<std::uint8_t>& Flash, std::string& Error);

}  // namespace emu
