#include "emulator/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emulator/elfimage.h"
#include "emulator/models/memorymap.h"

namespace emu {

namespace {

constexpr u32 CpsrModeMask = 0x1F;
constexpr u32 CpsrThumb = 0x20;
constexpr u32 CpsrIrqMask = 0x80;
constexpr u32 CpsrFiqMask = 0x40;
constexpr u32 ModeIrqBits = 0x12;
constexpr u32 ResetCpsr = 0xD3;  // Supervisor mode, IRQ and FIQ masked, ARM state
constexpr u64 NeverUntil = 0xFFFFFFFF;  // an address no instruction is fetched from
constexpr u64 NoSliceEnd = ~0ULL;
constexpr u32 NoAddress = 0xFFFFFFFF;
constexpr u64 ExceptionEntryCycles = 3;  // 2S+1N, as a branch (technical reference, exception entry)
constexpr std::size_t WireQueueLimit = 512;  // frames the switch in front of the board holds
constexpr std::size_t MinFrame = 60;          // without the check sequence
// Preamble and start delimiter, check sequence and inter-frame gap around every frame.
constexpr u64 WireOverheadBytes = 8 + 4 + 12;
constexpr u64 WireNanosecondsPerByte = 80;  // 100 Mbit/s

constexpr int CoreRegisters[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                   UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,
                                   UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                   UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// The address space outside the memories: peripherals, and everything no model claims.
struct MmioWindow {
    u32 Base;
    u64 Size;
};
constexpr MmioWindow MmioWindows[] = {
    {FlashSize, RamBase - FlashSize},
    {RamBase + RamSize, model::EthernetRamModel::Base - (RamBase + RamSize)},
    {model::EthernetRamModel::Base + model::EthernetRamModel::Size,
     0x100000000ULL - (model::EthernetRamModel::Base + model::EthernetRamModel::Size)},
};

// Every model answers for a block the chip has, and only within it.
constexpr bool InsideChipBlock(u32 Base, u32 Size)
{
    for (const model::ChipBlock& B : model::ChipBlocks) {
        if (Base - B.Base < B.Size) {
            return Base - B.Base + u64{Size} <= B.Size;
        }
    }
    return false;
}
static_assert(InsideChipBlock(model::SystemControlModel::Base, model::SystemControlModel::Size));
static_assert(InsideChipBlock(model::Peripherals::PinConnectBase, model::Peripherals::PinConnectSize));
static_assert(InsideChipBlock(model::Peripherals::EmcBase, model::Peripherals::EmcSize));
static_assert(InsideChipBlock(model::VicModel::Base, model::VicModel::Size));
static_assert(InsideChipBlock(model::Peripherals::Timer0Base, model::TimerModel::Size));
static_assert(InsideChipBlock(model::Peripherals::Timer1Base, model::TimerModel::Size));
static_assert(InsideChipBlock(model::UartModel::Base, model::UartModel::Size));
static_assert(InsideChipBlock(model::EthernetRamModel::Base, model::EthernetRamModel::Size));
static_assert(InsideChipBlock(model::EmacModel::Base, model::EmacModel::Size));
static_assert(InsideChipBlock(FlashBase, FlashSize) && InsideChipBlock(RamBase, RamSize));

using WindowContext = Machine::WindowContext;


uint64_t MmioReadEntry(uc_engine*, uint64_t Offset, unsigned Size, void* Context)
{
    auto* W = static_cast<WindowContext*>(Context);
    return W->Owner->MmioRead(static_cast<u32>(W->Base + Offset), Size);
}

void MmioWriteEntry(uc_engine*, uint64_t Offset, unsigned Size, uint64_t Value, void* Context)
{
    auto* W = static_cast<WindowContext*>(Context);
    W->Owner->MmioWrite(static_cast<u32>(W->Base + Offset), Size, Value);
}

void InterruptEntry(uc_engine*, uint32_t Number, void* Owner)
{
    // Unicorn numbers the software interrupt 2, calls this hook with the PC past the instruction
    // and, left to itself, goes on there; an undefined instruction or a fetch from nowhere ends
    // the run with an error instead (see Execute). No other exception reaches this hook here.
    if (Number == 2) {
        static_cast<Machine*>(Owner)->SoftwareInterrupt();
    }
}

// False: the core makes nothing of the store.
bool FlashWriteEntry(uc_engine*, uc_mem_type, uint64_t Address, int Size, int64_t, void* Owner)
{
    static_cast<Machine*>(Owner)->FlashWrite(static_cast<u32>(Address), static_cast<unsigned>(Size));
    return false;
}

void AccessEntry(uc_engine*, uc_mem_type Type, uint64_t Address, int Size, int64_t, void* Owner)
{
    static_cast<Machine*>(Owner)->CheckAlignment(static_cast<u32>(Address), static_cast<unsigned>(Size),
                                                 Type == UC_MEM_WRITE);
}

void Require(uc_err Result, const char* What)
{
    if (Result != UC_ERR_OK) {
        throw std::runtime_error(std::string("Unicorn: ") + What + ": " + uc_strerror(Result));
    }
}




}  // namespace

Mode ModeOf(u32 Cpsr)
{
    switch (Cpsr & CpsrModeMask) {
    case 0x10: return Mode::User;
    case 0x11: return Mode::Fiq;
    case 0x12: return Mode::Irq;
    case 0x13: return Mode::Supervisor;
    case 0x17: return Mode::Abort;
    case 0x1B: return Mode::Undefined;
    case 0x1F: return Mode::System;
    default: return Mode::Other;
    }
}

const char* ModeName(Mode M)
{
    switch (M) {
    case Mode::User: return "User";
    case Mode::Fiq: return "FIQ";
    case Mode::Irq: return "IRQ";
    case Mode::Supervisor: return "Supervisor";
    case Mode::Abort: return "Abort";
    case Mode::Undefined: return "Undefined";
    case Mode::System: return "System";
    case Mode::Other: break;
    }
    return "invalid";
}

Machine::Machine(const MachineOptions& Given)
    : Options(Given), FlashBytes(new std::uint8_t[FlashSize]), RamBytes(new std::uint8_t[RamSize])
{
    std::memset(FlashBytes.get(), 0xFF, FlashSize);
    std::memset(RamBytes.get(), 0, RamSize);
    Require(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &Core), "open");
    // The ARM7TDMI-S is an ARMv4T core: the TI925T model is one too, so ARMv5 instructions are
    // undefined here as they are on the chip.
    Require(uc_ctl_set_cpu_model(Core, UC_CPU_ARM_TI925T), "CPU model");
    // The first page on its own, so that MEMMAP can remap the vector area in it.
    std::size_t Page = 0;
    Require(uc_query(Core, UC_QUERY_PAGE_SIZE, &Page), "page size");
    VectorPage = static_cast<u32>(Page);
    Require(uc_mem_map_ptr(Core, FlashBase, VectorPage, UC_PROT_READ | UC_PROT_EXEC, FlashBytes.get()), "flash");
    Require(uc_mem_map_ptr(Core, FlashBase + VectorPage, FlashSize - VectorPage, UC_PROT_READ | UC_PROT_EXEC,
                           FlashBytes.get() + VectorPage),
            "flash");
    Require(uc_mem_map_ptr(Core, RamBase, RamSize, UC_PROT_ALL, RamBytes.get()), "RAM");
    Require(uc_mem_map_ptr(Core, model::EthernetRamModel::Base, model::EthernetRamModel::Size, UC_PROT_ALL,
                         Chip.EthernetRam.Bytes.data()),
          "Ethernet RAM");
    static_assert(std::size(MmioWindows) == std::tuple_size_v<decltype(Windows)>);
    for (std::size_t i = 0; i < Windows.size(); ++i) {
        Windows[i] = {this, MmioWindows[i].Base};
        Require(uc_mmio_map(Core, MmioWindows[i].Base, MmioWindows[i].Size, MmioReadEntry, &Windows[i],
                          MmioWriteEntry, &Windows[i]),
              "peripheral space");
    }
    uc_hook Hook;
    if (Options.Exact) {
        PerInstruction = true;
        FlashShapes.resize(FlashSize / 4);
        FlashShapeKnown.assign(FlashSize / 4, false);
        Require(uc_hook_add(Core, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::InstructionHookEntry), this,
                            1, 0),
                "code hook");
    } else {
        Require(uc_hook_add(Core, &Hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::BlockHookEntry), this, 1, 0),
                "block hook");
    }
    BlockCache.resize(BlockCacheSize);
    View.Read = [](const void* Owner, unsigned Number) { return static_cast<const Machine*>(Owner)->Register(Number); };
    View.Context = this;
    Require(uc_hook_add(Core, &Hook, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptEntry), this, 1, 0),
            "interrupt hook");
    Require(uc_hook_add(Core, &Hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(FlashWriteEntry), this, FlashBase,
                      FlashBase + FlashSize - 1),
          "flash write hook");

    if (Options.Strict) {
        Require(uc_hook_add(Core, &Hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(AccessEntry),
                            this, 1, 0),
                "alignment hook");
    }

    Chip.TheBus.Logging = false;
    // The VIC's outputs are the core's interrupt inputs: any change, whichever access or event
    // made it, has the next boundary look at them.
    Chip.Vic.IrqOutput.OnChange = [this](bool) { LinesMoved(); };
    Chip.Vic.FiqOutput.OnChange = [this](bool) { LinesMoved(); };
    // What has run up to a clock tree write ran on the old clocks.
    Chip.Scb.ClocksChanging = [this] { Chip.AdvanceTo(CpuCycles()); };
    Chip.Scb.ClocksChanged = [this] { ClockMayHaveChanged(); };
    Chip.Scb.MemoryMapped = [this](u32 Map) { MapVectors(static_cast<VectorMap>(Map)); };
    Chip.Scb.OnPllOutOfRange = [this](const std::string& Text) {
        char At[32];
        std::snprintf(At, sizeof At, " (PC 0x%08X)", Where());
        if (OnReport) {
            OnReport(Text + At);
        }
    };
    Chip.TheBus.OnFault = [this](u32 Address, const std::string& Text) { Unanswered(Address, Text); };
    Chip.Uart0.Instant = Options.FastConsole;
    // The management interface and the PHY in real time: a management frame is 64 clocks of
    // MDC (CPU clock / 4 at MCFG's reset value); auto-negotiation takes 1.5 s, about what a
    // switch port takes (it depends on the partner, not on the chip).
    Chip.Emac.ManagementCycleCycles = 64;
    Chip.Emac.Phy.NegotiationCycles = 18000000;
    Chip.Emac.OnDmaFault = [this](const model::DmaFault& F) {
        if (F.StopsBoard) {
            RaiseException("EMAC DMA error", F.Text, Where());
        } else {
            Report(model::EmacModel::Base + F.Register, F.Text);
        }
    };
    Chip.Emac.OnSend = [this](const FrameBytes& Frame, u32) {
        if (OnTransmit) {
            OnTransmit(Frame);
        }
    };
}

Machine::~Machine()
{
    if (Core != nullptr) {
        uc_close(Core);
    }
}

void Machine::ProgramFlash(const std::vector<std::uint8_t>& Image)
{
    MapVectors(VectorMap::UserFlash);
    std::memcpy(FlashBytes.get(), Image.data(), std::min<std::size_t>(Image.size(), FlashSize));
    uc_ctl_remove_cache(Core, FlashBase, FlashBase + FlashSize);
    ForgetBlocks();
}

void Machine::Reset()
{
    for (unsigned Number = 0; Number < 15; ++Number) {
        SetRegister(Number, 0);
    }
    SetCpsr(ResetCpsr);
    SetRegister(15, 0);
    MapVectors(VectorMap::UserFlash);
    Chip.Scb.MEMMAP = static_cast<u32>(VectorMap::UserFlash);
    ClockHz = Chip.Scb.CpuClockHz();
}

u32 Machine::Register(unsigned Number) const
{
    u32 Value = 0;
    uc_reg_read(Core, CoreRegisters[Number & 15], &Value);
    return Value;
}

// A PC written to the core also sets its state from bit 0 (an even address is ARM state): the PC
// keeps the state the CPSR holds.
void Machine::SetRegister(unsigned Number, u32 Value)
{
    if ((Number & 15) == 15 && (Cpsr() & CpsrThumb) != 0) {
        Value |= 1;
    }
    uc_reg_write(Core, CoreRegisters[Number & 15], &Value);
}

u32 Machine::Cpsr() const
{
    u32 Value = 0;
    uc_reg_read(Core, UC_ARM_REG_CPSR, &Value);
    return Value;
}

void Machine::SetCpsr(u32 Value) { uc_reg_write(Core, UC_ARM_REG_CPSR, &Value); }

u64 Machine::VirtualNanoseconds() const
{
    const unsigned __int128 Since = CpuCycles() - ClockSegmentCycles;
    const u64 Ps = ClockSegmentPs + static_cast<u64>(Since * 1000000000000ULL / ClockHz);
    return Ps / 1000;
}

void Machine::ClockMayHaveChanged()
{
    const u32 Now = Chip.Scb.CpuClockHz();
    if (Now == ClockHz || Now == 0) {
        return;
    }
    const unsigned __int128 Since = CpuCycles() - ClockSegmentCycles;
    ClockSegmentPs += static_cast<u64>(Since * 1000000000000ULL / ClockHz);
    ClockSegmentCycles = CpuCycles();
    ClockHz = Now;
}

void Machine::Report(u32 Address, const std::string& Text)
{
    if (DebuggerAccess) {
        return;  // the debugger looked at something no model answers; the image did not
    }
    if (Options.Strict) {
        RaiseException("data abort", Text, Where());
        return;
    }
    if (!Reported.insert(Address).second) {
        return;
    }
    char At[48];
    std::snprintf(At, sizeof At, " at PC 0x%08X (reported once)", Where());
    if (OnReport) {
        OnReport(Text + At);
    }
}

// The machine's state at the exception, kept for its report; the core stops (the counts settled
// to the instruction that raised it) and the exception is taken (or stops the machine) before
// anything else runs.
void Machine::RaiseException(std::string Kind, std::string Detail, u32 Pc)
{
    if (Fault || Pending) {
        return;
    }
    ExceptionReport R;
    R.Kind = std::move(Kind);
    R.Detail = std::move(Detail);
    R.Pc = Pc;
    R.Cpsr = Cpsr();
    for (unsigned Number = 0; Number < 16; ++Number) {
        R.Registers[Number] = Register(Number);
    }
    R.Registers[15] = Pc;
    std::uint8_t Word[4];
    const u32 Width = R.Thumb() ? 2 : 4;
    if (Pc % Width == 0 && ReadMemory(Pc, Word, Width)) {
        R.Instruction = u32{Word[0]} | u32{Word[1]} << 8;
        if (Width == 4) {
            R.Instruction = *R.Instruction | u32{Word[2]} << 16 | u32{Word[3]} << 24;
        }
    }
    if (Options.StopOnException) {
        Fault = std::move(R);
        Stopped = StopReason::Exception;
    } else {
        Pending = std::move(R);
    }
    Settle(Pc, true);
    InBlock = false;
    CheckDue();
    uc_emu_stop(Core);
}

void Machine::SoftwareInterrupt()
{
    // The core reports the software interrupt with the PC already past the instruction.
    RaiseException("software interrupt", "", Pc() - ((Cpsr() & CpsrThumb) != 0 ? 2 : 4));
}

// The flash takes no store from the core: the chip answers one with a data abort, and the core's
// hook refuses the write, so that nothing of it reaches the flash (nor of the other words of a
// store multiple). The debugger programs the flash through WriteMemory.
void Machine::FlashWrite(u32 Address, unsigned Size)
{
    RaiseException("data abort", std::to_string(Size) + "-byte store to the flash at " + model::Hex(Address),
                   Locate(Address, true, false));
}

// An access the bus found no register for: in address space the chip reserves, the data abort the
// chip raises; in a block the chip has (a register or a peripheral without a model here), a
// report, the read giving 0.
void Machine::Unanswered(u32 Address, const std::string& Text)
{
    if (!DebuggerAccess && model::ChipBlockAt(Address) == nullptr) {
        const bool Write = Text.rfind("write", 0) == 0;
        RaiseException("data abort",
                       std::string(Write ? "write of " : "read of ") + model::Hex(Address) +
                           ", address space the LPC2378 reserves",
                       Where());
        return;
    }
    Report(Address, Text);
}

// The ARM7TDMI-S rotates an unaligned word load and ignores the low address bits of an unaligned
// word store (a halfword's is unpredictable); this core does neither, so such an access would
// not do here what it does on the chip.
void Machine::CheckAlignment(u32 Address, unsigned Size, bool Write)
{
    if (Size < 2 || Address % Size == 0) {
        return;
    }
    std::string Text = "unaligned " + std::to_string(Size) + "-byte " + (Write ? "write of " : "read of ") +
                       model::Hex(Address) + ": ";
    if (Size == 2) {
        Text += "unpredictable on the ARM7TDMI-S";
    } else {
        Text += Write ? "the ARM7TDMI-S stores at the aligned address, this core does not"
                      : "the ARM7TDMI-S rotates the aligned word, this core does not";
    }
    RaiseException("data abort", Text, Locate(Address, Write, false));
}

// Every model up to now, the frames whose time on the wire has come into the EMAC, and what
// UART0 has sent out to the console.
void Machine::SyncPeripherals()
{
    const u64 Now = CpuCycles();
    Chip.AdvanceTo(Now);
    while (!Wire.empty() && Wire.front().ArrivesAtCycle <= Now) {
        if (Chip.Emac.Receive(Wire.front().Frame) && OnFrameStored) {
            OnFrameStored(Wire.front().Frame);
        }
        Wire.pop_front();
    }
    NextTimeCycle = SliceEndCycle;
    const u64 Event = Chip.NextEventCycle();
    if (Event != model::NoEvent) {
        NextTimeCycle = std::min(NextTimeCycle, Event);
    }
    if (!Wire.empty()) {
        NextTimeCycle = std::min(NextTimeCycle, Wire.front().ArrivesAtCycle);
    }
}

void Machine::FlushConsole()
{
    if (!Chip.Uart0.Line.empty()) {
        if (OnConsole) {
            OnConsole(Chip.Uart0.Line);
        }
        Chip.Uart0.Line.clear();
    }
}

// Between two instructions (the exact core) or two blocks, when time has come to an event or an
// access may have changed the IRQ line, and at every boundary while the line is up: the core
// samples its IRQ line between instructions and takes it once the CPSR's I bit is clear (the
// block ends at every write of the CPSR, so a boundary follows the one that clears it). True
// when the instruction at Address is not to run now (the machine stops, or the core enters the
// IRQ exception instead).
bool Machine::Boundary(u32 Address)
{
    const cycles::MamSettings Mam{Chip.Scb.MAMCR, Chip.Scb.MAMTIM};
    if (!(Mam == Memory.Settings)) {
        Memory.Settings = Mam;
        ForgetBlocks();
    }
    if (Cycles >= NextTimeCycle) {
        SyncPeripherals();
    }
    FlushConsole();
    if (Fault || Pending) {
        uc_emu_stop(Core);
        return true;  // the EMAC's DMA raised its error with a frame from the wire
    }
    if (StopAsked || Executed >= SliceEnd || Cycles >= SliceEndCycle) {
        Stopped = StopAsked ? StopReason::Requested : StopReason::SliceEnd;
        StopAsked = false;
        uc_emu_stop(Core);
        return true;
    }
    if (IrqCommitted) {
        TakeIrq(Address);
        IrqCommitted = false;
        return true;
    }
    NextCheckCycle = NextTimeCycle;
    const bool Fiq = Chip.FiqRequest();
    const bool Irq = Chip.Vic.IrqPending();
    if (Fiq || Irq) {
        // FIQ before IRQ, as the core prioritises them.
        const u32 Status = Cpsr();
        if (Fiq && (Status & CpsrFiqMask) == 0) {
            TakeFiq(Address);
            return true;
        }
        if (Irq && (Status & CpsrIrqMask) == 0) {
            if (!Options.IrqLate) {
                TakeIrq(Address);
                return true;
            }
            IrqCommitted = true;
            CommittedSources = Chip.Vic.Sources;
        }
        CheckDue();  // masked: look again at the next boundary, after the CPSR may have changed
    }
    return false;
}

// The IRQ exception as the core takes it: the CPSR goes to SPSR_irq, the core enters IRQ mode
// in ARM state with IRQ masked, LR_irq holds the address of the instruction not yet run plus 4,
// and execution goes on at the IRQ vector, whose instruction reads VICVectAddr. The entry costs
// what a branch costs (2S+1N), the vector's fetch is non-sequential.
void Machine::TakeIrq(u32 Address)
{
    const u32 Old = Cpsr();
    // A late core judges the request by the lines it sampled and the VIC's state now.
    if (!(IrqCommitted ? Chip.Vic.IrqPendingFrom(CommittedSources) : Chip.Vic.IrqPending())) {
        ++IrqWithNothingPending;
    }
    ++IrqCount;
    SetCpsr((Old & ~(CpsrModeMask | CpsrThumb)) | ModeIrqBits | CpsrIrqMask);
    uc_reg_write(Core, UC_ARM_REG_SPSR, &Old);
    SetRegister(14, Address + 4);
    SetRegister(15, IrqVector);
    EnteredVector();
}

void Machine::EnteredVector()
{
    Cycles += ExceptionEntryCycles;
    NextSequential = NoAddress;
    CheckDue();
}

u32 Machine::InstructionAt(u32 Address) const
{
    const std::uint8_t* At = nullptr;
    if (Address - FlashBase <= FlashSize - 4) {
        At = &FlashBytes[Address - FlashBase];
    } else if (Address - RamBase <= RamSize - 4) {
        At = &RamBytes[Address - RamBase];
    } else {
        return 0xFFFFFFFF;
    }
    return u32{At[0]} | u32{At[1]} << 8 | u32{At[2]} << 16 | u32{At[3]} << 24;
}

// The exact core: before every instruction.
void Machine::InstructionHookEntry(uc_engine*, std::uint64_t Address, std::uint32_t Size, void* Owner)
{
    auto* M = static_cast<Machine*>(Owner);
    if (M->Cycles < M->NextCheckCycle && M->Executed < M->SliceEnd && !M->Debugging) {
        M->Charge(static_cast<u32>(Address), Size);
        return;
    }
    M->InstructionHook(static_cast<u32>(Address), Size);
}

// One instruction begun, with what its execution knows: its condition (from the CPSR), its
// multiplier and where its data goes.
void Machine::Charge(u32 Address, u32 Size)
{
    const bool Thumb = Size == 2;
    cycles::Shape S;
    // The vector area is decoded every time: MEMMAP may show another memory there.
    if (!Thumb && Address - VectorAreaSize < FlashSize - VectorAreaSize && !FlashShapes.empty()) {
        const u32 Index = Address / 4;
        if (!FlashShapeKnown[Index]) {
            FlashShapes[Index] = cycles::Decode(InstructionAt(Address), false);
            FlashShapeKnown[Index] = true;
        }
        S = FlashShapes[Index];
    } else {
        u32 Word = InstructionAt(Address & ~3U);
        if (Thumb && (Address & 2) != 0) {
            Word >>= 16;
        }
        S = cycles::Decode(Word, Thumb);
    }
    View.Cpsr = S.Condition != 0xE ? Cpsr() : 0;
    Cycles += cycles::ExecutedCost(S, Address, Thumb, Address == NextSequential, View, Memory);
    NextSequential = Address + Size;
    ++Executed;
}

void Machine::InstructionHook(u32 Address, u32 Size)
{
    if (Pending || Fault) {
        uc_emu_stop(Core);  // raised by the instruction before: nothing more runs
        return;
    }
    // An interrupt comes before a breakpoint on the same instruction, as on the chip, where a
    // breakpoint acts when the instruction would execute.
    if ((Cycles >= NextCheckCycle || Executed >= SliceEnd) && Boundary(Address)) {
        return;
    }
    if (Debugging) {
        if (Stepping) {
            if (StepStarted) {
                Stopped = StopReason::Stepped;
                uc_emu_stop(Core);
                return;
            }
            StepStarted = true;
        } else if (!SkipBreakpointOnce && Breakpoints.count(Address) != 0) {
            Stopped = StopReason::Breakpoint;
            uc_emu_stop(Core);
            return;
        }
        SkipBreakpointOnce = false;
    }
    Charge(Address, Size);
}

inline void Machine::FinishBlock(u32 Next)
{
    if (!InBlock) {
        return;
    }
    InBlock = false;
    const cycles::BlockCost& B = Running->Entry.Cost;
    Executed = BlockStartInstructions + B.Instructions;
    // A conditional branch that ends the block fell through when the next block follows it.
    Cycles = BlockStartCycles + BlockExtraCycles + B.Cycles - (Next == B.End ? B.FallThroughSaving : 0);
    Memory.Resume(B.LastLine, B.ElapsedOnLastLine);
    NextSequential = B.End;
    if (OnBlock) {
        OnBlock(Running->Entry.Address, Running->Entry.Size, Executed, Cycles);
    }
}

inline void Machine::StartBlock(u32 Address, u32 Size)
{
    Cycles += Memory.Fetch(Address, Address == NextSequential);
    BlockStartInstructions = Executed;
    BlockStartCycles = Cycles;
    BlockExtraCycles = 0;
    Accessed = false;
    CachedBlock& Slot = BlockCache[(Address >> 1) % BlockCacheSize];
    // Unicorn translates an address in one state only, so the address and size tell a block; a
    // block in the RAM may have been rewritten and is costed anew.
    if (Slot.Tag != Address || Slot.Entry.Size != Size) {
        CostOf(Slot, Address, Size, (Cpsr() & CpsrThumb) != 0);
        // Nor is the vector area, which MEMMAP may show from the RAM or the boot block.
        Slot.Tag = Address - RamBase < RamSize || Address < VectorAreaSize ? NoAddress : Address;
        Longest = std::max(Longest, Slot.Entry.Cost.Instructions);
    }
    Running = &Slot;
    InBlock = true;
}

// The block core: on entry to every translated block. The block before is counted in full (it
// ran to its end, or the machine would have stopped inside it); the common case is a few adds
// and a compare.
inline void Machine::BlockHook(u32 Address, u32 Size)
{
    if (PerInstruction) {
        if (BlockObserver) {
            BlockObserver(Address);
        }
        return;  // a single step: the instruction hook counts
    }
    FinishBlock(Address);
    if (BlockObserver) {
        BlockObserver(Address);
    }
    if ((Cycles >= NextCheckCycle || Executed >= SliceEnd) && Boundary(Address)) {
        SkipBreakpointOnce = false;
        return;
    }
    StartBlock(Address, Size);
}

void Machine::SetBlockObserver(std::function<void(u32 Address)> Observer)
{
    if (!BlockObserver && Options.Exact) {
        uc_hook Hook;
        Require(uc_hook_add(Core, &Hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::ObserverHookEntry), this, 1,
                            0),
                "block hook");
    }
    BlockObserver = std::move(Observer);
}

// The exact core's block hook, only for the observer: the instruction hook counts.
void Machine::ObserverHookEntry(uc_engine*, std::uint64_t Address, std::uint32_t, void* Owner)
{
    static_cast<Machine*>(Owner)->BlockObserver(static_cast<u32>(Address));
}

void Machine::BlockHookEntry(uc_engine*, std::uint64_t Address, std::uint32_t Size, void* Owner)
{
    static_cast<Machine*>(Owner)->BlockHook(static_cast<u32>(Address), Size);
}

// A block's cost, the cycles before each of its instructions and its loads and stores, once.
void Machine::CostOf(CachedBlock& Slot, u32 Address, u32 Size, bool Thumb) const
{
    const auto Read = [this, Thumb](u32 At) {
        const u32 Word = InstructionAt(At & ~3U);
        return Thumb && (At & 2) != 0 ? Word >> 16 : Word;
    };
    const u32 Step = Thumb ? 2 : 4;
    const u32 Count = Size / Step;
    Slot.Entry = {Address, Size, Thumb, cycles::BlockCostOf(Read, Address, Count, Thumb, Memory.Settings, &Slot.Prefix)};
    Slot.Accesses.clear();
    unsigned Loads = 0, Stores = 0;
    bool Several = false;
    for (u32 i = 0; i < Count; ++i) {
        const cycles::Shape S = cycles::Decode(Read(Address + i * Step), Thumb);
        if (S.Load || S.Store) {
            Slot.Accesses.push_back({i, S});
            Loads += S.Load ? 1 : 0;
            Stores += S.Store ? 1 : 0;
            Several = Several || S.Index == 3 || S.Index == 7;
        }
    }
    Slot.OnlyLoad = Slot.OnlyStore = -1;
    for (const Access& A : Slot.Accesses) {
        if (!Several && A.Shape.Load && Loads == 1) {
            Slot.OnlyLoad = static_cast<std::int16_t>(A.Index);
        }
        if (!Several && A.Shape.Store && Stores == 1) {
            Slot.OnlyStore = static_cast<std::int16_t>(A.Index);
        }
    }
    // A peripheral is never reached PC-relative (that is the flash) or from the stack pointer.
    unsigned PeripheralLoads = 0, PeripheralStores = 0;
    std::int16_t Load = -1, Store = -1;
    for (const Access& A : Slot.Accesses) {
        if (A.Shape.AddressBase == 15 || A.Shape.AddressBase == 13) {
            continue;
        }
        if (A.Shape.Load) {
            ++PeripheralLoads;
            Load = static_cast<std::int16_t>(A.Index);
        }
        if (A.Shape.Store) {
            ++PeripheralStores;
            Store = static_cast<std::int16_t>(A.Index);
        }
    }
    Slot.OnlyPeripheralLoad = !Several && PeripheralLoads == 1 ? Load : -1;
    Slot.OnlyPeripheralStore = !Several && PeripheralStores == 1 ? Store : -1;
}

// The counts inside the running block, at the instruction at Pc (begun or about to begin).
void Machine::Settle(u32 Pc, bool Begun)
{
    if (!InBlock) {
        return;
    }
    const unsigned Shift = Running->Entry.Thumb ? 1 : 2;
    u32 Count = Running->Entry.Cost.Instructions;
    if (Pc - Running->Entry.Address < Running->Entry.Size) {
        Count = std::min(Count, ((Pc - Running->Entry.Address) >> Shift) + (Begun ? 1 : 0));
    }
    Executed = BlockStartInstructions + Count;
    Cycles = BlockStartCycles + BlockExtraCycles + Running->Prefix[Count];
}

void Machine::ForgetBlocks()
{
    for (CachedBlock& Slot : BlockCache) {
        Slot.Tag = NoAddress;
    }
    FlashShapeKnown.assign(FlashShapeKnown.size(), false);
}

// A breakpoint's own hook (the block core): stop before its instruction.
void Machine::BreakpointHookEntry(uc_engine*, std::uint64_t Address, std::uint32_t, void* Owner)
{
    static_cast<Machine*>(Owner)->BreakpointHook(static_cast<u32>(Address));
}

void Machine::BreakpointHook(u32 Address)
{
    if (PerInstruction || Breakpoints.count(Address) == 0) {
        return;
    }
    if (SkipBreakpointOnce) {
        SkipBreakpointOnce = false;
        return;
    }
    Settle(Address, false);
    InBlock = false;
    NextSequential = Address;
    // An instruction boundary: an interrupt due comes before the breakpoint, as on the chip.
    if ((Cycles >= NextCheckCycle || Executed >= SliceEnd) && Boundary(Address)) {
        return;
    }
    Stopped = StopReason::Breakpoint;
    uc_emu_stop(Core);
}

void Machine::AddBreakpoint(u32 Address)
{
    if (!Breakpoints.insert(Address).second || Options.Exact) {
        return;
    }
    uc_hook Hook;
    if (uc_hook_add(Core, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::BreakpointHookEntry), this, Address,
                    Address) == UC_ERR_OK) {
        BreakpointHooks[Address] = Hook;
    }
    uc_ctl_remove_cache(Core, Address & ~3ULL, (Address & ~3ULL) + 4);
}

void Machine::RemoveBreakpoint(u32 Address)
{
    Breakpoints.erase(Address);
    const auto Found = BreakpointHooks.find(Address);
    if (Found != BreakpointHooks.end()) {
        uc_hook_del(Core, Found->second);
        BreakpointHooks.erase(Found);
        uc_ctl_remove_cache(Core, Address & ~3ULL, (Address & ~3ULL) + 4);
    }
}

// The instruction that makes a data access to Address. The exact core's PC is the instruction's;
// inside a translated block the core's PC is only the block's start, but the registers are up
// to date at every access: the accessing instruction is the first load or store (of that
// direction) at or after the one that made the block's last access whose address, from the
// registers now, spans Address. A block transfer makes several accesses; any other instruction
// one (a swap two). What this cannot tell apart: an earlier load or store of the block whose
// base a later instruction changed to the accessed address (a pointer followed into a
// peripheral within one block); it is then taken for the accessing one.
u32 Machine::Locate(u32 Address, bool Write, bool Peripheral)
{
    if (!InBlock) {
        return Pc();
    }
    const bool Thumb = Running->Entry.Thumb;
    const u32 Step = Thumb ? 2 : 4;
    const u32 Word = Address & ~3U;
    // A block with a single load (store) of one word: no address to work out.
    const std::int16_t Only = Peripheral ? (Write ? Running->OnlyPeripheralStore : Running->OnlyPeripheralLoad)
                                         : (Write ? Running->OnlyStore : Running->OnlyLoad);
    if (Only >= 0) {
        Accessed = true;
        LastAccess = static_cast<u32>(Only);
        LastAccessAddress = Word;
        return Running->Entry.Address + static_cast<u32>(Only) * Step;
    }
    for (const auto& [i, S] : Running->Accesses) {
        if (Accessed && i < LastAccess) {
            continue;
        }
        const u32 At = Running->Entry.Address + i * Step;
        if (!(Write ? S.Store : S.Load) || (Peripheral && (S.AddressBase == 15 || S.AddressBase == 13))) {
            continue;
        }
        const bool Several = S.Index == 3 || S.Index == 7;
        if (Accessed && i == LastAccess && (!Several || Word == LastAccessAddress)) {
            continue;  // that one has made its access
        }
        const u32 First = cycles::AddressOf(S, At, Thumb, View) & ~3U;
        if (Word - First < cycles::SpanOf(S)) {
            Accessed = true;
            LastAccess = i;
            LastAccessAddress = Word;
            return At;
        }
    }
    return Running->Entry.Address;  // not found: the block's start
}

u32 Machine::Where() const { return AccessPc.value_or(Pc()); }

// A peripheral access: the count settled to the accessing instruction, its model brought up to
// that cycle, and the bus's waits charged.
void Machine::BusAccess(u32 Address, bool Write)
{
    AccessPc = Locate(Address, Write, true);
    Settle(*AccessPc, true);
    Chip.AdvanceModelAt(Address, CpuCycles());
    const u32 Waits = cycles::BusWaits(Address);
    Cycles += Waits;
    BlockExtraCycles += Waits;
}

u64 Machine::MmioRead(u32 Address, unsigned Size)
{
    BusAccess(Address, false);
    // A read that changes what interrupts (U0IIR, U0RBR, VICVectAddr) moves the VIC's lines.
    // The access goes to the model with its size and lane (a word-register model takes the word).
    Size = Size == 1 || Size == 2 ? Size : 4;
    const u32 Value = Chip.TheBus.Read(Address & ~(Size - 1), Size);
    AccessPc.reset();
    return Value;
}

void Machine::MmioWrite(u32 Address, unsigned Size, u64 Value)
{
    BusAccess(Address, true);
    Size = Size == 1 || Size == 2 ? Size : 4;
    Chip.TheBus.Write(Address & ~(Size - 1), Size, static_cast<u32>(Value));
    AccessPc.reset();
    // The write may start something with an event of its own (a timer, a byte to shift out), or
    // send a byte out at once; the next boundary looks.
    const u64 Event = Chip.NextEventCycleAt(Address);
    if (Event != model::NoEvent) {
        NextTimeCycle = std::min(NextTimeCycle, Event);
    }
    CheckDue();
}

void Machine::LinesMoved() { CheckDue(); }

// Stopping inside a block would have the core run the stopping access's instruction again, so
// the stop waits for the next boundary.
void Machine::Stop()
{
    StopAsked = true;
    CheckDue();
}

void Machine::ReceiveFromWire(FrameBytes Frame)
{
    if (Wire.size() >= WireQueueLimit) {
        return;
    }
    if (Frame.size() < MinFrame) {
        Frame.resize(MinFrame, 0);
    }
    const u64 Now = CpuCycles();
    const u64 Arrives = std::max(Now, WireFreeAtCycle);
    const u64 Nanoseconds = (Frame.size() + WireOverheadBytes) * WireNanosecondsPerByte;
    WireFreeAtCycle = Arrives + Nanoseconds * ClockHz / 1000000000ULL;
    Wire.push_back({std::move(Frame), Arrives});
    NextTimeCycle = std::min(NextTimeCycle, Arrives);
    CheckDue();
}

// Runs the core until something stops it. An exception raised on the way stops the core with
// the state it was raised in; it is taken here and the core goes on at its vector. Unicorn ends
// the run with an error at an undefined instruction (the PC on it) and at a fetch from no memory
// (the PC on the address), never entering an exception itself.
StopReason Machine::Execute()
{
    constexpr u32 IapEntry = 0x7FFFFFF0;
    Stopped.reset();
    Debugging = Stepping || !Breakpoints.empty();
    SkipBreakpointOnce = Breakpoints.count(Pc()) != 0;
    bool Entered = false;
    for (;;) {
        NextCheckCycle = 0;
        NextTimeCycle = 0;
        InBlock = false;
        const u64 Begin = Pc() | ((Cpsr() & CpsrThumb) != 0 ? 1 : 0);
        const uc_err Result = uc_emu_start(Core, Begin, NeverUntil, 0, 0);
        if (!FlashUndo.empty()) {
            UndoFlashStores();
        }
        if (Result != UC_ERR_OK && !Fault && !Pending) {
            const u32 At = Pc();
            switch (Result) {
            case UC_ERR_INSN_INVALID: RaiseException("undefined instruction", "", At); break;
            case UC_ERR_FETCH_UNMAPPED:
            case UC_ERR_FETCH_PROT:
            case UC_ERR_FETCH_UNALIGNED:
                // The boot loader's IAP entry: the chip's flash programming from the firmware
                // is not modelled, so a call is said as what it is.
                RaiseException("prefetch abort",
                               (At & ~1U) == IapEntry ? "a call of the boot loader's IAP entry 0x7FFFFFF1, not modelled"
                                                      : "no memory to fetch from",
                               At);
                break;
            default: RaiseException("data abort", uc_strerror(Result), At); break;
            }
        }
        Settle(Pc(), false);
        InBlock = false;
        if (!Pending) {
            break;
        }
        const ExceptionReport Raised = std::move(*Pending);
        Pending.reset();
        if (!TakeException(Raised)) {
            break;
        }
        Entered = true;
        if (Stopped || Stepping) {
            break;  // a step ends at the vector
        }
        SkipBreakpointOnce = false;
    }
    if (Fault) {
        // The debugger finds the core on the instruction the report gives.
        const u32 At = Fault->Pc | (Fault->Thumb() ? 1 : 0);
        uc_reg_write(Core, UC_ARM_REG_PC, &At);
        return StopReason::Exception;
    }
    if (Entered && Stepping && !Stopped) {
        return StopReason::Stepped;
    }
    return Stopped.value_or(StopReason::Requested);
}

StopReason Machine::Run(u64 Until)
{
    if (Fault) {
        return StopReason::Exception;
    }
    SliceEnd = Until;
    SliceEndCycle = NoSliceEnd;
    return Execute();
}

StopReason Machine::RunCycles(u64 UntilCycle)
{
    if (Fault) {
        return StopReason::Exception;
    }
    SliceEnd = NoSliceEnd;
    SliceEndCycle = UntilCycle;
    return Execute();
}

StopReason Machine::Step()
{
    if (Fault) {
        return StopReason::Exception;
    }
    SliceEnd = NoSliceEnd;
    SliceEndCycle = NoSliceEnd;
    Stepping = true;
    StepStarted = false;
    // The block core steps with the instruction hook, in blocks translated anew for it.
    uc_hook Hook = 0;
    const bool Added = !Options.Exact &&
                       uc_hook_add(Core, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::InstructionHookEntry),
                                   this, 1, 0) == UC_ERR_OK;
    if (Added) {
        PerInstruction = true;
        uc_ctl_flush_tlb(Core);
    }
    const StopReason Result = Execute();
    if (Added) {
        uc_hook_del(Core, Hook);
        uc_ctl_flush_tlb(Core);
        PerInstruction = false;
    }
    Stepping = false;
    return Result;
}

// A debugger's access is all or nothing: every byte is looked at before the first is read (a read
// of a register has its side effects) or written.
bool Machine::ReadMemory(u32 Address, std::uint8_t* Data, u32 Size)
{
    for (u32 i = 0; i < Size; ++i) {
        const u32 At = Address + i;
        u32 Offset = 0;
        if (!IsMemory(At) && Chip.TheBus.Find(At & ~3U, Offset) == nullptr) {
            return false;
        }
    }
    for (u32 i = 0; i < Size; ++i) {
        const u32 At = Address + i;
        if (At - FlashBase < FlashSize) {
            Data[i] = FlashBytes[At - FlashBase];
        } else if (At - RamBase < RamSize) {
            Data[i] = RamBytes[At - RamBase];
        } else if (Chip.EthernetRam.Holds(At, 1)) {
            Data[i] = Chip.EthernetRam.Byte(At);
        } else {
            DebuggerAccess = true;
            Data[i] = static_cast<std::uint8_t>(Chip.TheBus.Read32(At & ~3U) >> (8 * (At & 3)));
            DebuggerAccess = false;
        }
    }
    return true;
}

bool Machine::IsMemory(u32 At) const
{
    return At - FlashBase < FlashSize || At - RamBase < RamSize || Chip.EthernetRam.Holds(At, 1);
}

bool Machine::WriteMemory(u32 Address, const std::uint8_t* Data, u32 Size)
{
    for (u32 i = 0; i < Size; ++i) {
        if (!IsMemory(Address + i)) {
            return false;
        }
    }
    for (u32 i = 0; i < Size; ++i) {
        const u32 At = Address + i;
        if (At - FlashBase < FlashSize) {
            // A debugger may patch the flash (the probe programs it); the core sees the change.
            FlashBytes[At - FlashBase] = Data[i];
            uc_ctl_remove_cache(Core, At & ~3ULL, (At & ~3ULL) + 4);
            ForgetBlocks();
        } else if (At - RamBase < RamSize) {
            RamBytes[At - RamBase] = Data[i];
        } else {
            Chip.EthernetRam.SetByte(At, Data[i]);
        }
        // The vector area shows another memory: the debugger writes that memory.
        if (std::uint8_t* Backing = VectorBacking(); Backing != nullptr && At < VectorAreaSize) {
            Backing[At] = Data[i];
        }
    }
    RefreshVectorArea();
    return true;
}

}  // namespace emu
