#include "emulator/runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "emulator/bootpath.h"
#include "emulator/consolepty.h"
#include "emulator/gdbserver.h"
#include "emulator/link.h"
#include "emulator/machine.h"
#include "emulator/macaddress.h"
#include "emulator/models/bus.h"
#include "emulator/profile.h"
#include "emulator/pins.h"
#include "emulator/stats.h"
#include "port/hostlib/consoleoutput.h"

namespace emu {

namespace {

constexpr u64 MinSliceNs = 1000000;    // the machine runs once wall time is 1 ms ahead
constexpr u64 MaxSliceNs = 10000000;   // and looks at the outside at least every 10 ms of its time
constexpr u64 PromptSliceNs = 20000;   // after a frame arrived, 20 us ahead are enough to run
constexpr u64 KeepUpWindowNs = 10000000000ULL;
constexpr u64 KeepUpLagNs = 200000000;  // behind by this much: the emulation cannot keep up
constexpr u64 FlushEveryNs = 20000000;
constexpr std::chrono::milliseconds ConsoleDrainPatience{1000};  // the end's wait for a reader that takes nothing
constexpr int ExitStopped = 0, ExitDeviceError = 1, ExitException = 3;
constexpr int SignalTrap = 5, SignalInterrupt = 2, SignalIllegal = 4, SignalSegv = 11;

u64 NowNs()
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

u64 UnixNs()
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void Say(const std::string& Text) { std::fprintf(stderr, "lpc2378-emu: %s\n", Text.c_str()); }

std::string ExceptionText(const ExceptionReport& R)
{
    char Line[128];
    std::snprintf(Line, sizeof Line, "%s at 0x%08X%s in %s mode", R.Kind.c_str(), R.Pc, R.Thumb() ? " (Thumb)" : "",
                  ModeName(ModeOf(R.Cpsr)));
    std::string Text = Line;
    if (!R.Detail.empty()) {
        Text += ": " + R.Detail;
    }
    if (R.Instruction) {
        std::snprintf(Line, sizeof Line, "\n  instruction 0x%0*X", R.Thumb() ? 4 : 8, *R.Instruction);
        Text += Line;
    }
    static constexpr const char* Names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                              "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    for (unsigned Number = 0; Number < 16; ++Number) {
        std::snprintf(Line, sizeof Line, "%s%-4s 0x%08X", Number % 4 == 0 ? "\n  " : "  ", Names[Number],
                      R.Registers[Number]);
        Text += Line;
    }
    std::snprintf(Line, sizeof Line, "\n  cpsr 0x%08X", R.Cpsr);
    return Text + Line;
}

int ExceptionSignal(const ExceptionReport& R)
{
    return R.Kind == "undefined instruction" ? SignalIllegal : R.Kind == "software interrupt" ? SignalTrap : SignalSegv;
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed), and the reset button (SIGUSR1), as an event
// the waits see.
int StopSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    sigaddset(&Set, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &Set, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &Set, SFD_NONBLOCK | SFD_CLOEXEC);
}

class Runner {
public:
    Runner(const EmulatorOptions& Given, const ElfImage& Programmed, const std::vector<std::uint8_t>& Contents,
           const HandOver* Boot, ConsoleLine& Far)
        : O(Given), Image(Programmed), Flash(Contents), Start(Boot), Line(Far),
          M(MachineOptions{Given.IrqLate, Given.Strict, Given.FastConsole, Given.StopOnException}),
          Console(Far.Output())
    {
    }
    ~Runner()
    {
        if (StopFd >= 0) {
            close(StopFd);
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    int Run();

private:
    bool ReadFrames();
    void TakeSignals();
    void ConsoleInput();
    bool Wait(std::optional<u64> TimeoutNs);
    void Flush(bool Force);
    void KeepUp(u64 Wall, u64 Virtual);
    std::optional<int> AfterRun(StopReason Reason);
    std::optional<int> Debugger();
    int Finish(int Status);
    std::optional<int> OpenDevices();
    void PowerUp();
    std::optional<int> AwaitDebugger();
    std::optional<int> OpenCapture();
    std::optional<int> EndDue();
    std::optional<int> WaitWhileHalted();
    bool AheadOfWall(u64 Lag, std::optional<int>& Status);
    std::optional<int> RunSlice(u64 Lag);
    u64 WallNs() const { return NowNs() - WallStart - PausedNs; }
    // The capture is stamped in the board's own time, counted from the time of day at reset: it
    // shows when the board did what, to the instruction, even where the host fell behind real
    // time (which the emulator reports); while it keeps up, board time and the time of day agree
    // to within a slice.
    u64 BoardTimeOfDayNs() const { return ResetTimeOfDay + M.VirtualNanoseconds(); }

    const EmulatorOptions& O;
    const ElfImage& Image;
    const std::vector<std::uint8_t>& Flash;
    const HandOver* Start;
    ConsoleLine& Line;
    Machine M;
    TapDevice Tap;
    Capture Pcap;
    GdbServer Gdb;
    Statistics Stats;
    ProfileFile Profile;
    // UART0's far end, which a reader that stops reading never holds up.
    hostlib::ConsoleOutput& Console;
    u64 ConsoleInFreeAt = 0;  // virtual time at which the receive line is free for the next byte
    int StopFd = -1;
    bool StopRequested = false;
    bool ResetRequested = false;
    bool TapGone = false;
    bool Halted = false;
    bool FrameArrived = false;
    u64 WallStart = 0;
    u64 ResetTimeOfDay = 0;
    u64 PausedNs = 0;
    u64 BusyNs = 0;
    u64 LastFlush = 0;
    bool ConsoleDirty = false;
    u64 WindowWall = 0;
    u64 WindowVirtual = 0;
    std::vector<std::uint8_t> Frame;
};

bool Runner::ReadFrames()
{
    if (O.Offline) {
        return false;
    }
    bool Any = false;
    // What the switch in front of the board holds it holds; the rest stays in the kernel's queue.
    for (int Frames = 0; Frames < 64; ++Frames) {
        bool Gone = false;
        if (!Tap.Read(Frame, Gone)) {
            TapGone = TapGone || Gone;
            break;
        }
        Pcap.Add(Frame, BoardTimeOfDayNs());
        M.ReceiveFromWire(Frame);
        Any = true;
    }
    return Any;
}

// Waits for a stop signal, a frame or the debugger, at most TimeoutNs; without a timeout (the
// board halted) for a stop signal or the debugger alone, the frames left in the kernel's queue.
bool Runner::Wait(std::optional<u64> TimeoutNs)
{
    Flush(true);
    pollfd Fds[5];
    nfds_t Count = 0;
    Fds[Count++] = {StopFd, POLLIN, 0};
    const bool Frames = !O.Offline && TimeoutNs;
    if (Frames) {
        Fds[Count++] = {Tap.Descriptor(), POLLIN, 0};
    }
    const bool Typed = Line.IsPty() && TimeoutNs;
    if (Typed) {
        Fds[Count++] = {Line.InputDescriptor(), POLLIN, 0};
    }
    Count += Gdb.Watch(Fds + Count);
    const timespec Timeout{static_cast<time_t>(TimeoutNs.value_or(0) / 1000000000ULL),
                           static_cast<long>(TimeoutNs.value_or(0) % 1000000000ULL)};
    if (ppoll(Fds, Count, TimeoutNs ? &Timeout : nullptr, nullptr) <= 0) {
        return false;
    }
    if ((Fds[0].revents & POLLIN) != 0) {
        TakeSignals();
    }
    if (Frames && (Fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        TapGone = true;
    }
    return true;
}

void Runner::TakeSignals()
{
    signalfd_siginfo Signal;
    while (read(StopFd, &Signal, sizeof Signal) == static_cast<ssize_t>(sizeof Signal)) {
        (Signal.ssi_signo == SIGUSR1 ? ResetRequested : StopRequested) = true;
    }
}

// What the pseudo-terminal's client typed reaches UART0's receiver one frame time of its
// divisor apart, in the board's time; a slice delivers what fell due within it at its end.
void Runner::ConsoleInput()
{
    if (!Line.IsPty()) {
        return;
    }
    Line.ReadInput();
    model::UartModel& Uart = M.Board().Uart0;
    const u64 Pclk = M.Board().Scb.PeripheralClockHz(model::SystemControlModel::PclkUart0);
    const u64 ByteNs = Pclk == 0 ? 0 : Uart.CyclesPerByte() * 1000000000ULL / Pclk;
    const u64 Now = M.VirtualNanoseconds();
    while (!Line.Received.empty() && ConsoleInFreeAt <= Now) {
        ConsoleInFreeAt = std::max(ConsoleInFreeAt, Now - std::min(Now, ByteNs)) + ByteNs;
        Uart.Receive(Line.Received.front());
        Line.Received.pop_front();
    }
}

void Runner::Flush(bool Force)
{
    const u64 Now = NowNs();
    if (!Force && Now - LastFlush < FlushEveryNs) {
        return;
    }
    LastFlush = Now;
    if (ConsoleDirty) {
        Console.Flush();
        ConsoleDirty = false;
    }
    Pcap.Flush();
}

void Runner::KeepUp(u64 Wall, u64 Virtual)
{
    if (Wall - WindowWall < KeepUpWindowNs) {
        return;
    }
    const double Ratio = static_cast<double>(Virtual - WindowVirtual) / static_cast<double>(Wall - WindowWall);
    if (Wall > Virtual + KeepUpLagNs) {
        char Text[160];
        std::snprintf(Text, sizeof Text,
                      "cannot keep up with real time: ran at %.2f of it over the last %.0f s, %.2f s behind", Ratio,
                      static_cast<double>(Wall - WindowWall) / 1e9, static_cast<double>(Wall - Virtual) / 1e9);
        Say(Text);
    }
    WindowWall = Wall;
    WindowVirtual = Virtual;
}

std::optional<int> Runner::AfterRun(StopReason Reason)
{
    switch (Reason) {
    case StopReason::Exception:
        Say(ExceptionText(*M.Exception()));
        if (!Gdb.Connected()) {
            return Finish(ExitException);
        }
        Gdb.ReportSignal(ExceptionSignal(*M.Exception()));
        Halted = true;
        return std::nullopt;
    case StopReason::Breakpoint:
        Gdb.ReportBreakpoint();
        Halted = true;
        return std::nullopt;
    case StopReason::Stepped:
        Gdb.ReportSignal(SignalTrap);
        return std::nullopt;
    case StopReason::SliceEnd:
    case StopReason::Requested: return std::nullopt;
    }
    return std::nullopt;
}

// What the debugger asks for; an exit status when the board is to end.
std::optional<int> Runner::Debugger()
{
    const GdbServer::Action Wanted = Gdb.Serve(M);
    if (!Halted && Gdb.Interrupted()) {
        Gdb.ReportSignal(SignalInterrupt);
        Halted = true;
    }
    switch (Wanted) {
    case GdbServer::Action::None: break;
    case GdbServer::Action::Attach: Halted = true; break;  // a debugger arriving finds the board halted
    case GdbServer::Action::Continue: Halted = false; break;
    case GdbServer::Action::Step:
        if (const auto Status = AfterRun(M.Step())) {
            return Status;
        }
        break;
    case GdbServer::Action::Detach: Halted = false; break;
    case GdbServer::Action::Kill: return Finish(ExitStopped);
    }
    // Resumed after an exception: the board cannot go on.
    if (!Halted && M.Exception()) {
        return Finish(ExitException);
    }
    return std::nullopt;
}

// A capture that could not be written whole makes a clean stop a device error.
int Runner::Finish(int Status)
{
    Flush(true);
    Pcap.Close();
    if (Status != ExitReset) {
        Console.Drain(ConsoleDrainPatience);  // at a reset the line goes on for the next boot
    }
    if (Status == ExitStopped && Pcap.Failed()) {
        Status = ExitDeviceError;
    }
    if (std::string Error; !Profile.Write(Error)) {
        Say(Error);
        Status = Status == ExitStopped ? ExitDeviceError : Status;
    }
    if (O.Stats) {
        std::fputs(Stats.Report(M, static_cast<double>(WallNs()) / 1e9, static_cast<double>(BusyNs) / 1e9).c_str(),
                   stderr);
    }
    return Status;
}

// The devices the board stands on: the TAP device and the stop signals.
std::optional<int> Runner::OpenDevices()
{
    std::string Error;
    if (!O.Offline && !Tap.Attach(O.TapName, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    StopFd = StopSignals();
    if (StopFd < 0) {
        Say("cannot catch the stop signals");
        return ExitDeviceError;
    }
    return std::nullopt;
}

// The image in the flash, the board at reset, its console, wire and reports connected.
void Runner::PowerUp()
{
    M.ProgramFlash(Flash);
    if (O.Stats && Stats.UseStackLayout(Image)) {
        Stats.PaintStacks(M.Ram());
    }
    M.Reset();
    if (Start) {
        ApplyHandOver(M, *Start);
    }
    ConnectPins(M, O.Pins, O.GpioTrace);
    M.OnConsole = [this](const std::string& Bytes) {
        Console.Put({reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()});
        ConsoleDirty = true;
    };
    M.OnReport = [](const std::string& Text) { Say(Text); };
    M.OnTransmit = [this](const FrameBytes& Sent) {
        Pcap.Add(Sent, BoardTimeOfDayNs());
        if (!O.Offline) {
            Tap.Write(Sent);
        }
        if (O.Stats) {
            Stats.FrameSent(Sent, M.Instructions());
        }
    };
    if (O.Stats) {
        M.OnFrameStored = [this](const FrameBytes& Stored) { Stats.FrameArrived(Stored, M.Instructions()); };
    }
}

// With a debugger asked for, the board is held at reset until one arrives.
std::optional<int> Runner::AwaitDebugger()
{
    if (!O.GdbPort) {
        return std::nullopt;
    }
    std::string Error;
    Gdb.OnReport = [](const std::string& Text) { Say(Text); };
    if (!Gdb.Listen(*O.GdbPort, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    Say("waiting for GDB on 127.0.0.1:" + std::to_string(*O.GdbPort) + " (the board is held at reset)");
    if (!Gdb.Accept(StopFd, Error)) {
        if (!Error.empty()) {
            Say(Error);
            return ExitDeviceError;
        }
        return ExitStopped;
    }
    Halted = true;
    return std::nullopt;
}

// The profile's file, then the capture last: a start that fails leaves an existing capture as it
// was.
std::optional<int> Runner::OpenCapture()
{
    std::string Error;
    if (const std::string To = ProfilePath(O.ProfileFile, O.Image);
        !To.empty() && !Profile.Start(To, O.Image, M, Flash, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    if (!O.PcapFile.empty() && !Pcap.Open(O.PcapFile, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    return std::nullopt;
}

// A stop signal, a TAP device gone or the virtual time asked for reached.
std::optional<int> Runner::EndDue()
{
    if (StopRequested) {
        return Finish(ExitStopped);
    }
    if (ResetRequested) {
        return Finish(ExitReset);
    }
    if (TapGone) {
        Say("TAP device '" + O.TapName + "' is gone");
        return Finish(ExitDeviceError);
    }
    if (!Halted && O.StopAfter && static_cast<double>(M.VirtualNanoseconds()) >= *O.StopAfter * 1e9) {
        return Finish(ExitStopped);
    }
    return std::nullopt;
}

// Time stands still while the board waits for its debugger or a stop signal.
std::optional<int> Runner::WaitWhileHalted()
{
    const u64 PauseStart = NowNs();
    if (!Gdb.Pending()) {
        Wait(std::nullopt);
    }
    const auto Status = StopRequested ? std::nullopt : Debugger();
    PausedNs += NowNs() - PauseStart;
    return Status;
}

// Ahead of the wall clock by less than a slice (and no frame waiting to be answered promptly):
// wait for the wall clock, a frame or the debugger. False when the board is to run a slice.
bool Runner::AheadOfWall(u64 Lag, std::optional<int>& Status)
{
    if (Lag >= MinSliceNs || (FrameArrived && Lag >= PromptSliceNs)) {
        FrameArrived = false;
        return false;
    }
    FrameArrived = false;
    if (Wait(MinSliceNs - Lag)) {
        FrameArrived = ReadFrames() || FrameArrived;
        ConsoleInput();
        if (O.GdbPort) {
            Status = Debugger();
        }
    }
    return true;
}

// A slice of board time as long as the board lags the wall clock (at most MaxSliceNs), then the
// frames, the stop signal and the debugger that came meanwhile.
std::optional<int> Runner::RunSlice(u64 Lag)
{
    const u64 SliceNs = std::min(Lag, MaxSliceNs);
    const u64 Instructions = std::max<u64>(1, SliceNs * M.CpuClockHz() / 1000000000ULL / CyclesPerInstruction);
    const u64 BusyStart = NowNs();
    const StopReason Reason = M.Run(M.Instructions() + Instructions);
    BusyNs += NowNs() - BusyStart;
    if (const auto Status = AfterRun(Reason)) {
        return Status;
    }
    ReadFrames();
    ConsoleInput();
    TakeSignals();  // a board behind wall time never waits, so it asks here
    if (O.GdbPort && !Halted) {
        if (const auto Status = Debugger()) {
            return Status;
        }
    }
    KeepUp(WallNs(), M.VirtualNanoseconds());
    Flush(false);
    return std::nullopt;
}

int Runner::Run()
{
    if (const auto Status = OpenDevices()) {
        return *Status;
    }
    PowerUp();
    if (const auto Status = AwaitDebugger()) {
        return *Status;
    }
    if (const auto Status = OpenCapture()) {
        return *Status;
    }
    WallStart = NowNs();
    ResetTimeOfDay = UnixNs();
    for (;;) {
        std::optional<int> Status = EndDue();
        if (!Status && Halted) {
            Status = WaitWhileHalted();
        } else if (!Status) {
            const u64 Wall = WallNs();
            const u64 Virtual = M.VirtualNanoseconds();
            const u64 Lag = Wall > Virtual ? Wall - Virtual : 0;
            if (!AheadOfWall(Lag, Status)) {
                Status = RunSlice(Lag);
            }
        }
        if (Status) {
            return *Status;
        }
    }
}

}  // namespace

bool PrepareImage(const EmulatorOptions& Options, ElfImage& Image, std::string& Error)
{
    if (!Image.Load(Options.Image, Error)) {
        return false;
    }
    struct stat CaptureFile {}, Loaded {};
    if (!Options.PcapFile.empty() && stat(Options.PcapFile.c_str(), &CaptureFile) == 0 &&
        stat(Options.Image.c_str(), &Loaded) == 0 && CaptureFile.st_dev == Loaded.st_dev &&
        CaptureFile.st_ino == Loaded.st_ino) {
        Error = "'" + Options.PcapFile + "' is the image: --pcap would overwrite it";
        return false;
    }
    if (std::string Why; Options.MAC && !ProgramMACAddress(Image, *Options.MAC, Why)) {
        Error = "'" + Options.Image + "': cannot program --mac: " + Why;
        return false;
    }
    return true;
}

int RunBoard(const EmulatorOptions& Options, const ElfImage& Image, const std::vector<std::uint8_t>& Flash,
             const HandOver* Start, ConsoleLine& Line)
{
    Runner R(Options, Image, Flash, Start, Line);
    return R.Run();
}

}  // namespace emu
