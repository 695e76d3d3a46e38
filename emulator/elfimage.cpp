/*
 * Builds a flash image and a symbol index from an ARM ELF executable. Load reads the file and
 * hands it to Parse, which checks the headers, copies each loadable segment to its load address
 * and then collects the symbols. The lookups work on the Segments and Symbols that Parse filled,
 * translating run addresses to flash addresses and flash addresses to file offsets. PatchFlash and
 * the vector sum work on the flash bytes alone.
 */
#include "emulator/elfimage.h"

#include <algorithm>
#include <cstring>

#include "emulator/imagefile.h"
#include "emulator/models/bus.h"

namespace emu {

namespace {

using u64 = std::uint64_t;

// ELF32 layout, as far as an executable image needs it.
constexpr std::uint8_t ElfClass32 = 1;
constexpr std::uint8_t ElfDataLittle = 1;
constexpr std::uint16_t ElfTypeExec = 2;
constexpr std::uint16_t ElfMachineArm = 40;
constexpr u32 ProgramLoad = 1;
constexpr u32 SectionSymbols = 2;
constexpr std::size_t FileHeaderSize = 52;
constexpr std::size_t ProgramHeaderSize = 32;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::size_t SymbolSize = 16;

// U16 and U32 do not check their offsets, so a caller must first cover the range with Has. The
// class keeps a reference, and the file's bytes must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& File) : Bytes(File) {}
    bool Has(std::size_t Offset, std::size_t Size) const
    {
        // Written as a subtraction so that a huge Offset plus Size cannot wrap: in a 100-byte
        // file, offset 96 with size 4 passes and offset 97 fails.
        return Offset <= Bytes.size() && Size <= Bytes.size() - Offset;
    }
    std::uint16_t U16(std::size_t Offset) const
    {
        return static_cast<std::uint16_t>(Bytes[Offset] | Bytes[Offset + 1] << 8);
    }
    u32 U32(std::size_t Offset) const
    {
        // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would not
        // fit once shifted by 24.
        return u32{Bytes[Offset]} | u32{Bytes[Offset + 1]} << 8 | u32{Bytes[Offset + 2]} << 16 |
               u32{Bytes[Offset + 3]} << 24;
    }
    const std::vector<std::uint8_t>& Bytes;
};

}  // namespace

bool ElfImage::Load(const std::string& Path, std::string& Error)
{
    std::vector<std::uint8_t> File;
    if (!ReadImageFile(Path, File, Error)) {
        return false;
    }
    if (!Parse(File, Error)) {
        Error = "'" + Path + "': " + Error;
        return false;
    }
    return true;
}

// Bad headers or segments fail with a reason, while unusable symbol tables are merely skipped. The
// order counts: each table's bounds are checked before anything in it is read.
bool ElfImage::Parse(const std::vector<std::uint8_t>& File, std::string& Error)
{
    const Reader R(File);
    // The literal is split after \x7F because the E would otherwise be read as another digit of
    // the hex escape.
    if (!R.Has(0, FileHeaderSize) || std::memcmp(File.data(), "\x7F" "ELF", 4) != 0) {
        Error = "not an ELF file";
        return false;
    }
    if (File[4] != ElfClass32 || File[5] != ElfDataLittle || R.U16(16) != ElfTypeExec || R.U16(18) != ElfMachineArm) {
        Error = "not a little-endian 32-bit ARM executable";
        return false;
    }
    const u32 ProgramHeaders = R.U32(28);
    const std::size_t ProgramCount = R.U16(44);
    const u32 SectionHeaders = R.U32(32);
    const std::size_t SectionCount = R.U16(48);
    if (R.U16(42) != ProgramHeaderSize || !R.Has(ProgramHeaders, ProgramCount * ProgramHeaderSize)) {
        Error = "damaged program headers";
        return false;
    }

    // What each loadable segment takes: its bytes in the flash, and its run-time range.
    struct Range {
        // 64 bits let a range run past the top of the address space: 0xFFFFFFF0 plus 0x20 ends at
        // 0x100000010 instead of wrapping to 0x10.
        u64 Start;
        u64 End;
        // Empty ranges meet nothing.
        bool Meets(const Range& Other) const
        {
            // End is exclusive, so 0 to 4 and 4 to 8 only touch and do not meet.
            return Start < End && Other.Start < Other.End && Start < Other.End && Other.Start < End;
        }
    };
    std::vector<Range> Stored;
    std::vector<Range> Running;
    for (std::size_t i = 0; i < ProgramCount; ++i) {
        const std::size_t At = ProgramHeaders + i * ProgramHeaderSize;
        if (R.U32(At) != ProgramLoad) {
            continue;
        }
        const u32 RunAddress = R.U32(At + 8);
        const u32 FileSize = R.U32(At + 16);
        const u32 MemorySize = R.U32(At + 20);
        if (MemorySize < FileSize) {
            Error = "a segment holds more bytes in the file than in memory";
            return false;
        }
        // The run-time range takes the memory size, zero-initialised tail included; the flash
        // range takes only the bytes in the file.
        const Range Runs{RunAddress, u64{RunAddress} + MemorySize};
        const Range Holds{R.U32(At + 12), u64{R.U32(At + 12)} + FileSize};
        for (const Range& Other : Running) {
            if (Runs.Meets(Other)) {
                Error = "segments overlap at run time";
                return false;
            }
        }
        for (const Range& Other : Stored) {
            if (Holds.Meets(Other)) {
                Error = "segments overlap in the flash";
                return false;
            }
        }
        Running.push_back(Runs);
        Stored.push_back(Holds);
        // Comes after the overlap checks so that a segment without file bytes still claims its
        // run-time range.
        if (FileSize == 0) {
            continue;  // nothing to program: zero-initialised only
        }
        const u32 Offset = R.U32(At + 4);
        const Segment S{RunAddress, R.U32(At + 12), FileSize, Offset};
        if (!R.Has(Offset, S.FileSize)) {
            Error = "a segment lies beyond the end of the file";
            return false;
        }
        // The second test keeps the subtraction in the third from wrapping. A segment 0x100 bytes
        // below the flash's end may hold 0x100 bytes but not 0x101.
        if (S.LoadAddress < FlashBase || S.LoadAddress - FlashBase > FlashSize ||
            S.FileSize > FlashSize - (S.LoadAddress - FlashBase)) {
            Error = "a segment loads at " + model::Hex(S.LoadAddress) + ", outside the 512 KiB flash";
            return false;
        }
        std::memcpy(&FlashBytes[S.LoadAddress - FlashBase], &File[Offset], S.FileSize);
        FlashEnd = std::max(FlashEnd, S.LoadAddress + S.FileSize);
        Segments.push_back(S);
    }
    if (Segments.empty()) {
        Error = "nothing to load into the flash";
        return false;
    }

    // Symbols are optional: a stripped executable still loads, with an empty index.
    if (R.U16(46) == SectionHeaderSize && R.Has(SectionHeaders, SectionCount * SectionHeaderSize)) {
        for (std::size_t i = 0; i < SectionCount; ++i) {
            const std::size_t At = SectionHeaders + i * SectionHeaderSize;
            if (R.U32(At + 4) != SectionSymbols) {
                continue;
            }
            const u32 Table = R.U32(At + 16);
            const u32 TableSize = R.U32(At + 20);
            const u32 Link = R.U32(At + 24);
            // Link is the index of the section holding this table's names, so it must be in range
            // before it is used to find that header.
            if (Link >= SectionCount || !R.Has(Table, TableSize)) {
                continue;
            }
            const std::size_t Strings = SectionHeaders + Link * SectionHeaderSize;
            const u32 StringTable = R.U32(Strings + 16);
            const u32 StringSize = R.U32(Strings + 20);
            if (!R.Has(StringTable, StringSize)) {
                continue;
            }
            // An incomplete record at the end is ignored: a 40-byte table yields two entries, at 0
            // and 16.
            for (u32 Entry = 0; Entry + SymbolSize <= TableSize; Entry += SymbolSize) {
                const u32 Name = R.U32(Table + Entry);
                if (Name == 0 || Name >= StringSize) {
                    continue;
                }
                const char* Text = reinterpret_cast<const char*>(&File[StringTable + Name]);
                // The length is capped at the end of the string table, since a damaged file's last
                // name may lack its terminating zero.
                const std::size_t Length = strnlen(Text, StringSize - Name);
                const SymbolEntry Found{R.U32(Table + Entry + 4), R.U32(Table + Entry + 8),
                                        static_cast<std::uint8_t>(File[Table + Entry + 12] & 0xF),
                                        R.U16(Table + Entry + 14)};
                Symbols.emplace(std::string(Text, Length), Found);
            }
        }
    }
    return true;
}

// The value comes back as the file holds it, so for a Thumb function bit 0 is set.
std::optional<u32> ElfImage::Symbol(const std::string& Name) const
{
    const auto Found = Symbols.find(Name);
    if (Found == Symbols.end()) {
        return std::nullopt;
    }
    return Found->second.Value;
}

std::optional<SymbolEntry> ElfImage::SymbolNamed(const std::string& Name) const
{
    const auto Found = Symbols.find(Name);
    if (Found == Symbols.end()) {
        return std::nullopt;
    }
    return Found->second;
}

// The whole range must lie in the file-backed part of one segment; zero-initialised memory has no
// flash address. With run address 0x40000000, load address 0x8000 and 0x100 bytes, 4 bytes at
// 0x400000FC map to 0x80FC, and at 0x400000FD to nothing.
std::optional<u32> ElfImage::LoadAddress(u32 RunAddress, u32 Size) const
{
    for (const Segment& S : Segments) {
        if (RunAddress >= S.RunAddress && Size <= S.FileSize && RunAddress - S.RunAddress <= S.FileSize - Size) {
            return S.LoadAddress + (RunAddress - S.RunAddress);
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ElfImage::FileOffset(u32 FlashAddress, u32 Size) const
{
    for (const Segment& S : Segments) {
        // Size is compared with FileSize first, so the subtraction after it cannot wrap.
        if (FlashAddress >= S.LoadAddress && Size <= S.FileSize && FlashAddress - S.LoadAddress <= S.FileSize - Size) {
            return std::size_t{S.FileOffset} + (FlashAddress - S.LoadAddress);
        }
    }
    return std::nullopt;
}

// False for the gaps between segments, even though they lie within the flash.
bool ElfImage::Stores(u32 FlashAddress) const { return FileOffset(FlashAddress, 1).has_value(); }

// Writes all of Data or nothing. Segments, Symbols and FlashEnd are not updated.
bool ElfImage::PatchFlash(u32 Address, const std::uint8_t* Data, u32 Size)
{
    if (Address - FlashBase > FlashSize || Size > FlashSize - (Address - FlashBase)) {
        return false;
    }
    std::memcpy(&FlashBytes[Address - FlashBase], Data, Size);
    return true;
}

// Adds the eight little-endian words of the exception vectors modulo 2^32; the wrap is intended.
u32 ElfImage::VectorSum() const
{
    u32 Sum = 0;
    for (u32 At = 0; At < 32; At += 4) {
        Sum += u32{FlashBytes[At]} | u32{FlashBytes[At + 1]} << 8 | u32{FlashBytes[At + 2]} << 16 |
               u32{FlashBytes[At + 3]} << 24;
    }
    return Sum;
}

// The LPC2000 boot loader takes the flash as holding a valid program when this sum is zero: if
// seven words add up to 0x10, the remaining one must be 0xFFFFFFF0.
bool ElfImage::VectorChecksumValid() const { return VectorSum() == 0; }

}  // namespace emu
