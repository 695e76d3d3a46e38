// A firmware image in the three forms a programmer takes, told apart by the file's extension:
// the linker's .elf, Intel HEX (.hex: every record's checksum checked, addresses within the
// flash) and the raw flash contents from address 0 (.bin). Each reads into the same 512 KiB
// flash image with what it stores marked, and the .hex and .bin forms are written from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/elfimage.h"

namespace emu {

enum class ImageForm { Elf, Hex, Bin };

// The form a file name's extension gives (.elf, .hex, .bin), none for any other.
std::optional<ImageForm> FormOf(const std::string& Path);

struct FlashImage {
    std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(FlashSize, 0xFF);
    // The bytes the image sets; the others stay erased.
    std::vector<bool> Stored = std::vector<bool>(FlashSize, false);
    // A start address record (type 03 or 05) as a .hex carried it, kept for the one written.
    struct StartRecord {
        std::uint8_t Type;
        u32 Value;
    };
    std::optional<StartRecord> Start;

    // One past the last byte the image stores; 0 for an image that stores none.
    u32 End() const;
};

// Intel HEX: data (00), end of file (01, last), extended segment (02) and linear (04) address,
// start segment (03) and linear (05) address records, each line one record with its checksum.
// A byte stored twice, one beyond the flash or a record crossing its 64 KiB segment is refused.
bool ParseHex(std::string_view Text, FlashImage& Image, std::string& Error);
// The raw flash from address 0: at least one byte, at most the flash.
bool ParseBin(const std::vector<std::uint8_t>& File, FlashImage& Image, std::string& Error);
// What an .elf programs into the flash.
FlashImage FromElf(const ElfImage& Elf);

// 16 bytes a data record, an extended linear address record wherever the upper half of the
// address changes, the start record if any, the end of file record; lines end in CR LF.
std::string HexText(const FlashImage& Image);
// From address 0 to the last byte stored, erased bytes (0xFF) between.
std::vector<std::uint8_t> BinBytes(const FlashImage& Image);

// Reads a regular file of at most ImageFileLimit bytes. False with a one-line reason.
bool ReadImageFile(const std::string& Path, std::vector<std::uint8_t>& File, std::string& Error);

// An image file read in the form its extension gives, with the .elf itself when it is one.
struct LoadedImage {
    ImageForm Form = ImageForm::Elf;
    std::vector<std::uint8_t> File;
    FlashImage Flash;
    std::optional<ElfImage> Elf;
};
bool LoadImage(const std::string& Path, LoadedImage& Image, std::string& Error);

// Replaces Path with Bytes so that it holds either its old contents or all of the new ones,
// whatever happens meanwhile: a temporary file beside it, written, synchronised and renamed.
bool WriteFileAtomically(const std::string& Path, const std::vector<std::uint8_t>& Bytes, std::string& Error);

}  // namespace emu
