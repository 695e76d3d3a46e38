#include "emulator/runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <optional>

#include "emulator/bootpath.h"
#include "emulator/consolepty.h"
#include "emulator/gdbserver.h"
#include "emulator/link.h"
#include "emulator/machine.h"
#include "emulator/macaddress.h"
#include "emulator/models/bus.h"
#include "emulator/pins.h"
#include "emulator/profile.h"
#include "emulator/record.h"
#include "emulator/stats.h"
#include "emulator/wirelatency.h"
#include "port/hostlib/consoleoutput.h"

namespace emu {

namespace {

constexpr u64 MinSliceNs = 1000000;    // the machine runs once wall time is 1 ms ahead
constexpr u64 MaxSliceNs = 10000000;   // and looks at the outside at least every 10 ms of its time
// A frame from the TAP wakes the board at once: it runs in steps of 50 us of its time, the outside
// looked at between two, until it has sent a frame (its answer) or its time is 4 ms past the
// moment the frame came; then it waits for the wall clock to catch up.
constexpr u64 AnswerStepNs = 50000;
constexpr u64 AnswerAheadNs = 4000000;
// A frame the board sends goes to the TAP once the wall clock has come to its board time, counted
// from the last frame read from the TAP: a peer sees the round trip the board's capture shows, not
// the shorter one of an emulation faster than the chip.
constexpr unsigned long TimerSlackNs = 1000;
constexpr u64 KeepUpWindowNs = 10000000000ULL;
constexpr u64 KeepUpLagNs = 200000000;  // behind by this much: the emulation cannot keep up
constexpr u64 FlushEveryNs = 20000000;
constexpr std::chrono::milliseconds ConsoleDrainPatience{1000};  // the end's wait for a reader that takes nothing
constexpr int ExitStopped = 0, ExitDeviceError = 1, ExitException = 3, ExitDiverged = 4;
constexpr int SignalTrap = 5, SignalInterrupt = 2, SignalIllegal = 4, SignalSegv = 11;

u64 NowNs()
{
    // A steady clock cannot be set back, so the unsigned differences taken from it do not wrap.
    // Only differences mean something, not the value itself.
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

// Signal numbers as GDB's remote protocol counts them. A kind that is neither of the two named
// here is reported as a segmentation fault.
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

// The replayed run's inputs in the order they were applied, and the frames it sent in the order
// they went out: what the replay applies and what it compares.
struct Replaying {
    const RunRecord* Record = nullptr;
    std::vector<const RecordEvent*> Inputs;
    std::vector<const RecordEvent*> Sent;
    std::size_t NextInput = 0;
    std::size_t NextSent = 0;
    std::string Divergence;  // the first point where the run left its record
};

class Runner {
public:
    Runner(const EmulatorOptions& Given, const ElfImage& Programmed, const std::vector<std::uint8_t>& Flash,
           const HandOver* Boot, ConsoleLine& Far, const RunRecord* Replayed)
        : O(Given), Image(Programmed), Contents(Flash), Go(Boot), Line(Far),
          M(MachineOptions{Given.IrqLate, Given.Strict, Given.FastConsole, Given.Exact, Given.StopOnException}),
          Paced(Given.Realtime || (!Given.Offline && Replayed == nullptr)), Console(Far.Output())
    {
        Replay.Record = Replayed;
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
    std::optional<int> OpenOutputs();
    void StartRecord();
    void Note(RecordKind Kind, u32 Address = 0, u32 Value = 0, std::vector<std::uint8_t> Bytes = {});
    void SetHalted(bool Now);
    void Sent(const FrameBytes& Frame);
    void WriteDue(bool All);
    std::optional<u64> NextDue() const;
    std::optional<int> EndDue();
    std::optional<int> WaitWhileHalted();
    std::optional<int> PacedStep();
    bool StopSignalled();
    std::optional<int> RunSlice(u64 SliceNs);
    int ReplayRun();
    void Diverge(const std::string& What);
    bool ApplyInput(const RecordEvent& Input);
    int ReplayEnd();
    u64 WallNs() const { return NowNs() - WallStart - PausedNs; }
    // The capture is stamped in the board's own time, counted from the time of day at reset: it
    // shows when the board did what, to the instruction, even where the host fell behind real
    // time (which the emulator reports) or ran ahead of it; while it keeps up, board time and
    // the time of day agree to within a few milliseconds.
    u64 BoardTimeOfDayNs() const { return ResetTimeOfDay + M.VirtualNanoseconds(); }

    const EmulatorOptions& O;
    const ElfImage& Image;
    const std::vector<std::uint8_t>& Contents;  // what the board's flash holds at reset
    const HandOver* Go;                          // the boot loader's Go, or none: from reset
    ConsoleLine& Line;
    Machine M;
    // Held to the wall clock: on a TAP device, or asked for with --realtime.
    const bool Paced;
    TapDevice Tap;
    Capture Pcap;
    RecordWriter Record;
    Replaying Replay;
    GdbServer Gdb;
    Statistics Stats;
    ProfileFile Profile;
    WireLatency Latency;
    // UART0's far end, which a reader that stops reading never holds up.
    hostlib::ConsoleOutput& Console;
    u64 ConsoleInFreeAt = 0;  // virtual time at which the receive line is free for the next byte
    int StopFd = -1;
    bool StopRequested = false;
    bool ResetRequested = false;
    bool TapGone = false;
    bool Halted = false;
    bool AwaitingAnswer = false;  // a frame came from the TAP and the board has sent none since
    u64 AnswerLimitNs = 0;        // the board time it may run to for its answer
    // Wall time less board time when the last frame was read from the TAP; the frames sent
    // since, not yet due on the TAP (with their board time for the figures).
    std::optional<std::int64_t> WireOffset;
    struct Outgoing {
        u64 DueWallNs;
        u64 BoardNs;
        FrameBytes Frame;
    };
    std::deque<Outgoing> ToWire;
    u64 WallStart = 0;
    u64 ResetTimeOfDay = 0;
    u64 PausedNs = 0;
    u64 BusyNs = 0;
    u64 LastFlush = 0;
    bool ConsoleDirty = false;
    u64 ConsoleBytes = 0;
    u64 ConsoleDigest = DigestStart;
    u64 FramesSent = 0;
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
        if (O.Stats) {
            Latency.Received(Frame, M.VirtualNanoseconds(), NowNs());
        }
        WireOffset = static_cast<std::int64_t>(WallNs()) - static_cast<std::int64_t>(M.VirtualNanoseconds());
        Note(RecordKind::FrameIn, 0, 0, Frame);
        M.ReceiveFromWire(Frame);
        Any = true;
    }
    if (Any) {
        AwaitingAnswer = true;
        AnswerLimitNs = WallNs() + AnswerAheadNs;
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
    Record.Flush();
}

// With 10 s of wall time and 9.5 s of virtual time since the start, the ratio is 0.95 and the
// board 0.50 s behind, which is over the 200 ms limit and gets reported.
void Runner::KeepUp(u64 Wall, u64 Virtual)
{
    if (Wall - WindowWall < KeepUpWindowNs) {
        return;
    }
    // The ratio covers this window only, whereas the lag below has built up since the start.
    const double Ratio = static_cast<double>(Virtual - WindowVirtual) / static_cast<double>(Wall - WindowWall);
    // Adding to Virtual instead of subtracting it from Wall avoids an unsigned wrap when the board
    // is ahead.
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
        SetHalted(true);
        return std::nullopt;
    case StopReason::Breakpoint:
        Gdb.ReportBreakpoint();
        SetHalted(true);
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
        SetHalted(true);
    }
    switch (Wanted) {
    case GdbServer::Action::None: break;
    case GdbServer::Action::Attach: SetHalted(true); break;  // a debugger arriving finds the board halted
    case GdbServer::Action::Continue: SetHalted(false); break;
    case GdbServer::Action::Step:
        Note(RecordKind::Step);
        if (const auto Status = AfterRun(M.Step())) {
            return Status;
        }
        break;
    case GdbServer::Action::Detach: SetHalted(false); break;
    case GdbServer::Action::Kill: return Finish(ExitStopped);
    }
    // Resumed after an exception: the board cannot go on.
    if (!Halted && M.Exception()) {
        return Finish(ExitException);
    }
    return std::nullopt;
}

// A capture or record that could not be written whole makes a clean stop a device error. The
// record ends with the board's own status; a replay ends with its record's.
int Runner::Finish(int Status)
{
    WriteDue(true);
    Flush(true);
    Pcap.Close();
    if (Record.IsOpen()) {
        Record.Add(EncodeEnd({M.Instructions(), M.CpuCycles(), static_cast<std::uint32_t>(Status),
                              M.Exception().has_value(), ConsoleBytes, ConsoleDigest, FramesSent}));
        Record.Close();
        if (Record.Failed()) {
            Say(Record.Error());
        }
    }
    if (Status != ExitReset) {
        Console.Drain(ConsoleDrainPatience);  // at a reset the line goes on for the next boot
    }
    if (Status == ExitStopped && (Pcap.Failed() || Record.Failed())) {
        Status = ExitDeviceError;
    }
    if (std::string Error; !Profile.Write(Error)) {
        Say(Error);
        Status = Status == ExitStopped ? ExitDeviceError : Status;
    }
    if (O.Stats) {
        std::fputs(Stats.Report(M, static_cast<double>(WallNs()) / 1e9, static_cast<double>(BusyNs) / 1e9).c_str(),
                   stderr);
        std::fputs(Latency.Report().c_str(), stderr);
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

// The image in the flash (a replay's from its record, with its RAM at reset), the board at reset,
// its console, wire and reports connected.
void Runner::PowerUp()
{
    if (Replay.Record != nullptr) {
        const RecordStart& Start = Replay.Record->Start;
        std::vector<std::uint8_t> Flash(Start.Flash);
        Flash.resize(FlashSize, 0xFF);
        M.ProgramFlash(Flash);
        std::copy(Start.Ram.begin(), Start.Ram.end(), M.Ram());
    } else {
        M.ProgramFlash(Contents);
        if (O.Stats && Stats.UseStackLayout(Image)) {
            Stats.PaintStacks(M.Ram());
        }
    }
    M.Reset();
    if (Go) {
        ApplyHandOver(M, *Go);
    }
    ConnectPins(M, O.Pins, O.GpioTrace);
    M.OnConsole = [this](const std::string& Bytes) {
        const std::span<const std::uint8_t> Out{reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()};
        Console.Put(Out);
        ConsoleDirty = true;
        ConsoleBytes += Out.size();
        ConsoleDigest = Digest(Out, ConsoleDigest);
    };
    M.OnReport = [](const std::string& Text) { Say(Text); };
    M.OnTransmit = [this](const FrameBytes& Out) { Sent(Out); };
    if (O.Stats) {
        M.OnFrameStored = [this](const FrameBytes& Stored) { Stats.FrameArrived(Stored, M); };
    }
}

// A frame the board sends: to the TAP once its time on the wall clock has come, in the capture
// and the figures, in the record as its digest, and in a replay compared with the record's.
void Runner::Sent(const FrameBytes& Out)
{
    Pcap.Add(Out, BoardTimeOfDayNs());
    AwaitingAnswer = false;
    if (O.Stats) {
        Stats.FrameSent(Out, M);
    }
    if (!O.Offline) {
        const u64 Board = M.VirtualNanoseconds();
        const u64 Wall = WallNs();
        const std::int64_t Due = static_cast<std::int64_t>(Board) + WireOffset.value_or(0);
        const u64 Earliest = ToWire.empty() ? 0 : ToWire.back().DueWallNs;
        ToWire.push_back({std::max(Earliest, std::clamp<u64>(Due < 0 ? 0 : static_cast<u64>(Due), 0,
                                                             Wall + AnswerAheadNs)),
                          Board, Out});
        WriteDue(false);
    }
    const u64 Sum = Digest(Out);
    ++FramesSent;
    if (Record.IsOpen()) {
        RecordEvent Event;
        Event.Kind = RecordKind::FrameOut;
        Event.Instructions = M.Instructions();
        Event.Cycles = M.CpuCycles();
        Event.Value = static_cast<u32>(Out.size());
        Event.Digest = Sum;
        Record.Add(EncodeEvent(Event));
    }
    if (Replay.Record == nullptr || !Replay.Divergence.empty()) {
        return;
    }
    char Text[256];
    if (Replay.NextSent >= Replay.Sent.size()) {
        std::snprintf(Text, sizeof Text, "frame %llu sent (%zu bytes), the record has %zu frames sent",
                      static_cast<unsigned long long>(FramesSent), Out.size(), Replay.Sent.size());
        Diverge(Text);
        return;
    }
    const RecordEvent& Expected = *Replay.Sent[Replay.NextSent++];
    if (Expected.Instructions != M.Instructions() || Expected.Cycles != M.CpuCycles() ||
        Expected.Value != Out.size() || Expected.Digest != Sum) {
        std::snprintf(Text, sizeof Text,
                      "frame %llu sent (%zu bytes, digest %016llx) differs from the record's, sent at instruction "
                      "%llu (cycle %llu, %u bytes, digest %016llx)",
                      static_cast<unsigned long long>(FramesSent), Out.size(), static_cast<unsigned long long>(Sum),
                      static_cast<unsigned long long>(Expected.Instructions),
                      static_cast<unsigned long long>(Expected.Cycles), Expected.Value,
                      static_cast<unsigned long long>(Expected.Digest));
        Diverge(Text);
    }
}

// The frames sent whose time on the wall clock has come (All: every one, at the end) to the TAP.
void Runner::WriteDue(bool All)
{
    const u64 Wall = WallNs();
    while (!ToWire.empty() && (All || ToWire.front().DueWallNs <= Wall)) {
        Tap.Write(ToWire.front().Frame);
        if (O.Stats) {
            Latency.Sent(ToWire.front().Frame, ToWire.front().BoardNs, NowNs());
        }
        ToWire.pop_front();
    }
}

std::optional<u64> Runner::NextDue() const
{
    if (ToWire.empty()) {
        return std::nullopt;
    }
    return ToWire.front().DueWallNs;
}

// With a debugger asked for, the board is held at reset until one arrives.
std::optional<int> Runner::AwaitDebugger()
{
    if (!O.GdbPort) {
        return std::nullopt;
    }
    std::string Error;
    Gdb.OnReport = [](const std::string& Text) { Say(Text); };
    Gdb.OnChange = [this](GdbServer::Change What, u32 Address, u32 Size, const std::uint8_t* Data) {
        switch (What) {
        case GdbServer::Change::MemoryWrite: Note(RecordKind::MemoryWrite, Address, 0, {Data, Data + Size}); break;
        case GdbServer::Change::RegisterWrite: Note(RecordKind::RegisterWrite, Address, Size); break;
        case GdbServer::Change::MemoryRead: Note(RecordKind::MemoryRead, Address, Size); break;
        }
    };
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

// The profile's file, the capture and the record last: a start that fails leaves an existing file
// as it was.
std::optional<int> Runner::OpenOutputs()
{
    std::string Error;
    if (const std::string To = ProfilePath(O.ProfileFile, O.Image);
        !To.empty() && !Profile.Start(To, O.Image, M, Contents, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    if (!O.PcapFile.empty() && !Pcap.Open(O.PcapFile, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    if (!O.RecordFile.empty() && !Record.Open(O.RecordFile, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    return std::nullopt;
}

// What the run depends on before its first instruction: the image as programmed, the RAM as
// the board leaves reset, the board's options, the time of day the capture counts from.
void Runner::StartRecord()
{
    if (!Record.IsOpen()) {
        return;
    }
    RecordStart Start;
    Start.ImageName = O.Image;
    std::size_t Used = Contents.size();
    while (Used > 0 && Contents[Used - 1] == 0xFF) {
        --Used;
    }
    Start.Flash.assign(Contents.begin(), Contents.begin() + static_cast<std::ptrdiff_t>(Used));
    Start.Ram.assign(M.Ram(), M.Ram() + RamSize);
    const auto Flag = [](bool On) { return std::string(On ? "1" : "0"); };
    // The board's own options first (what the replay sets again), then what only describes the
    // run; each pin held has a line of its own, and so will a new board option.
    Start.Options = {{"fast-console", Flag(O.FastConsole)},
                     {"strict", Flag(O.Strict)},
                     {"irq-late", Flag(O.IrqLate)},
                     {"stop-on-exception", Flag(O.StopOnException)},
                     {"exact", Flag(O.Exact)},
                     {"tap", O.TapName},
                     {"gdb", O.GdbPort ? std::to_string(*O.GdbPort) : ""},
                     {"stop-after", O.StopAfter ? std::to_string(*O.StopAfter) : ""}};
    for (const PinLevel& Pin : O.Pins) {
        Start.Options.push_back(
            {"pin", "P" + std::to_string(Pin.Port) + "." + std::to_string(Pin.Bit) + "=" + (Pin.High ? "1" : "0")});
    }
    Start.TimeOfDayNs = ResetTimeOfDay;
    Record.Add(EncodeStart(Start));
    if (Halted) {
        Note(RecordKind::Halt);
    }
}

// An input (or a debugger's halt or resume) into the record, at the machine's count now.
void Runner::Note(RecordKind Kind, u32 Address, u32 Value, std::vector<std::uint8_t> Bytes)
{
    if (!Record.IsOpen()) {
        return;
    }
    RecordEvent Event{Kind, M.Instructions(), M.CpuCycles(), Address, Value, 0, std::move(Bytes)};
    Record.Add(EncodeEvent(Event));
}

void Runner::SetHalted(bool Now)
{
    if (Now != Halted) {
        Note(Now ? RecordKind::Halt : RecordKind::Resume);
    }
    Halted = Now;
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

// The board held to the wall clock: a frame that came is answered at once (the board may run
// ahead of the wall clock for it, by a bounded time); otherwise the board runs a slice once the
// wall clock is a slice ahead, and waits for it, a frame or the debugger in between.
std::optional<int> Runner::PacedStep()
{
    WriteDue(false);
    const u64 Wall = WallNs();
    const u64 Virtual = M.VirtualNanoseconds();
    if (AwaitingAnswer && Virtual < AnswerLimitNs) {
        return RunSlice(std::min(AnswerStepNs, AnswerLimitNs - Virtual));
    }
    AwaitingAnswer = false;
    if (Wall >= Virtual + MinSliceNs) {
        return RunSlice(std::min(Wall - Virtual, MaxSliceNs));
    }
    u64 Timeout = Virtual + MinSliceNs - Wall;
    if (const auto Due = NextDue()) {
        Timeout = std::min(Timeout, *Due > Wall ? *Due - Wall : 0);
    }
    if (Wait(Timeout)) {
        ReadFrames();
        ConsoleInput();
        if (O.GdbPort) {
            return Debugger();
        }
    }
    return std::nullopt;
}

// A stop signal that came while the board ran (a board that never waits asks here).
bool Runner::StopSignalled()
{
    TakeSignals();
    return StopRequested;
}

// A slice of board time, then the frames, the stop signal and the debugger that came meanwhile.
std::optional<int> Runner::RunSlice(u64 SliceNs)
{
    const u64 Cycles = std::max<u64>(1, SliceNs * M.CpuClockHz() / 1000000000ULL);
    const u64 BusyStart = NowNs();
    const StopReason Reason = M.RunCycles(M.CpuCycles() + Cycles);
    BusyNs += NowNs() - BusyStart;
    if (const auto Status = AfterRun(Reason)) {
        return Status;
    }
    WriteDue(false);
    ReadFrames();
    ConsoleInput();
    StopSignalled();
    if (O.GdbPort && !Halted) {
        if (const auto Status = Debugger()) {
            return Status;
        }
    }
    if (Paced) {
        KeepUp(WallNs(), M.VirtualNanoseconds());
    }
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
    if (const auto Status = OpenOutputs()) {
        return *Status;
    }
    // The waits for the wall clock as short as asked: a frame held until its time on the wire
    // would otherwise go out up to the kernel's default slack (50 us) late.
    prctl(PR_SET_TIMERSLACK, TimerSlackNs);
    WallStart = NowNs();
    if (Replay.Record != nullptr) {
        ResetTimeOfDay = Replay.Record->Start.TimeOfDayNs;
        return ReplayRun();
    }
    ResetTimeOfDay = UnixNs();
    StartRecord();
    for (;;) {
        std::optional<int> Status = EndDue();
        if (!Status && Halted) {
            Status = WaitWhileHalted();
        } else if (!Status) {
            Status = Paced ? PacedStep() : RunSlice(MaxSliceNs);
        }
        if (Status) {
            return *Status;
        }
    }
}

void Runner::Diverge(const std::string& What)
{
    if (!Replay.Divergence.empty()) {
        return;
    }
    char Where[96];
    std::snprintf(Where, sizeof Where, "the replay diverges at instruction %llu (cycle %llu): ",
                  static_cast<unsigned long long>(M.Instructions()), static_cast<unsigned long long>(M.CpuCycles()));
    Replay.Divergence = Where + What;
}

// A recorded input, applied where the recorded run applied it. False for a halt or resume,
// which change nothing on the board (time stood still).
bool Runner::ApplyInput(const RecordEvent& Input)
{
    switch (Input.Kind) {
    case RecordKind::FrameIn:
        Pcap.Add(Input.Bytes, BoardTimeOfDayNs());
        if (O.Stats) {
            Latency.Received(Input.Bytes, M.VirtualNanoseconds(), NowNs());
        }
        M.ReceiveFromWire(Input.Bytes);
        return true;
    case RecordKind::Step: M.Step(); return true;
    case RecordKind::MemoryWrite:
        M.WriteMemory(Input.Address, Input.Bytes.data(), static_cast<u32>(Input.Bytes.size()));
        return true;
    case RecordKind::RegisterWrite:
        if (Input.Address == 16) {
            M.SetCpsr(Input.Value);
        } else {
            M.SetRegister(Input.Address, Input.Value);
        }
        return true;
    case RecordKind::MemoryRead: {
        std::vector<std::uint8_t> Scratch(Input.Value);
        M.ReadMemory(Input.Address, Scratch.data(), Input.Value);
        return true;
    }
    default: return false;
    }
}

// The record's end reached: the same console, the same frames, the same ending.
int Runner::ReplayEnd()
{
    const RecordEnd& End = Replay.Record->End;
    char Text[256];
    if (Replay.Divergence.empty() && M.Exception().has_value() != End.Exception) {
        Diverge(End.Exception ? "the record's run stopped at an exception here, the replay did not"
                              : "the replay stopped at an exception, the record's run did not");
    }
    if (Replay.Divergence.empty() && FramesSent != End.FramesSent) {
        std::snprintf(Text, sizeof Text, "the replay sent %llu frames, the record's run %llu",
                      static_cast<unsigned long long>(FramesSent), static_cast<unsigned long long>(End.FramesSent));
        Diverge(Text);
    }
    if (Replay.Divergence.empty() && (ConsoleBytes != End.ConsoleBytes || ConsoleDigest != End.ConsoleDigest)) {
        std::snprintf(Text, sizeof Text,
                      "its console differs from the record's: %llu bytes (digest %016llx), recorded %llu (digest "
                      "%016llx)",
                      static_cast<unsigned long long>(ConsoleBytes), static_cast<unsigned long long>(ConsoleDigest),
                      static_cast<unsigned long long>(End.ConsoleBytes),
                      static_cast<unsigned long long>(End.ConsoleDigest));
        Diverge(Text);
    }
    if (!Replay.Divergence.empty()) {
        Say(Replay.Divergence);
        Finish(ExitStopped);
        return ExitDiverged;
    }
    return Finish(static_cast<int>(End.Status));
}

// The recorded run again, without TAP, debugger or (unless --realtime) wall clock: the machine
// run to each input's instruction count, the input applied there, every frame sent compared.
int Runner::ReplayRun()
{
    const RunRecord& R = *Replay.Record;
    for (const RecordEvent& Event : R.Events) {
        (Event.Kind == RecordKind::FrameOut ? Replay.Sent : Replay.Inputs).push_back(&Event);
    }
    bool ExceptionSaid = false;
    for (;;) {
        if (StopSignalled()) {
            Say("replay stopped at instruction " + std::to_string(M.Instructions()) + " of the record's " +
                std::to_string(R.End.Instructions));
            return Finish(ExitStopped);
        }
        const bool Inputs = Replay.NextInput < Replay.Inputs.size();
        const RecordEvent* Next = Inputs ? Replay.Inputs[Replay.NextInput] : nullptr;
        const u64 Target = Inputs ? Next->Instructions : R.End.Instructions;
        const u64 Cycles = Inputs ? Next->Cycles : R.End.Cycles;
        // Run as the recorded run ran, to the cycle: the machine stops at the first block boundary
        // at or after it, which is where the recorded slice stopped (cycles grow at every boundary).
        if (Replay.Divergence.empty() && M.CpuCycles() < Cycles && M.Instructions() <= Target && !M.Exception()) {
            const u64 Wall = WallNs();
            const u64 Virtual = M.VirtualNanoseconds();
            if (Paced && Virtual > Wall + MinSliceNs) {
                Wait(Virtual - Wall);
                continue;
            }
            const u64 Slice = MaxSliceNs * M.CpuClockHz() / 1000000000ULL;
            const u64 BusyStart = NowNs();
            M.RunCycles(std::min(Cycles, M.CpuCycles() + Slice));
            BusyNs += NowNs() - BusyStart;
            if (M.Exception() && !ExceptionSaid) {
                Say(ExceptionText(*M.Exception()));
                ExceptionSaid = true;
            }
            Flush(false);
            continue;
        }
        if (Replay.Divergence.empty() && M.Instructions() != Target) {
            const std::string There = std::string(", where the record ") + (Inputs ? "applies its next input" : "ends");
            if (M.Instructions() > Target) {
                Diverge("the machine ran past instruction " + std::to_string(Target) + There);
            } else if (M.Exception()) {
                Diverge("the board stopped at an exception before instruction " + std::to_string(Target) + There);
            } else {
                Diverge("at cycle " + std::to_string(Cycles) + " the record is at instruction " + std::to_string(Target) +
                        There);
            }
        }
        if (Replay.Divergence.empty() && M.CpuCycles() != Cycles) {
            Diverge("the record is at cycle " + std::to_string(Cycles) + " here");
        }
        if (!Replay.Divergence.empty() || !Inputs) {
            return ReplayEnd();
        }
        ApplyInput(*Next);
        ++Replay.NextInput;
    }
}

}  // namespace

namespace {

// Whether two names are one existing file.
bool SameFile(const std::string& One, const std::string& Other)
{
    struct stat A {}, B {};
    return !One.empty() && !Other.empty() && stat(One.c_str(), &A) == 0 && stat(Other.c_str(), &B) == 0 &&
           A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

}  // namespace

bool PrepareImage(const EmulatorOptions& Options, ElfImage& Image, std::string& Error)
{
    if (!Image.Load(Options.Image, Error)) {
        return false;
    }
    for (const auto& [Output, Option] : {std::pair{&Options.PcapFile, "--pcap"}, {&Options.RecordFile, "--record"}}) {
        if (SameFile(*Output, Options.Image)) {
            Error = "'" + *Output + "' is the image: " + Option + " would overwrite it";
            return false;
        }
    }
    if (SameFile(Options.PcapFile, Options.RecordFile)) {
        Error = "'" + Options.PcapFile + "' is given to both --pcap and --record";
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
    // The record starts from reset: the RAM, the registers and the line speed the boot loader
    // leaves at Go are not among what it holds, so such a run could not be replayed.
    if (Start != nullptr && !Options.RecordFile.empty()) {
        Say("--record: a run the boot loader started at Go cannot be recorded (its record starts from reset)");
        return ExitDeviceError;
    }
    Runner R(Options, Image, Flash, Start, Line, nullptr);
    return R.Run();
}

int ReplayBoard(const EmulatorOptions& Options, const ElfImage& Image)
{
    if (SameFile(Options.PcapFile, Options.ReplayFile)) {
        Say("'" + Options.PcapFile + "' is the record: --pcap would overwrite it");
        return ExitDeviceError;
    }
    RunRecord Record;
    std::string Error;
    if (!ReadRecordFile(Options.ReplayFile, Record, Error)) {
        Say(Error);
        return ExitDeviceError;
    }
    const auto Refuse = [&Options](const std::string& Why) {
        Say("'" + Options.ReplayFile + "' is refused: " + Why);
        return ExitDeviceError;
    };
    if (Record.Start.Ram.size() != RamSize || Record.Start.Flash.size() > FlashSize) {
        return Refuse("its flash or RAM is not this board's");
    }
    // The recorded board options, and any given here on top of them (a run altered on purpose);
    // the outputs (--pcap, --stats) and the pacing are this run's own.
    EmulatorOptions Replayed = Options;
    Replayed.Offline = true;
    Replayed.Image = Record.Start.ImageName;
    for (const auto& [Name, Value] : Record.Start.Options) {
        const bool On = Value == "1";
        if (Name == "fast-console") {
            Replayed.FastConsole = Replayed.FastConsole || On;
        } else if (Name == "strict") {
            Replayed.Strict = Replayed.Strict || On;
        } else if (Name == "irq-late") {
            Replayed.IrqLate = Replayed.IrqLate || On;
        } else if (Name == "stop-on-exception") {
            Replayed.StopOnException = Replayed.StopOnException || On;
        } else if (Name == "exact") {
            Replayed.Exact = Replayed.Exact || On;
        } else if (Name == "pin") {
            const auto Pin = ParsePinLevel(Value);
            if (!Pin) {
                return Refuse("its pin level '" + Value + "' is not one");
            }
            const auto Same = [&Pin](const PinLevel& Given) { return Given.Port == Pin->Port && Given.Bit == Pin->Bit; };
            if (std::none_of(Replayed.Pins.begin(), Replayed.Pins.end(), Same)) {
                Replayed.Pins.push_back(*Pin);
            }
        } else if (Name != "tap" && Name != "gdb" && Name != "stop-after") {
            return Refuse("its run has the option '" + Name + "', which this emulator does not know");
        }
    }
    ConsoleLine Line;
    Line.UseStandard(true);
    const std::vector<std::uint8_t> NoFlash;  // the record's is programmed at power-up
    Runner R(Replayed, Image, NoFlash, nullptr, Line, &Record);
    return R.Run();
}

}  // namespace emu
