/*
 * Turns a file into a flash image of exactly FlashSize bytes and back, refusing other sizes in
 * both directions. Flash is assigned only on success, so a failed load leaves the caller's
 * contents as they were.
 */
#include "emulator/flashfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "emulator/elfimage.h"
#include "emulator/imagefile.h"

namespace emu {

bool LoadFlashFile(const std::string& Path, std::vector<std::uint8_t>& Flash, std::string& Error)
{
    struct stat Status {};
    // Only ENOENT stands for an erased chip; after another stat failure ReadImageFile still has to
    // read the path, so an unreadable file does not pass for an empty flash.
    if (stat(Path.c_str(), &Status) != 0 && errno == ENOENT) {
        Flash.assign(FlashSize, 0xFF);
        return true;
    }
    std::vector<std::uint8_t> File;
    if (!ReadImageFile(Path, File, Error)) {
        Error = "flash file: " + Error;
        return false;
    }
    if (File.empty()) {
        Flash.assign(FlashSize, 0xFF);
        return true;
    }
    if (File.size() != FlashSize) {
        Error = "flash file '" + Path + "' holds " + std::to_string(File.size()) +
                " bytes, not the 524288 of the board's flash";
        return false;
    }
    Flash = std::move(File);
    return true;
}

bool SaveFlashFile(const std::string& Path, const std::vector<std::uint8_t>& Flash, std::string& Error)
{
    if (Flash.size() != FlashSize) {
        Error = "flash of " + std::to_string(Flash.size()) + " bytes, not the board's 524288";
        return false;
    }
    return WriteFileAtomically(Path, Flash, Error);
}

}  // namespace emu
