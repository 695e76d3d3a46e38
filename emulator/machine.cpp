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

u64 CeilDiv(u64 A, u64 B) { return A / B + (A % B != 0 ? 1 : 0); }

// MSR to a status register, a data-processing instruction with S that writes the PC (subs pc, lr),
// a load multiple with ^ that loads the PC: the instructions after which the I bit may be clear.
bool MayWriteCpsr(u32 Word)
{
    return (Word & 0x0DB0F000) == 0x0120F000 || (Word & 0x0C10F000) == 0x0010F000 || (Word & 0x0E508000) == 0x08508000;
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
    Require(uc_hook_add(Core, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::CodeHookEntry), this, 1, 0),
            "code hook");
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
    // made it, has the next instruction look at them.
    Chip.Vic.IrqOutput.OnChange = [this](bool) { LinesMoved(); };
    Chip.Vic.FiqOutput.OnChange = [this](bool) { LinesMoved(); };
    // What has run up to a clock tree write ran on the old clocks.
    Chip.Scb.ClocksChanging = [this] { Chip.AdvanceTo(CpuCycles()); };
    Chip.Scb.ClocksChanged = [this] { ClockMayHaveChanged(); };
    Chip.Scb.MemoryMapped = [this](u32 Map) { MapVectors(static_cast<VectorMap>(Map)); };
    Chip.Scb.OnPllOutOfRange = [this](const std::string& Text) {
        char Where[32];
        std::snprintf(Where, sizeof Where, " (PC 0x%08X)", Pc());
        if (OnReport) {
            OnReport(Text + Where);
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
            RaiseException("EMAC DMA error", F.Text, Pc());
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
    const unsigned __int128 Cycles = CpuCycles() - ClockSegmentCycles;
    const u64 Ps = ClockSegmentPs + static_cast<u64>(Cycles * 1000000000000ULL / ClockHz);
    return Ps / 1000;
}

void Machine::ClockMayHaveChanged()
{
    const u32 Now = Chip.Scb.CpuClockHz();
    if (Now == ClockHz || Now == 0) {
        return;
    }
    const unsigned __int128 Cycles = CpuCycles() - ClockSegmentCycles;
    ClockSegmentPs += static_cast<u64>(Cycles * 1000000000000ULL / ClockHz);
    ClockSegmentCycles = CpuCycles();
    ClockHz = Now;
}

void Machine::Report(u32 Address, const std::string& Text)
{
    if (DebuggerAccess) {
        return;  // the debugger looked at something no model answers; the image did not
    }
    if (Options.Strict) {
        RaiseException("data abort", Text, Pc());
        return;
    }
    if (!Reported.insert(Address).second) {
        return;
    }
    char Where[48];
    std::snprintf(Where, sizeof Where, " at PC 0x%08X (reported once)", Pc());
    if (OnReport) {
        OnReport(Text + Where);
    }
}

// The machine's state at the exception, kept for its report; the core stops and the exception
// is taken (or stops the machine) before anything else runs.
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
        NextCheckAt = 0;
    }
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
    RaiseException("data abort", std::to_string(Size) + "-byte store to the flash at " + model::Hex(Address), Pc());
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
                       Pc());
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
    RaiseException("data abort", Text, Pc());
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
    NextTimeAt = SliceEnd;
    const u64 Event = Chip.NextEventCycle();
    if (Event != model::NoEvent) {
        NextTimeAt = std::min(NextTimeAt, CeilDiv(Event, CyclesPerInstruction));
    }
    if (!Wire.empty()) {
        NextTimeAt = std::min(NextTimeAt, CeilDiv(Wire.front().ArrivesAtCycle, CyclesPerInstruction));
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

// Before the instruction at Address, when time has come to an event or a register access may
// have changed the IRQ line. True when the instruction is not to run now (the machine stops, or
// the core enters the IRQ exception instead).
bool Machine::Check(u32 Address)
{
    if (Executed >= NextTimeAt) {
        SyncPeripherals();
    }
    FlushConsole();
    if (Fault || Pending) {
        uc_emu_stop(Core);
        return true;  // the EMAC's DMA raised its error with a frame from the wire
    }
    if (Executed >= SliceEnd) {
        Stopped = StopReason::SliceEnd;
        uc_emu_stop(Core);
        return true;
    }
    if (IrqCommitted) {
        TakeIrq(Address);
        IrqCommitted = false;
        return true;
    }
    NextCheckAt = NextTimeAt;
    FullCheckDue = false;
    MaskedRequest = false;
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
        } else {
            // Requested but masked: only an instruction that writes the CPSR can unmask it
            // (see CodeHook); in Thumb state every instruction is looked at.
            MaskedRequest = (Status & CpsrThumb) == 0;
            FullCheckDue = !MaskedRequest;
        }
        NextCheckAt = Executed + 1;
    }
    return false;
}

// The IRQ exception as the core takes it: the CPSR goes to SPSR_irq, the core enters IRQ mode
// in ARM state with IRQ masked, LR_irq holds the address of the instruction not yet run plus 4,
// and execution goes on at the IRQ vector, whose instruction reads VICVectAddr.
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
    NextCheckAt = Executed + 1;
}

// Before every instruction; the common case is one compare and one count.
void Machine::CodeHookEntry(uc_engine*, std::uint64_t Address, std::uint32_t, void* Owner)
{
    auto* M = static_cast<Machine*>(Owner);
    if (M->Executed < M->NextCheckAt && !M->Debugging) {
        ++M->Executed;
        return;
    }
    M->CodeHook(static_cast<u32>(Address));
}

void Machine::SetBlockObserver(std::function<void(u32 Address)> Observer)
{
    if (!BlockObserver) {
        uc_hook Hook;
        Require(uc_hook_add(Core, &Hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::BlockHookEntry), this, 1, 0),
                "block hook");
    }
    BlockObserver = std::move(Observer);
}

void Machine::BlockHookEntry(uc_engine*, std::uint64_t Address, std::uint32_t, void* Owner)
{
    static_cast<Machine*>(Owner)->BlockObserver(static_cast<u32>(Address));
}

u32 Machine::InstructionAt(u32 Address) const
{
    const std::uint8_t* At = nullptr;
    if (Address - FlashBase <= FlashSize - 4) {
        At = &FlashBytes[Address - FlashBase];
    } else if (Address - RamBase <= RamSize - 4) {
        At = &RamBytes[Address - RamBase];
    } else {
        return 0xFFFFFFFF;  // unknown: taken as one that may write the CPSR
    }
    return u32{At[0]} | u32{At[1]} << 8 | u32{At[2]} << 16 | u32{At[3]} << 24;
}

void Machine::CodeHook(u32 Address)
{
    if (Pending || Fault) {
        uc_emu_stop(Core);  // raised by the instruction before: nothing more runs
        return;
    }
    if (MaskedRequest && !FullCheckDue && !Debugging && Executed < NextTimeAt) {
        FullCheckDue = MayWriteCpsr(InstructionAt(Address));
        NextCheckAt = Executed + 1;
        ++Executed;
        return;
    }
    // An interrupt comes before a breakpoint on the same instruction, as on the chip, where a
    // breakpoint acts when the instruction would execute.
    if (Executed >= NextCheckAt && Check(Address)) {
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
    ++Executed;
}

u64 Machine::MmioRead(u32 Address, unsigned Size)
{
    Chip.AdvanceModelAt(Address, CpuCycles());
    // A read that changes what interrupts (U0IIR, U0RBR, VICVectAddr) moves the VIC's lines.
    // The access goes to the model with its size and lane (a word-register model takes the word).
    Size = Size == 1 || Size == 2 ? Size : 4;
    return Chip.TheBus.Read(Address & ~(Size - 1), Size);
}

void Machine::MmioWrite(u32 Address, unsigned Size, u64 Value)
{
    Chip.AdvanceModelAt(Address, CpuCycles());
    Size = Size == 1 || Size == 2 ? Size : 4;
    Chip.TheBus.Write(Address & ~(Size - 1), Size, static_cast<u32>(Value));
    // The write may start something with an event of its own (a timer, a byte to shift out), or
    // send a byte out at once; the next instruction looks.
    const u64 Event = Chip.NextEventCycleAt(Address);
    if (Event != model::NoEvent) {
        NextTimeAt = std::min(NextTimeAt, CeilDiv(Event, CyclesPerInstruction));
    }
    NextCheckAt = 0;
    FullCheckDue = true;
}

void Machine::LinesMoved()
{
    NextCheckAt = 0;
    FullCheckDue = true;
}

void Machine::Stop()
{
    Stopped = StopReason::Requested;
    uc_emu_stop(Core);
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
    NextTimeAt = std::min(NextTimeAt, CeilDiv(Arrives, CyclesPerInstruction));
    NextCheckAt = 0;
    FullCheckDue = true;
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
        NextCheckAt = 0;
        NextTimeAt = 0;
        FullCheckDue = true;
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
    return Execute();
}

StopReason Machine::Step()
{
    if (Fault) {
        return StopReason::Exception;
    }
    SliceEnd = NoSliceEnd;
    Stepping = true;
    StepStarted = false;
    const StopReason Result = Execute();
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
