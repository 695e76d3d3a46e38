#include "emulator/models/isp.h"

#include <algorithm>
#include <charconv>

namespace model {

namespace isp {

namespace {

u32 Word(std::span<const u8> Bytes, u32 At)
{
    return u32{Bytes[At]} | u32{Bytes[At + 1]} << 8 | u32{Bytes[At + 2]} << 16 | u32{Bytes[At + 3]} << 24;
}

}  // namespace

Protection ReadProtection(std::span<const u8, FlashSize> Flash)
{
    switch (Word(Flash, CrpWordAddress)) {
    case Crp1Word: return Protection::Crp1;
    case Crp2Word: return Protection::Crp2;
    case Crp3Word: return Protection::Crp3;
    default: return Protection::None;
    }
}

bool ValidUserCode(std::span<const u8, FlashSize> Flash)
{
    u32 Sum = 0;
    for (u32 At = 0; At < 32; At += 4) {
        Sum += Word(Flash, At);
    }
    return Sum == 0;
}

bool StartsUserCode(std::span<const u8, FlashSize> Flash, bool IspPinLow)
{
    if (!ValidUserCode(Flash)) {
        return false;
    }
    return !IspPinLow || ReadProtection(Flash) == Protection::Crp3;
}

}  // namespace isp

using namespace isp;

namespace {

constexpr std::string_view Crlf = "\r\n";

char UuCharacter(u32 Six) { return Six == 0 ? '`' : static_cast<char>(' ' + Six); }

// Both ' ' and '`' stand for 0, as every UU decoder takes them.
u32 UuValue(char Ch) { return static_cast<u32>(static_cast<unsigned char>(Ch) - ' ') & 0x3F; }

std::optional<u32> Decimal(std::string_view Text)
{
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    u32 Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size()) {
        return std::nullopt;  // beyond 32 bits
    }
    return Value;
}

bool ValidBaud(u32 Baud)
{
    constexpr std::array<u32, 6> Rates = {9600, 19200, 38400, 57600, 115200, 230400};
    return std::find(Rates.begin(), Rates.end(), Baud) != Rates.end();
}

}  // namespace

std::string UuEncodeLine(std::span<const u8> Bytes)
{
    std::string Line(1, UuCharacter(static_cast<u32>(Bytes.size())));
    for (std::size_t At = 0; At < Bytes.size(); At += 3) {
        const auto Byte = [&](std::size_t Offset) { return At + Offset < Bytes.size() ? u32{Bytes[At + Offset]} : 0U; };
        const u32 Group = Byte(0) << 16 | Byte(1) << 8 | Byte(2);
        for (int Shift = 18; Shift >= 0; Shift -= 6) {
            Line += UuCharacter((Group >> Shift) & 0x3F);
        }
    }
    return Line;
}

bool UuDecodeLine(std::string_view Line, std::array<u8, 45>& Bytes, std::size_t& Count)
{
    Count = 0;
    if (Line.empty()) {
        return true;
    }
    const u32 Length = UuValue(Line[0]);
    if (Length > Bytes.size()) {
        return false;
    }
    // Characters missing at the end of a short line count as 0: the checksum tells.
    const auto Character = [&](std::size_t At) { return At < Line.size() ? UuValue(Line[At]) : 0U; };
    for (std::size_t Group = 0; Count < Length; ++Group) {
        const std::size_t At = 1 + 4 * Group;
        const u32 Bits = Character(At) << 18 | Character(At + 1) << 12 | Character(At + 2) << 6 | Character(At + 3);
        for (int Shift = 16; Shift >= 0 && Count < Length; Shift -= 8) {
            Bytes[Count++] = static_cast<u8>(Bits >> Shift);
        }
    }
    return true;
}

IspEngine::IspEngine(FlashBytes GivenFlash, RamBytes GivenRam, std::array<u32, 4> GivenSerial)
    : Flash(GivenFlash), Ram(GivenRam), Serial(GivenSerial)
{
    Reset();
}

void IspEngine::Reset()
{
    Now = State::AwaitSync;
    EchoOn = true;
    IsUnlocked = false;
    PreparedSectors.fill(false);
    Level = ReadProtection(Flash);
    Length = 0;
    Overlong = false;
    Started.reset();
    LineChange.reset();
}

void IspEngine::Receive(std::string_view Bytes)
{
    for (const char Ch : Bytes) {
        Receive(static_cast<u8>(Ch));
    }
}

void IspEngine::Receive(u8 Byte)
{
    if (Now == State::Started) {
        return;
    }
    if (Now == State::AwaitSync) {
        // The auto-baud routine measures a '?' and takes nothing else: noise before it is lost.
        if (Byte == '?') {
            Output += "Synchronized\r\n";
            Now = State::SyncLine;
            Length = 0;
            Overlong = false;
        }
        return;
    }
    if (EchoOn) {
        Output += static_cast<char>(Byte);
    }
    // A line ends at LF, as the boot loader takes both CR LF and LF alone; CR is dropped.
    if (Byte == '\n') {
        Line();
        Length = 0;
        Overlong = false;
    } else if (Byte != '\r') {
        if (Length < Buffer.size()) {
            Buffer[Length++] = static_cast<char>(Byte);
        } else {
            Overlong = true;
        }
    }
}

void IspEngine::Line()
{
    const std::string_view Text(Buffer.data(), Length);
    switch (Now) {
    case State::SyncLine: {
        // '?'s the host sent again before it saw the answer are not part of the string.
        const std::size_t First = Text.find_first_not_of('?');
        const std::string_view Given = First == std::string_view::npos ? std::string_view() : Text.substr(First);
        if (!Overlong && Given == "Synchronized") {
            Output += "OK\r\n";
            Now = State::Frequency;
        } else {
            // Not verified: the auto-baud routine waits for a '?' again.
            Now = State::AwaitSync;
        }
        return;
    }
    case State::Frequency:
        // The crystal frequency in kHz. The boot loader runs on the internal RC oscillator, so
        // the model only checks it is a number; a line that is none is taken as not yet sent.
        if (!Overlong && Decimal(Text)) {
            Output += "OK\r\n";
            Now = State::Command;
        }
        return;
    case State::Command: Command(); return;
    case State::WriteData: WriteLine(); return;
    case State::WriteChecksum: WriteChecksumLine(); return;
    case State::ReadAnswer: ReadAnswerLine(); return;
    case State::AwaitSync:
    case State::Started: return;
    }
}

void IspEngine::Answer(Code Result, const std::string& After)
{
    Output += std::to_string(static_cast<unsigned>(Result));
    Output += Crlf;
    Output += After;
}

void IspEngine::Command()
{
    const std::string_view Text(Buffer.data(), Length);
    // An empty line (a line break sent twice) is no command; the model answers nothing.
    if (Text.empty() && !Overlong) {
        return;
    }
    if (Overlong) {
        Answer(Code::InvalidCommand);
        return;
    }
    std::array<std::string_view, 6> Fields;
    std::size_t Count = 0;
    for (std::size_t At = 0; At < Text.size();) {
        if (Text[At] == ' ') {
            ++At;
            continue;
        }
        const std::size_t End = std::min(Text.find(' ', At), Text.size());
        if (Count == Fields.size()) {
            Answer(Code::ParamError);
            return;
        }
        Fields[Count++] = Text.substr(At, End - At);
        At = End;
    }
    if (Count == 0 || Fields[0].size() != 1 || std::string_view("UBAWRPCGEIJKMN").find(Fields[0][0]) == std::string_view::npos) {
        Answer(Code::InvalidCommand);
        return;
    }
    const char Letter = Fields[0][0];
    // Go's last parameter is its mode letter; every other parameter is a decimal number.
    char Mode = 0;
    std::size_t Numbers = Count - 1;
    if (Letter == 'G' && Count == 3) {
        Mode = Fields[2].size() == 1 ? Fields[2][0] : '?';
        Numbers = 1;
    }
    std::array<u32, 5> Values{};
    for (std::size_t i = 0; i < Numbers; ++i) {
        const auto Value = Decimal(Fields[1 + i]);
        if (!Value) {
            Answer(Code::ParamError);
            return;
        }
        Values[i] = *Value;
    }
    std::string After;
    const Code Result = Execute(Letter, Values.data(), Numbers, Mode, After);
    Answer(Result, After);
    if (Result == Code::Success && Now == State::ReadAnswer) {
        SendReadBlock();
    }
}

bool IspEngine::InRam(u32 Address, u32 Count) const
{
    return Address >= RamBase && Address - RamBase <= RamSize && Count <= RamSize - (Address - RamBase);
}

bool IspEngine::InFlash(u32 Address, u32 Count) const { return Address <= FlashSize && Count <= FlashSize - Address; }

const u8* IspEngine::Memory(u32 Address) const
{
    return Address >= RamBase ? &Ram[Address - RamBase] : &Flash[Address];
}

// The order of the checks where several fail at once is the model's: parameters, protection,
// lock, alignment, count, mapping, then the state of the sectors. The flash operations finish
// within the command, so the model never answers BUSY.
Code IspEngine::Execute(char Letter, const u32* V, std::size_t Count, char Mode, std::string& After)
{
    const auto Params = [Count](std::size_t Wanted) { return Count == Wanted; };
    const auto Sectors = [&]() -> Code {
        if (V[0] > V[1] || V[1] >= SectorCount) {
            return Code::InvalidSector;
        }
        return Code::Success;
    };
    switch (Letter) {
    case 'U':
        if (!Params(1)) {
            return Code::ParamError;
        }
        if (V[0] != UnlockCode) {
            return Code::InvalidCode;
        }
        IsUnlocked = true;
        return Code::Success;
    case 'A':
        if (!Params(1) || V[0] > 1) {
            return Code::ParamError;
        }
        EchoOn = V[0] == 1;
        return Code::Success;
    case 'B':
        if (!Params(2)) {
            return Code::ParamError;
        }
        if (!ValidBaud(V[0])) {
            return Code::InvalidBaudRate;
        }
        if (V[1] != 1 && V[1] != 2) {
            return Code::InvalidStopBit;
        }
        LineChange = LineSetting{V[0], V[1]};
        return Code::Success;
    case 'J':
        if (!Params(0)) {
            return Code::ParamError;
        }
        After = std::to_string(PartIdentification) + "\r\n";
        return Code::Success;
    case 'K':
        if (!Params(0)) {
            return Code::ParamError;
        }
        // Two lines: the minor number first, then the major one, as the LPC2000 boot loaders
        // send them.
        After = std::to_string(BootCodeMinor) + "\r\n" + std::to_string(BootCodeMajor) + "\r\n";
        return Code::Success;
    case 'N':
        if (!Params(0)) {
            return Code::ParamError;
        }
        for (const u32 Word : Serial) {
            After += std::to_string(Word) + "\r\n";
        }
        return Code::Success;
    case 'P':
        if (!Params(2)) {
            return Code::ParamError;
        }
        if (const Code Result = Sectors(); Result != Code::Success) {
            return Result;
        }
        std::fill(PreparedSectors.begin() + V[0], PreparedSectors.begin() + V[1] + 1, true);
        return Code::Success;
    case 'E': {
        if (!Params(2)) {
            return Code::ParamError;
        }
        // Under CRP1 sector 0 goes only with all of them, under CRP2 nothing goes but all.
        const bool All = V[0] == 0 && V[1] == SectorCount - 1;
        if ((Level == Protection::Crp1 && V[0] == 0 && !All) || (Level >= Protection::Crp2 && !All)) {
            return Code::CodeReadProtection;
        }
        if (!IsUnlocked) {
            return Code::CmdLocked;
        }
        if (const Code Result = Sectors(); Result != Code::Success) {
            return Result;
        }
        if (!std::all_of(PreparedSectors.begin() + V[0], PreparedSectors.begin() + V[1] + 1, [](bool P) { return P; })) {
            return Code::SectorNotPrepared;
        }
        std::fill(Flash.begin() + SectorStart(V[0]), Flash.begin() + SectorStart(V[1] + 1), u8{0xFF});
        // Every sector is protected again after a successful erase or copy.
        PreparedSectors.fill(false);
        return Code::Success;
    }
    case 'I': {
        if (!Params(2)) {
            return Code::ParamError;
        }
        if (const Code Result = Sectors(); Result != Code::Success) {
            return Result;
        }
        // The offset given is that of the word from the start of the flash. The model reads
        // sector 0 as the user flash, not through the boot block's vectors mapped over its first
        // 64 bytes on the chip.
        for (u32 At = SectorStart(V[0]); At < SectorStart(V[1] + 1); At += 4) {
            const u32 Contents = Word(Flash, At);
            if (Contents != 0xFFFFFFFF) {
                After = std::to_string(At) + "\r\n" + std::to_string(Contents) + "\r\n";
                return Code::SectorNotBlank;
            }
        }
        return Code::Success;
    }
    case 'W':
        if (!Params(2)) {
            return Code::ParamError;
        }
        if (Level >= Protection::Crp2 || (Level == Protection::Crp1 && V[0] < RamBase + 0x200)) {
            return Code::CodeReadProtection;
        }
        if (V[0] % 4 != 0) {
            return Code::AddrError;
        }
        if (V[1] % 4 != 0 || V[1] == 0) {
            return Code::CountError;
        }
        // The boot loader's own RAM is taken as not mapped for writes.
        if (!InRam(V[0], V[1]) || (V[0] < LoaderDataEnd && V[0] + V[1] > LoaderDataStart) ||
            V[0] + V[1] > LoaderStackStart) {
            return Code::AddrNotMapped;
        }
        TransferAddress = V[0];
        TransferCount = V[1];
        Done = BlockStart = BlockSum = BlockLines = 0;
        Now = State::WriteData;
        return Code::Success;
    case 'R':
        if (!Params(2)) {
            return Code::ParamError;
        }
        if (Level != Protection::None) {
            return Code::CodeReadProtection;
        }
        if (V[0] % 4 != 0) {
            return Code::AddrError;
        }
        if (V[1] % 4 != 0 || V[1] == 0) {
            return Code::CountError;
        }
        if (!InRam(V[0], V[1]) && !InFlash(V[0], V[1])) {
            return Code::AddrNotMapped;
        }
        TransferAddress = V[0];
        TransferCount = V[1];
        Done = BlockStart = 0;
        Now = State::ReadAnswer;
        return Code::Success;
    case 'C': {
        if (!Params(3)) {
            return Code::ParamError;
        }
        const u32 Target = V[0], Source = V[1], Bytes = V[2];
        if (Level >= Protection::Crp2 || (Level == Protection::Crp1 && Target < SectorStart(1))) {
            return Code::CodeReadProtection;
        }
        if (!IsUnlocked) {
            return Code::CmdLocked;
        }
        if (Target % 256 != 0) {
            return Code::DstAddrError;
        }
        if (Source % 4 != 0) {
            return Code::SrcAddrError;
        }
        if (Bytes != 256 && Bytes != 512 && Bytes != 1024 && Bytes != 4096) {
            return Code::CountError;
        }
        if (Target > UserFlashSize || Bytes > UserFlashSize - Target) {
            return Code::DstAddrNotMapped;
        }
        if (!InRam(Source, Bytes)) {
            return Code::SrcAddrNotMapped;
        }
        for (u32 Sector = SectorOf(Target); Sector <= SectorOf(Target + Bytes - 1); ++Sector) {
            if (!PreparedSectors[Sector]) {
                return Code::SectorNotPrepared;
            }
        }
        // Programming only clears bits: a byte not erased before ends as the AND of both.
        for (u32 i = 0; i < Bytes; ++i) {
            Flash[Target + i] &= Ram[Source - RamBase + i];
        }
        PreparedSectors.fill(false);
        return Code::Success;
    }
    case 'M': {
        if (!Params(3)) {
            return Code::ParamError;
        }
        if (Level != Protection::None) {
            return Code::CodeReadProtection;
        }
        if (V[0] % 4 != 0 || V[1] % 4 != 0) {
            return Code::AddrError;
        }
        if (V[2] % 4 != 0 || V[2] == 0) {
            return Code::CountError;
        }
        const auto Mapped = [this](u32 Address, u32 Bytes) { return InRam(Address, Bytes) || InFlash(Address, Bytes); };
        if (!Mapped(V[0], V[2]) || !Mapped(V[1], V[2])) {
            return Code::AddrNotMapped;
        }
        // Compared as the user flash throughout (see blank check); a difference is told by the
        // offset of the first word that differs.
        const u8* First = Memory(V[0]);
        const u8* Second = Memory(V[1]);
        for (u32 At = 0; At < V[2]; At += 4) {
            if (!std::equal(First + At, First + At + 4, Second + At)) {
                After = std::to_string(At) + "\r\n";
                return Code::CompareError;
            }
        }
        return Code::Success;
    }
    case 'G': {
        if (!Params(1) || (Mode != 'A' && Mode != 'T')) {
            return Code::ParamError;
        }
        if (Level >= Protection::Crp2) {
            return Code::CodeReadProtection;
        }
        if (!IsUnlocked) {
            return Code::CmdLocked;
        }
        const bool Thumb = Mode == 'T';
        if (V[0] % (Thumb ? 2 : 4) != 0) {
            return Code::AddrError;
        }
        if (!InRam(V[0], 4) && V[0] >= UserFlashSize) {
            return Code::AddrNotMapped;
        }
        Started = Start{V[0], Thumb};
        Now = State::Started;
        return Code::Success;
    }
    default: return Code::InvalidCommand;
    }
}

void IspEngine::WriteLine()
{
    std::array<u8, BytesPerLine> Bytes{};
    std::size_t Count = 0;
    // A line whose length character says more than a line holds writes nothing; it still counts
    // as a line of its block, whose checksum then fails.
    if (!Overlong && UuDecodeLine(std::string_view(Buffer.data(), Length), Bytes, Count)) {
        // Bytes beyond the count the command gave are neither stored nor summed.
        Count = std::min<std::size_t>(Count, TransferCount - Done);
        for (std::size_t i = 0; i < Count; ++i) {
            Ram[TransferAddress - RamBase + Done + i] = Bytes[i];
            BlockSum += Bytes[i];
        }
        Done += static_cast<u32>(Count);
    }
    ++BlockLines;
    if (BlockLines == LinesPerBlock || Done == TransferCount) {
        Now = State::WriteChecksum;
    }
}

void IspEngine::WriteChecksumLine()
{
    const auto Sum = Overlong ? std::nullopt : Decimal(std::string_view(Buffer.data(), Length));
    if (Sum && *Sum == BlockSum) {
        Output += "OK\r\n";
        BlockStart = Done;
        Now = Done == TransferCount ? State::Command : State::WriteData;
    } else {
        // The host sends the block's lines again, from where the block began.
        Output += "RESEND\r\n";
        Done = BlockStart;
        Now = State::WriteData;
    }
    BlockSum = 0;
    BlockLines = 0;
}

void IspEngine::SendReadBlock()
{
    u32 Sum = 0;
    u32 At = BlockStart;
    for (u32 Lines = 0; Lines < LinesPerBlock && At < TransferCount; ++Lines) {
        const u32 Bytes = std::min(BytesPerLine, TransferCount - At);
        const u8* From = Memory(TransferAddress + At);
        for (u32 i = 0; i < Bytes; ++i) {
            Sum += From[i];
        }
        Output += UuEncodeLine(std::span<const u8>(From, Bytes));
        Output += Crlf;
        At += Bytes;
    }
    Done = At;
    Output += std::to_string(Sum);
    Output += Crlf;
}

void IspEngine::ReadAnswerLine()
{
    // The host answers each block's checksum: RESEND has the block again; any other line is
    // taken as its OK.
    if (!Overlong && std::string_view(Buffer.data(), Length) == "RESEND") {
        SendReadBlock();
        return;
    }
    BlockStart = Done;
    if (Done == TransferCount) {
        Now = State::Command;
        return;
    }
    SendReadBlock();
}

}  // namespace model
