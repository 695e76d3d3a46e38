// The LPC2378's on-chip boot loader as UART0's peer in ISP mode: the In-System Programming
// protocol of the LPC23xx boot loader, a byte from the host in, the bytes it answers out. It
// programs and reads the chip's flash and local SRAM, byte arrays the caller gives it, and hands
// the caller what is not its own: the address Go starts, the line speed Set Baud Rate chooses.
// The core, the UART's pacing and the boot decision at reset belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace model {

namespace isp {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

inline constexpr u32 FlashSize = 512 * 1024;
// The boot loader's own code fills the top 8 KiB; no command reaches it.
inline constexpr u32 UserFlashSize = FlashSize - 8 * 1024;
inline constexpr u32 RamBase = 0x40000000;
inline constexpr u32 RamSize = 32 * 1024;
inline constexpr u32 SectorCount = 28;

// What the boot loader itself keeps in the local SRAM: its variables, and at the top its stack
// (256 bytes) below the 32 bytes the flash programming works in. Writes there are refused.
inline constexpr u32 LoaderDataStart = RamBase + 0x120;
inline constexpr u32 LoaderDataEnd = RamBase + 0x200;
inline constexpr u32 LoaderStackStart = RamBase + RamSize - 32 - 256;

// The part identification of the LPC2378 (its later revisions), as read by J.
inline constexpr u32 PartIdentification = 0x1700FD25;
inline constexpr u32 BootCodeMajor = 3;
inline constexpr u32 BootCodeMinor = 2;
inline constexpr u32 UnlockCode = 23130;
inline constexpr u32 CrpWordAddress = 0x1FC;

// The boot loader's return codes.
enum class Code : u8 {
    Success = 0,
    InvalidCommand = 1,
    SrcAddrError = 2,
    DstAddrError = 3,
    SrcAddrNotMapped = 4,
    DstAddrNotMapped = 5,
    CountError = 6,
    InvalidSector = 7,
    SectorNotBlank = 8,
    SectorNotPrepared = 9,
    CompareError = 10,
    Busy = 11,
    ParamError = 12,
    AddrError = 13,
    AddrNotMapped = 14,
    CmdLocked = 15,
    InvalidCode = 16,
    InvalidBaudRate = 17,
    InvalidStopBit = 18,
    CodeReadProtection = 19,
};

// Code read protection, as the word at 0x1FC sets it when the boot loader starts.
enum class Protection { None, Crp1, Crp2, Crp3 };

inline constexpr u32 Crp1Word = 0x12345678;
inline constexpr u32 Crp2Word = 0x87654321;
inline constexpr u32 Crp3Word = 0x43218765;

// The sectors: 8 of 4 KiB, 14 of 32 KiB, 6 of 4 KiB.
constexpr u32 SectorStart(u32 Sector)
{
    if (Sector <= 8) {
        return Sector * 4096;
    }
    if (Sector <= 22) {
        return 8 * 4096 + (Sector - 8) * 32768;
    }
    return 8 * 4096 + 14 * 32768 + (Sector - 22) * 4096;
}
static_assert(SectorStart(SectorCount) == UserFlashSize);

// The sector that holds a user flash address.
constexpr u32 SectorOf(u32 Address)
{
    u32 Sector = 0;
    while (Sector + 1 < SectorCount && SectorStart(Sector + 1) <= Address) {
        ++Sector;
    }
    return Sector;
}

using FlashBytes = std::span<u8, FlashSize>;
using RamBytes = std::span<u8, RamSize>;

Protection ReadProtection(std::span<const u8, FlashSize> Flash);
// The eight vector words sum to 0: the boot loader takes the flash to hold valid user code.
bool ValidUserCode(std::span<const u8, FlashSize> Flash);
// The boot loader's decision at reset: start the user code, or enter ISP. CRP3 keeps the ISP
// entry pin from being read; no valid user code always enters ISP.
bool StartsUserCode(std::span<const u8, FlashSize> Flash, bool IspPinLow);

}  // namespace isp

class IspEngine {
public:
    struct Start {
        isp::u32 Address;
        bool Thumb;
    };
    struct LineSetting {
        isp::u32 Baud;
        isp::u32 StopBits;
    };

    IspEngine(isp::FlashBytes Flash, isp::RamBytes Ram, std::array<isp::u32, 4> Serial = {0x4C504332, 0x33373845,
                                                                                          0x4D550000, 0x00000001});

    // The boot loader as it enters ISP: waiting for the host's '?', echo on, commands locked,
    // no sector prepared, the code read protection read from the flash.
    void Reset();
    // One byte from the host; what the boot loader sends back is appended to Output.
    void Receive(isp::u8 Byte);
    void Receive(std::string_view Bytes);

    // Everything sent to the host and not yet taken by the caller.
    std::string Output;
    // Set once Go is accepted, its answer last in Output: the caller starts the core there, and
    // the boot loader takes no more bytes.
    std::optional<Start> Started;
    // Set when Set Baud Rate is accepted, its answer last in Output: the line changes to it once
    // that answer has left at the old speed. The caller takes it.
    std::optional<LineSetting> LineChange;

    bool Echo() const { return EchoOn; }
    bool Unlocked() const { return IsUnlocked; }
    isp::Protection ReadProtectionLevel() const { return Level; }
    bool Prepared(isp::u32 Sector) const { return Sector < isp::SectorCount && PreparedSectors[Sector]; }

    // A line longer than this is not kept: the boot loader's own buffer is small.
    static constexpr std::size_t LineLimit = 128;
    // The UU-encoded lines between two checksums.
    static constexpr isp::u32 LinesPerBlock = 20;
    static constexpr isp::u32 BytesPerLine = 45;

private:
    enum class State { AwaitSync, SyncLine, Frequency, Command, WriteData, WriteChecksum, ReadAnswer, Started };

    void Line();
    void Command();
    isp::Code Execute(char Letter, const isp::u32* Values, std::size_t Count, char Mode, std::string& After);
    void WriteLine();
    void WriteChecksumLine();
    void SendReadBlock();
    void ReadAnswerLine();
    void Answer(isp::Code Result, const std::string& After = {});
    bool InRam(isp::u32 Address, isp::u32 Count) const;
    bool InFlash(isp::u32 Address, isp::u32 Count) const;
    const isp::u8* Memory(isp::u32 Address) const;

    isp::FlashBytes Flash;
    isp::RamBytes Ram;
    std::array<isp::u32, 4> Serial;
    State Now = State::AwaitSync;
    bool EchoOn = true;
    bool IsUnlocked = false;
    isp::Protection Level = isp::Protection::None;
    std::array<bool, isp::SectorCount> PreparedSectors{};
    std::array<char, LineLimit> Buffer{};
    std::size_t Length = 0;
    bool Overlong = false;
    // A transfer (write to RAM, read memory): where it goes, how far it is, its current block.
    isp::u32 TransferAddress = 0;
    isp::u32 TransferCount = 0;
    isp::u32 Done = 0;
    isp::u32 BlockStart = 0;
    isp::u32 BlockSum = 0;
    isp::u32 BlockLines = 0;
};

// The UU-encoding of the ISP data lines: a length character (' ' + count, '`' for none), then
// four characters for every three bytes, the last group padded with zeros.
std::string UuEncodeLine(std::span<const isp::u8> Bytes);
// Decodes a line into at most 45 bytes; false when its length character says more than 45.
bool UuDecodeLine(std::string_view Line, std::array<isp::u8, 45>& Bytes, std::size_t& Count);

}  // namespace model
