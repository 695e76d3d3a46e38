// A firmware image as the linker wrote it (ELF32, little-endian ARM): what goes into the flash
// by load address, and the symbols. It is read, checked and patched as a programmer would before
// writing the flash; nothing here runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emu {

using u32 = std::uint32_t;

inline constexpr u32 FlashBase = 0x00000000;
inline constexpr u32 FlashSize = 512 * 1024;

// Far more than any image for the 512 KiB flash carries, symbols and debugging data included.
inline constexpr std::size_t ImageFileLimit = 64 * 1024 * 1024;

// A symbol as the image's symbol table gives it.
struct SymbolEntry {
    u32 Value = 0;
    u32 Size = 0;
    std::uint8_t Type = 0;      // 1: a data object, 2: a function
    std::uint16_t Section = 0;  // 0: undefined; 0xFF00 and above: absolute and other special ones
    bool Defined() const { return Section != 0 && Section < 0xFF00; }
    bool DataObject() const { return Type == 1; }
};

class ElfImage {
public:
    // Reads an image from memory; false with a one-line reason when it is no image for this board.
    bool Parse(const std::vector<std::uint8_t>& File, std::string& Error);
    // Reads a regular file of at most ImageFileLimit bytes and parses it.
    bool Load(const std::string& Path, std::string& Error);

    // The flash contents, erased bytes (0xFF) where the image puts nothing.
    const std::vector<std::uint8_t>& Flash() const { return FlashBytes; }
    u32 FlashUsed() const { return FlashEnd; }

    std::optional<u32> Symbol(const std::string& Name) const;
    std::optional<SymbolEntry> SymbolNamed(const std::string& Name) const;
    // The flash address at which the initial value of the object at a RAM address is stored
    // (the run-time start-up copies it from there); the address itself for flash objects.
    std::optional<u32> LoadAddress(u32 RunAddress, u32 Size) const;
    // Where in the file the bytes the image stores at a flash address are.
    std::optional<std::size_t> FileOffset(u32 FlashAddress, u32 Size) const;
    // Whether the image stores a byte at a flash address (else it leaves it erased).
    bool Stores(u32 FlashAddress) const;
    // Overwrites image bytes at a flash address.
    bool PatchFlash(u32 Address, const std::uint8_t* Data, u32 Size);

    // The boot loader starts user code only if the eight vector words sum to 0.
    bool VectorChecksumValid() const;
    u32 VectorSum() const;

private:
    struct Segment {
        u32 RunAddress;
        u32 LoadAddress;
        u32 FileSize;
        u32 FileOffset;
    };
    std::vector<std::uint8_t> FlashBytes = std::vector<std::uint8_t>(FlashSize, 0xFF);
    u32 FlashEnd = 0;
    std::vector<Segment> Segments;
    std::map<std::string, SymbolEntry> Symbols;
};

}  // namespace emu
