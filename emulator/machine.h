// The emulated LPC2378 board: Unicorn's ARMv4T core with the chip's memories (flash, local RAM,
// Ethernet RAM) and its peripherals as the register models, behind memory-mapped I/O. Time is
// virtual: every instruction costs the CPU clock cycles the ARM7TDMI-S and the chip's memories
// give it (emulator/cycles.h), and the peripherals count their clocks from those cycles.
//
// Instructions and cycles are counted per translated block: the core's block hook adds a whole
// block's count and cost (computed once per block) as it enters the next one, so that the common
// path costs nothing per instruction. Where a callback needs the count inside a block (a
// peripheral access, an exception, a breakpoint) it is settled from the PC: its place in the
// block. The IRQ and FIQ lines are looked at on entry to every block and taken the way the
// ARM7TDMI-S takes them (the other exceptions too, through their vectors), so an interrupt comes at the first block boundary at or after the instruction at which the
// line rose: at most the rest of one block late (a block ends at every branch and every write of
// the CPSR, so in the images that is a handful of instructions, see the README). The core itself
// samples its IRQ line only between instructions and none of the images' handlers depends on its
// latency to the instruction, so this changes no observable behaviour. MachineOptions::Exact
// keeps the per-instruction core: every instruction passes a hook that looks at the line and
// charges the instruction's cycles with what its execution knows (condition, multiplier, data
// address); it measures the block core's error.
//
// Nothing here knows about wall time, TAP devices or files; the runner drives the machine in
// slices and connects its wire.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/cycles.h"
#include "emulator/models/peripherals.h"

struct uc_struct;

namespace emu {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using FrameBytes = model::FrameBytes;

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
    bool Exact = false;        // the per-instruction core (see above)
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

    // Runs until Instructions() reaches Until (at the first block boundary at or after it, the
    // instruction itself with the exact core), or until something stops it first.
    StopReason Run(u64 Until);
    // The same until CpuCycles() reaches UntilCycle.
    StopReason RunCycles(u64 UntilCycle);
    // Executes exactly one instruction (or enters an exception instead).
    StopReason Step();
    // From a callback while running: stop at the next block boundary (the next instruction with
    // the exact core).
    void Stop();

    // Exact at every peripheral access, breakpoint, single step, exception and slice end: an
    // instruction counts (with its cycles) once it has begun.
    u64 Instructions() const { return Executed; }
    u64 CpuCycles() const { return Cycles; }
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

    void AddBreakpoint(u32 Address);
    void RemoveBreakpoint(u32 Address);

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

    // Each translated block as it ends (its address, its size in bytes, the instructions and
    // cycles counted at its end), for a profiler; installed only on request, costs nothing
    // otherwise. Not called by the exact core or for a block cut short.
    std::function<void(u32 Address, u32 Size, u64 Instructions, u64 Cycles)> OnBlock;
    // Sees the translated blocks: called as the core enters a block, with its address, before any
    // of its instructions runs or is counted (Instructions() and CpuCycles() are those of what ran
    // before it). Set before the first Run; the exact core then adds a block hook for it.
    void SetBlockObserver(std::function<void(u32 Address)> Observer);

    unsigned SpuriousVectors() const { return IrqWithNothingPending; }
    u64 IrqsTaken() const { return IrqCount; }
    u64 FiqsTaken() const { return FiqCount; }
    // Exceptions taken through their vectors (software interrupts, undefined instructions, aborts).
    u64 ExceptionsTaken() const { return ExceptionCount; }
    // The most instructions one translated block ran: the bound of the interrupt latency.
    u32 LongestBlock() const { return Longest; }

    // Internal entries of the core's hooks.
    static void InstructionHookEntry(uc_struct* Core, std::uint64_t Address, std::uint32_t Size, void* Owner);
    static void BlockHookEntry(uc_struct* Core, std::uint64_t Address, std::uint32_t Size, void* Owner);
    static void BreakpointHookEntry(uc_struct* Core, std::uint64_t Address, std::uint32_t Size, void* Owner);
    static void ObserverHookEntry(uc_struct* Core, std::uint64_t Address, std::uint32_t Size, void* Owner);
    void InstructionHook(u32 Address, u32 Size);
    void BlockHook(u32 Address, u32 Size);
    void BreakpointHook(u32 Address);
    u64 MmioRead(u32 Address, unsigned Size);
    void MmioWrite(u32 Address, unsigned Size, u64 Value);
    void SoftwareInterrupt();
    void FlashWrite(u32 Address, unsigned Size);
    void CheckAlignment(u32 Address, unsigned Size, bool Write);
    void VectorAreaStore(u32 Address, unsigned Size, u64 Value);

private:
    bool Boundary(u32 Address);
    void Charge(u32 Address, u32 Size);
    void FinishBlock(u32 Next);
    void StartBlock(u32 Address, u32 Size);
    void Settle(u32 Pc, bool Begun);
    void CheckDue() { NextCheckCycle = 0; }
    void BusAccess(u32 Address, bool Write);
    u32 Locate(u32 Address, bool Write, bool Peripheral);
    u32 Where() const;
    bool IsMemory(u32 Address) const;  // the flash, the RAM or the Ethernet RAM
    void SyncPeripherals();
    void FlushConsole();
    u32 InstructionAt(u32 Address) const;
    void TakeIrq(u32 Address);
    void TakeFiq(u32 Address);
    // What every exception entry costs and does to the counting (exceptions.cpp's entries too).
    void EnteredVector();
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

    u64 Executed = 0;         // instructions begun
    u64 Cycles = 0;           // CPU clock cycles they took
    u64 NextCheckCycle = 0;   // the boundary looks at interrupts (and time) once Cycles reaches it
    u64 NextTimeCycle = 0;    // a model, the wire or the slice has an event
    u64 SliceEnd = 0;         // in instructions
    u64 SliceEndCycle = 0;
    bool StopAsked = false;

    // The translated block running, counted in full once the next one starts.
    struct Block {
        u32 Address = 0;
        u32 Size = 0;
        bool Thumb = false;
        cycles::BlockCost Cost;
    };
    struct Access {
        u32 Index;
        cycles::Shape Shape;
    };
    struct CachedBlock {
        u32 Tag = 0xFFFFFFFF;  // the address it holds, or none (a block in the RAM is not kept)
        Block Entry;
        std::vector<u32> Prefix;      // cycles before each instruction
        std::vector<Access> Accesses;  // its loads and stores
        std::int16_t OnlyLoad = -1, OnlyStore = -1;  // the one load (store) of one access, if so
        std::int16_t OnlyPeripheralLoad = -1, OnlyPeripheralStore = -1;  // of those that may reach one
    };
    bool InBlock = false;
    CachedBlock* Running = nullptr;
    void CostOf(CachedBlock& Slot, u32 Address, u32 Size, bool Thumb) const;
    u64 BlockStartInstructions = 0;
    u64 BlockStartCycles = 0;
    u64 BlockExtraCycles = 0;  // bus waits of its peripheral accesses
    u32 LastAccess = 0;        // the block's instruction that made the last access, and its address
    u32 LastAccessAddress = 0;
    bool Accessed = false;
    std::optional<u32> AccessPc;  // the instruction of the access under way
    u32 NextSequential = 0xFFFFFFFF;  // the address after the last instruction run
    u32 Longest = 0;
    cycles::Mam Memory;
    static constexpr std::size_t BlockCacheSize = 4096;
    std::vector<CachedBlock> BlockCache;
    void ForgetBlocks();

    // The exact core's view of the registers for the per-instruction charge, and the shapes of
    // the flash's ARM instructions as decoded.
    cycles::CoreView View;
    std::vector<cycles::Shape> FlashShapes;
    std::vector<bool> FlashShapeKnown;
    bool PerInstruction = false;  // the instruction hook counts (the exact core, or a single step)
    std::map<u32, std::size_t> BreakpointHooks;
    u32 ClockHz = 4000000;
    u64 ClockSegmentCycles = 0;
    u64 ClockSegmentPs = 0;

    bool IrqCommitted = false;  // late core: the line was seen, the IRQ follows at the next boundary
    u32 CommittedSources = 0;   // the VIC's inputs when it was seen
    unsigned IrqWithNothingPending = 0;
    u64 IrqCount = 0;
    u64 FiqCount = 0;
    u64 ExceptionCount = 0;

    std::set<u32> Breakpoints;
    bool Debugging = false;  // stepping or breakpoints set: the exact core looks at every instruction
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
