#include "emulator/bootpath.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <span>

#include "emulator/consolepty.h"
#include "emulator/flashfile.h"
#include "emulator/imagefile.h"
#include "emulator/machine.h"
#include "emulator/macaddress.h"
#include "emulator/models/isp.h"
#include "emulator/runner.h"

namespace emu {

namespace {

constexpr PinLevel IspEntryPin{2, 10, false};
constexpr unsigned DefaultBaud = 9600;  // the far side's speed when it sets none the model knows
constexpr std::chrono::milliseconds EndDrainPatience{1000};

void Say(const std::string& Text) { std::fprintf(stderr, "lpc2378-emu: %s\n", Text.c_str()); }

std::uint64_t NowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::span<const std::uint8_t, FlashSize> Whole(const std::vector<std::uint8_t>& Flash)
{
    return std::span<const std::uint8_t, FlashSize>(Flash.data(), FlashSize);
}

// The image's bytes in the flash as a programmer writes them: every sector it touches erased
// first, then its bytes; the boot loader's own 8 KiB are out of any programmer's reach.
bool ProgramImage(const FlashImage& Image, std::vector<std::uint8_t>& Flash, std::string& Error)
{
    const u32 End = Image.End();
    if (End > model::isp::UserFlashSize) {
        Error = "it reaches into the boot loader's own top 8 KiB of the flash, which no programmer writes";
        return false;
    }
    std::vector<bool> Touched(model::isp::SectorCount, false);
    for (u32 Address = 0; Address < End; ++Address) {
        if (Image.Stored[Address]) {
            Touched[model::isp::SectorOf(Address)] = true;
        }
    }
    for (u32 Sector = 0; Sector < model::isp::SectorCount; ++Sector) {
        if (Touched[Sector]) {
            std::fill(Flash.begin() + model::isp::SectorStart(Sector), Flash.begin() + model::isp::SectorStart(Sector + 1),
                      std::uint8_t{0xFF});
        }
    }
    for (u32 Address = 0; Address < End; ++Address) {
        if (Image.Stored[Address]) {
            Flash[Address] = Image.Bytes[Address];
        }
    }
    return true;
}

// SIGINT, SIGTERM, SIGHUP and the reset button, as the boot loader's wait sees them.
int BootSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&Set, Signal);
    }
    if (sigprocmask(SIG_BLOCK, &Set, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &Set, SFD_NONBLOCK | SFD_CLOEXEC);
}

enum class IspEnd { Go, Reset, Stop, Failed };

// The boot loader in ISP mode. The core does not run: the engine is the boot loader, and the
// board's time in ISP is the wall clock, as it is all the model needs for the line. Every byte
// in and out takes a frame time of the line's speed: the speed the far side's terminal is set to
// (what the chip's auto-baud measures from the '?') until Set Baud Rate fixes one. --stop-after
// counts the seconds spent in ISP on that clock.
IspEnd Isp(BoardFlash& Flash, ConsoleLine& Line, int Signals, std::optional<double> StopAfter, HandOver& Start)
{
    const std::optional<std::uint64_t> EndAt =
        StopAfter ? std::optional<std::uint64_t>(NowNs() + static_cast<std::uint64_t>(*StopAfter * 1e9)) : std::nullopt;
    std::vector<std::uint8_t> Ram(model::isp::RamSize, 0);
    model::IspEngine Engine(model::isp::FlashBytes(Flash.Bytes.data(), FlashSize),
                            model::isp::RamBytes(Ram.data(), Ram.size()));
    std::optional<model::IspEngine::LineSetting> Fixed, Coming;
    std::size_t ChangeAfter = 0;  // bytes still to leave at the old speed
    std::deque<char> Outgoing;
    std::uint64_t InFreeAt = 0, OutFreeAt = 0;
    std::string Error;
    for (;;) {
        const unsigned Baud = Fixed ? Fixed->Baud : (Line.FarSideBaud() ? Line.FarSideBaud() : DefaultBaud);
        const std::uint64_t Frame = ByteNanoseconds(Baud, 9 + (Fixed ? Fixed->StopBits : 1));
        const std::uint64_t Now = NowNs();
        bool LineEnded = false;
        while (!Line.Received.empty() && !Engine.Started && InFreeAt <= Now) {
            InFreeAt = std::max(InFreeAt, Now - std::min(Now, Frame)) + Frame;
            const std::uint8_t Byte = Line.Received.front();
            Line.Received.pop_front();
            Engine.Receive(Byte);
            LineEnded = LineEnded || Byte == '\n' || Byte == '\r';
            if (Engine.LineChange) {
                Coming = Engine.LineChange;
                Engine.LineChange.reset();
                ChangeAfter = Outgoing.size() + Engine.Output.size();
            }
            Outgoing.insert(Outgoing.end(), Engine.Output.begin(), Engine.Output.end());
            Engine.Output.clear();
        }
        std::string Leaving;
        while (!Outgoing.empty() && OutFreeAt <= Now) {
            OutFreeAt = std::max(OutFreeAt, Now - std::min(Now, Frame)) + Frame;
            Leaving += Outgoing.front();
            Outgoing.pop_front();
            if (Coming && --ChangeAfter == 0) {
                Fixed = Coming;
                Coming.reset();
                break;  // the next byte leaves at the new speed
            }
        }
        if (!Leaving.empty()) {
            Line.Put(Leaving);
        }
        // Copy RAM to flash and erase are done once their line has ended.
        if (LineEnded && !Flash.Save(Error)) {
            Say(Error);
            return IspEnd::Failed;
        }
        // Go's answer is in the console's queue ahead of anything the firmware sends.
        if (Engine.Started && Outgoing.empty()) {
            Start.Ram = Ram;
            Start.Address = Engine.Started->Address;
            Start.Thumb = Engine.Started->Thumb;
            Start.Baud = Fixed ? Fixed->Baud : Baud;
            return IspEnd::Go;
        }
        if (EndAt && Now >= *EndAt) {
            return IspEnd::Stop;
        }
        std::optional<std::uint64_t> Due = EndAt;
        if (!Line.Received.empty() && !Engine.Started) {
            Due = Due ? std::min(*Due, InFreeAt) : InFreeAt;
        }
        if (!Outgoing.empty()) {
            Due = Due ? std::min(*Due, OutFreeAt) : OutFreeAt;
        }
        pollfd Fds[2] = {{Signals, POLLIN, 0}, {Line.InputDescriptor(), POLLIN, 0}};
        const nfds_t Count = Line.InputDescriptor() >= 0 ? 2 : 1;
        const std::uint64_t Wait = Due ? (*Due > Now ? *Due - Now : 0) : 0;
        const timespec Timeout{static_cast<time_t>(Wait / 1000000000ULL), static_cast<long>(Wait % 1000000000ULL)};
        ppoll(Fds, Count, Due ? &Timeout : nullptr, nullptr);
        signalfd_siginfo Signal;
        while (read(Signals, &Signal, sizeof Signal) == static_cast<ssize_t>(sizeof Signal)) {
            return Signal.ssi_signo == SIGUSR1 ? IspEnd::Reset : IspEnd::Stop;
        }
        if (Count == 2 && (Fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            Line.ReadInput();
        }
    }
}

std::string Hex32(u32 Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08X", Value);
    return Text;
}

u32 VectorSum(const std::vector<std::uint8_t>& Flash)
{
    u32 Sum = 0;
    for (unsigned Word = 0; Word < 8; ++Word) {
        u32 Value = 0;
        std::memcpy(&Value, Flash.data() + 4 * Word, 4);
        Sum += Value;
    }
    return Sum;
}

}  // namespace

bool BoardFlash::Save(std::string& Error)
{
    if (File.empty() || Bytes == Saved) {
        return true;
    }
    if (!SaveFlashFile(File, Bytes, Error)) {
        return false;
    }
    Saved = Bytes;
    return true;
}

bool PrepareFlash(const EmulatorOptions& Options, ElfImage& Elf, BoardFlash& Flash, std::string& Error)
{
    Flash.File = Options.FlashFile;
    if (!Flash.File.empty()) {
        if (!LoadFlashFile(Flash.File, Flash.Bytes, Error)) {
            return false;
        }
        Flash.Saved = Flash.Bytes;
    }
    if (Options.Image.empty()) {
        return true;
    }
    LoadedImage Loaded;
    // A name without .hex or .bin is read as the linker's .elf, whatever it is called.
    const std::optional<ImageForm> Form = FormOf(Options.Image);
    if (!Form || *Form == ImageForm::Elf) {
        if (!PrepareImage(Options, Elf, Error)) {
            return false;
        }
        Loaded.Flash = FromElf(Elf);
    } else {
        if (!LoadImage(Options.Image, Loaded, Error)) {
            return false;
        }
        if (Options.MAC) {
            Error = "'" + Options.Image + "': --mac needs the image as its .elf (lpc2378-image writes one into a .hex or .bin)";
            return false;
        }
    }
    if (std::string Why; !ProgramImage(Loaded.Flash, Flash.Bytes, Why)) {
        Error = "'" + Options.Image + "': " + Why;
        return false;
    }
    if (!Flash.Save(Error)) {
        return false;
    }
    return true;
}

bool IspPinLow(const EmulatorOptions& Options)
{
    return Options.Isp || std::find(Options.Pins.begin(), Options.Pins.end(), IspEntryPin) != Options.Pins.end();
}

// The boot loader hands over as it does to valid user code at reset, with what ISP changed:
// the core in Supervisor mode with IRQ and FIQ masked, the clocks as at reset (the internal RC
// oscillator, no PLL), the user flash mapped at 0 (MEMMAP 1; a firmware that wants its vectors
// elsewhere maps them itself), the local SRAM as the ISP commands left it, and UART0 still set
// up as the boot loader used it: 8 data bits, no parity, 1 stop bit, its divisor for the last
// speed on the reset clock.
void ApplyHandOver(Machine& M, const HandOver& Start)
{
    std::memcpy(M.Ram(), Start.Ram.data(), std::min<std::size_t>(Start.Ram.size(), RamSize));
    if (Start.Thumb) {
        M.SetCpsr(M.Cpsr() | 0x20);
    }
    M.SetRegister(15, Start.Address & ~u32{1});
    // The divisor and fractional divider nearest the speed, as the boot loader sets them.
    model::UartModel& Uart = M.Board().Uart0;
    const double Pclk = M.Board().Scb.PeripheralClockHz(model::SystemControlModel::PclkUart0);
    double Best = -1;
    for (u32 Mul = 1; Mul <= 15; ++Mul) {
        for (u32 DivAdd = 0; DivAdd < Mul; ++DivAdd) {
            const double Exact = Pclk * Mul / (16.0 * Start.Baud * (Mul + DivAdd));
            const u32 Divisor = std::clamp<u32>(static_cast<u32>(Exact + 0.5), 1, 0xFFFF);
            const double Error = std::abs(Pclk * Mul / (16.0 * Divisor * (Mul + DivAdd)) - Start.Baud);
            if (Best < 0 || Error < Best) {
                Best = Error;
                Uart.DLL = Divisor & 0xFF;
                Uart.DLM = Divisor >> 8;
                Uart.FDR = DivAdd == 0 ? 0x10 : (Mul << 4) | DivAdd;
            }
        }
    }
    Uart.LCR = 0x03;
}

int BootBoard(const EmulatorOptions& Options, const ElfImage& Elf, BoardFlash& Flash)
{
    ConsoleLine Line;
    if (Options.ConsolePty) {
        std::string Error;
        if (!Line.OpenPty(Error)) {
            Say(Error);
            return 1;
        }
        Say("console on " + Line.Path());
    } else {
        Line.UseStandard(true);
    }
    const int Signals = BootSignals();
    if (Signals < 0) {
        Say("cannot catch the stop signals");
        return 1;
    }
    for (;;) {
        std::optional<HandOver> Start;
        if (!model::isp::StartsUserCode(Whole(Flash.Bytes), IspPinLow(Options))) {
            if (!model::isp::ValidUserCode(Whole(Flash.Bytes))) {
                Say("no valid user code in the flash (its eight vector words sum to " + Hex32(VectorSum(Flash.Bytes)) +
                    ", not 0): the boot loader stays in ISP mode on UART0");
            } else {
                Say("P2.10 held low at reset: the boot loader enters ISP mode on UART0");
            }
            HandOver Go;
            const IspEnd End = Isp(Flash, Line, Signals, Options.StopAfter, Go);
            std::string Error;
            if (!Flash.Save(Error)) {
                Say(Error);
                return 1;
            }
            if (End == IspEnd::Stop || End == IspEnd::Failed) {
                Line.Output().Drain(EndDrainPatience);
                return End == IspEnd::Stop ? 0 : 1;
            }
            if (End == IspEnd::Reset) {
                Say("reset");
                continue;
            }
            Say("the boot loader starts the user code at " + Hex32(Go.Address) + (Go.Thumb ? " (Thumb)" : ""));
            Start = std::move(Go);
        }
        const int Status = RunBoard(Options, Elf, Flash.Bytes, Start ? &*Start : nullptr, Line);
        if (Status != ExitReset) {
            return Status;
        }
        Say("reset");
    }
}

}  // namespace emu
