// The emulated LPC2378 board: Unicorn's ARMv4T core with the chip's memories (flash, local RAM,
// Ethernet RAM) and its peripherals as the register models, behind memory-mapped I/O. Time is
// virtual: every executed instruction takes CyclesPerInstruction CPU clock cycles, and the
// peripherals count their clocks from those cycles. The IRQ and FIQ lines are sampled before every
// instruction; they and the other exceptions are taken the way the ARM7TDMI-S takes them. Nothing
// here knows about wall time, TAP devices or files; the runner drives the machine in slices and
// connects its wire.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/models/peripherals.h"

struct uc_struct;

namespace emu {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using FrameBytes = model::FrameBytes;

// The ARM7TDMI-S spends 1 cycle on data processing, 2 on a store, 3 on a load or a taken branch,
// and the memory accelerator (fully on, 4-clock flash) hides most flash waits behind its
// prefetch buffers. Compiled code mixes these to close to 2 cycles an instruction, so every
// instruction counts 2 cycles of the 48 MHz CPU clock: 24 million instructions a second.
inline constexpr u64 CyclesPerInstruction = 2;

inline constexpr u32 RamBase = 0x40000000;
inline constexpr u32 RamSize = 32 * 1024;
inline constexpr u32 IrqVector = 0x18;
inline constexpr u32 FiqVector = 0x1C;
// MEMMAP remaps the vector area: the exception vectors and the 32 bytes of their addresses.
inline constexpr u32 VectorAreaSize = 64;
enum class VectorMap : std::uint8_t { BootLoader = 0, UserFlash = 1, UserRam = 2 };

enum class Mode : std::uint8_t { User, Fiq, Irq, Supervisor, Abort, Undefined, System, Other };
Mode ModeOf(u32 Cpsr);
const char* ModeName(Mode M);

struct MachineOptions {
    bool IrqLate = false;      // the core acts on the IRQ line one instruction after sampling it
    bool Strict = false;       // an access no model answers, or an unaligned one, raises a data abort
    bool FastConsole = false;  // UART0 sends every byte at once
    bool StopOnException = false;  // the first exception stops the machine instead of being taken
};

enum class StopReason : std::uint8_t {
    SliceEnd,    // the instruction count asked for is reached
    Breakpoint,  // about to execute a breakpoint's instruction
    Stepped,     // one instruction done
    Exception,   // an exception the image cannot survive (or, asked to, any): see Exception()
    Requested,   // Stop() was called
};

struct ExceptionReport {
    // "data abort", "prefetch abort", "undefined instruction", "software interrupt", or "EMAC DMA
    // error" (the EMAC's DMA reached outside the Ethernet RAM)
    std::string Kind;
    std::string Detail;
    u32 Pc = 0;  // the instruction that caused it (or, for a prefetch abort, its address)
    u32 Cpsr = 0;
    std::array<u32, 16> Registers{};
    std::optional<u32> Instruction;  // the instruction (a halfword in Thumb state), when it can be read
    bool Thumb() const { return (Cpsr & 0x20) != 0; }
};

class Machine {
public:
    explicit Machine(const MachineOptions& Options);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The flash contents (512 KiB), before Reset.
    void ProgramFlash(const std::vector<std::uint8_t>& Image);
    // The core as the chip leaves reset once the boot loader hands over: PC 0, Supervisor mode,
    // IRQ and FIQ masked, user flash mapped at 0 (MEMMAP 1).
    void Reset();
    VectorMap VectorsMapped() const { return Vectors; }

    // Runs until Instructions() reaches Until, or until something stops it first.
    StopReason Run(u64 Until);
    // Executes exactly one instruction (or enters an exception instead).
    StopReason Step();
    // From a callback while running: stop before the next instruction.
    void Stop();

    u64 Instructions() const { return Executed; }
    u64 CpuCycles() const { return Executed * CyclesPerInstruction; }
    // Virtual time since reset, from the cycles run at the CPU clock of each moment.
    u64 VirtualNanoseconds() const;
    u32 CpuClockHz() const { return ClockHz; }
    const std::optional<ExceptionReport>& Exception() const { return Fault; }

    // Registers 0..15 and the CPSR of the current mode, as a debugger sees them.
    u32 Register(unsigned Number) const;
    void SetRegister(unsigned Number, u32 Value);
    u32 Cpsr() const;
    void SetCpsr(u32 Value);
    u32 Pc() const { return Register(15); }
    // Memory as a debugger reads and writes it: the memories directly, peripherals through their
    // models (with the side effects a read has on the chip). False, with nothing read or written,
    // where any byte of the range finds nothing to answer.
    bool ReadMemory(u32 Address, std::uint8_t* Data, u32 Size);
    bool WriteMemory(u32 Address, const std::uint8_t* Data, u32 Size);

    void AddBreakpoint(u32 Address) { Breakpoints.insert(Address); }
    void RemoveBreakpoint(u32 Address) { Breakpoints.erase(Address); }

    // The wire: a frame from the network reaches the MAC no sooner than the previous one has
    // passed at 100 Mbit/s; shorter frames are padded to the minimum as a sending MAC pads them.
    void ReceiveFromWire(FrameBytes Frame);
    std::size_t FramesOnWire() const { return Wire.size(); }

    model::Peripherals& Board() { return Chip; }
    const model::Peripherals& Board() const { return Chip; }
    std::uint8_t* Ram() { return RamBytes.get(); }

    // Frames the EMAC sends, UART0's bytes as they leave the transmitter, accesses no model
    // answers (each address once), and the frames the EMAC takes from the wire into its ring.
    std::function<void(const FrameBytes& Frame)> OnTransmit;
    std::function<void(const std::string& Bytes)> OnConsole;
    std::function<void(const std::string& Text)> OnReport;
    std::function<void(const FrameBytes& Frame)> OnFrameStored;

    // Sees the translated blocks: called as the core enters a block, with its address, before any
    // of its instructions runs or is counted (Instructions() and CpuCycles() are those of what ran
    // before it). A hook on every block costs time, so it exists only once this is called, which
    // is before the first Run.
    void SetBlockObserver(std::function<void(u32 Address)> Observer);

    unsigned SpuriousVectors() const { return IrqWithNothingPending; }
    u64 IrqsTaken() const { return IrqCount; }
    u64 FiqsTaken() const { return FiqCount; }
    // Exceptions taken through their vectors (software interrupts, undefined instructions, aborts).
    u64 ExceptionsTaken() const { return ExceptionCount; }

    // Internal entries of the core's hooks.
    static void CodeHookEntry(uc_struct* Core, std::uint64_t Address, std::uint32_t Size, void* Owner);
    static void BlockHookEntry(uc_struct* Core, std::uint64_t Address, std::uint32_t Size, void* Owner);
    void CodeHook(u32 Address);
    u64 MmioRead(u32 Address, unsigned Size);
    void MmioWrite(u32 Address, unsigned Size, u64 Value);
    void SoftwareInterrupt();
    void FlashWrite(u32 Address, unsigned Size);
    void CheckAlignment(u32 Address, unsigned Size, bool Write);
    void VectorAreaStore(u32 Address, unsigned Size, u64 Value);

private:
    bool Check(u32 Address);
    bool IsMemory(u32 Address) const;  // the flash, the RAM or the Ethernet RAM
    void SyncPeripherals();
    void FlushConsole();
    u32 InstructionAt(u32 Address) const;
    void TakeIrq(u32 Address);
    void TakeFiq(u32 Address);
    // The exception of a report through its vector, or, where its handler can never return, the
    // report as the machine's stop. False when the machine stops.
    bool TakeException(const ExceptionReport& R);
    bool HandlerNeverReturns(u32 Vector) const;
    void ReportOnce(const ExceptionReport& R, u32 Vector);
    void ClockMayHaveChanged();
    void LinesMoved();
    void Report(u32 Address, const std::string& Text);
    void Unanswered(u32 Address, const std::string& Text);
    void RaiseException(std::string Kind, std::string Detail, u32 Pc);
    StopReason Execute();
    // The vector area as MEMMAP maps it (vectormap.cpp).
    void MapVectors(VectorMap Map);
    std::uint8_t* VectorBacking();
    void RefreshVectorArea();
    void UndoFlashStores();

public:
    struct WindowContext {
        Machine* Owner;
        u32 Base;
    };

private:
    std::array<WindowContext, 3> Windows{};
    MachineOptions Options;
    uc_struct* Core = nullptr;
    std::unique_ptr<std::uint8_t[]> FlashBytes;
    std::unique_ptr<std::uint8_t[]> RamBytes;
    model::Peripherals Chip;

    u64 Executed = 0;        // instructions completed
    u64 NextCheckAt = 0;     // instruction count at which the hook looks at interrupts (and time)
    u64 NextTimeAt = 0;      // instruction count at which a model, the wire or the slice has an event
    u64 SliceEnd = 0;
    u32 ClockHz = 4000000;
    u64 ClockSegmentCycles = 0;
    u64 ClockSegmentPs = 0;

    bool IrqCommitted = false;  // late core: the line was seen, the IRQ follows the next instruction
    u32 CommittedSources = 0;   // the VIC's inputs when it was seen
    bool MaskedRequest = false;  // the line is up while the I bit masks it
    bool FullCheckDue = true;    // a register access, the wire or the CPSR may have changed the picture
    unsigned IrqWithNothingPending = 0;
    u64 IrqCount = 0;
    u64 FiqCount = 0;
    u64 ExceptionCount = 0;

    std::set<u32> Breakpoints;
    bool Debugging = false;  // stepping or breakpoints set: the hook looks at every instruction
    bool Stepping = false;
    bool StepStarted = false;
    bool SkipBreakpointOnce = false;
    std::optional<StopReason> Stopped;
    std::optional<ExceptionReport> Fault;
    std::optional<ExceptionReport> Pending;  // raised while running: taken once the core has stopped
    std::set<std::pair<u32, u32>> ExceptionsReported;  // vector and PC

    struct WireFrame {
        FrameBytes Frame;
        u64 ArrivesAtCycle;
    };
    std::deque<WireFrame> Wire;
    u64 WireFreeAtCycle = 0;

    std::set<u32> Reported;
    bool DebuggerAccess = false;
    std::function<void(u32 Address)> BlockObserver;

    // The flash's first page is mapped on its own; its first VectorAreaSize bytes show what
    // MEMMAP maps there, the flash's own vectors kept aside meanwhile.
    u32 VectorPage = 0;
    VectorMap Vectors = VectorMap::UserFlash;
    std::array<std::uint8_t, VectorAreaSize> FlashVectors{};
    std::array<std::size_t, 2> VectorHooks{};
    // RAM mode: a store to the rest of the writable first page reaches the flash before its data
    // abort stops the core; what it overwrote, put back once the core has stopped.
    std::vector<std::pair<u32, std::uint8_t>> FlashUndo;
};

}  // namespace emu
