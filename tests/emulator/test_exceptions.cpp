// The exceptions as the ARM7TDMI-S takes them through its vectors, from ARM and from Thumb state:
// software interrupt, undefined instruction, prefetch and data abort, FIQ; the handlers that can
// never return, which stop the board with its report; Thumb code with ARM vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "tests/emulator/armcode.h"

namespace {

using namespace armcode;
using emu::Machine;
using emu::StopReason;

constexpr u32 VICIntSelect = 0xFFFFF00C, VICIntEnable = 0xFFFFF010, VICSoftInt = 0xFFFFF018;
constexpr u32 VICSoftIntClear = 0xFFFFF01C, VICVectAddr0 = 0xFFFFF100, VICVectAddr = 0xFFFFFF00;
constexpr u32 Timer0 = 0xE0004000;
constexpr u32 ModeMask = 0x1F, ThumbBit = 0x20, FiqMasked = 0x40, IrqMasked = 0x80;
constexpr u32 ModeUser = 0x10, ModeFiq = 0x11, ModeSupervisor = 0x13, ModeAbort = 0x17,
              ModeUndefined = 0x1B;
constexpr u32 Unclaimed = 0xE0000000;  // the watchdog: on the chip, without a model here

constexpr u32 ReturningHandlerAt = 0x200;  // software interrupt, undefined instruction: movs pc, lr
constexpr u32 AbortHandlerAt = 0x280;      // both aborts: movs pc, r12 (r12 set by the test)
constexpr u32 FiqHandlerAt = 0x300;
constexpr u32 IrqHandlerAt = 0x380;
constexpr u32 SpinningAt = 0x3F0;  // b .
constexpr u32 MainAt = 0x400, ThumbAt = 0x800;

// What each handler saw at entry, in the RAM: CPSR, SPSR, LR, how often it ran and r8.
constexpr u32 RecordAt = emu::RamBase + 0x100;
constexpr u32 SequenceAt = emu::RamBase + 0x1F0;  // one hex digit per handler run, in order
enum Slot : u32 { Returning, Abort, Fiq, Irq };
struct Seen {
    u32 Cpsr, Spsr, Lr, Count, R8;
};

void Record(Program& H, Slot S)
{
    H.Load(r4, RecordAt + 32 * S);
    H.Emit(MrsCpsr(r5));
    H.Emit(Str(r5, r4, 0));
    H.Emit(MrsSpsr(r5));
    H.Emit(Str(r5, r4, 4));
    H.Emit(Str(lr, r4, 8));
    H.Emit(Ldr(r5, r4, 12));
    H.Emit(AddImm(r5, r5, 1));
    H.Emit(Str(r5, r4, 12));
    H.Emit(Str(r8, r4, 16));
    H.Load(r4, SequenceAt);
    H.Emit(Ldr(r5, r4));
    H.Emit(0xE1A05205);  // mov r5, r5, lsl #4
    H.Emit(AddImm(r5, r5, S + 1));
    H.Emit(Str(r5, r4));
}

void Clear(Program& H, u32 Register, u32 Value)
{
    H.Load(r4, Register);
    H.Emit(Mov(r5, Value));
    H.Emit(Str(r5, r4));
}

// Vectors as start-up code has them: a branch, loads of the PC from a table, the IRQ vector
// reading VICVectAddr; handlers that record and return.
std::vector<std::uint8_t> Flash()
{
    std::vector<std::uint8_t> F(emu::FlashSize, 0xFF);
    Program Vectors(0);
    Vectors.Emit(BranchToSelf);
    Vectors.BranchTo(ReturningHandlerAt);  // undefined instruction
    Vectors.Emit(LdrPcLiteral(0x18));      // software interrupt
    Vectors.Emit(LdrPcLiteral(0x18));      // prefetch abort
    Vectors.Emit(LdrPcLiteral(0x18));      // data abort
    Vectors.Emit(Nop);
    Vectors.Emit(LoadPcFromVic);
    Vectors.Emit(LdrPcLiteral(0x18));  // FIQ
    for (const u32 Word : {0U, 0U, ReturningHandlerAt, AbortHandlerAt, AbortHandlerAt, 0U, 0U, FiqHandlerAt}) {
        Vectors.Emit(Word);
    }
    Place(F, Vectors);

    Program Returning(ReturningHandlerAt);
    Record(Returning, Slot::Returning);
    Returning.Emit(MovsPc(lr));
    Place(F, Returning);
    Program Aborting(AbortHandlerAt);
    Record(Aborting, Slot::Abort);
    Aborting.Emit(MovsPc(r12));
    Place(F, Aborting);
    Program Fast(FiqHandlerAt);
    Record(Fast, Slot::Fiq);
    Clear(Fast, Timer0, 1);  // T0IR: the match interrupt
    Clear(Fast, VICSoftIntClear, 0x10);
    Fast.Emit(ReturnFromIrq);
    Place(F, Fast);
    Program Normal(IrqHandlerAt);
    Record(Normal, Slot::Irq);
    Clear(Normal, VICSoftIntClear, 1);
    Clear(Normal, VICVectAddr, 0);
    Normal.Emit(ReturnFromIrq);
    Place(F, Normal);
    Program Spinning(SpinningAt);
    Spinning.Emit(BranchToSelf);
    Place(F, Spinning);
    return F;
}

void PlaceThumb(std::vector<std::uint8_t>& F, const std::vector<thumb::u16>& Code)
{
    for (std::size_t i = 0; i < Code.size(); ++i) {
        F.at(ThumbAt + 2 * i) = static_cast<std::uint8_t>(Code[i]);
        F.at(ThumbAt + 2 * i + 1) = static_cast<std::uint8_t>(Code[i] >> 8);
    }
}

// The per-instruction core, for the cases that look at the instruction an interrupt comes before
// (the block core takes it at the next block boundary: in straight-line code, the rest of a block).
constexpr emu::MachineOptions ExactCore{false, false, false, true};

struct Board {
    explicit Board(emu::MachineOptions Options = {}) : M(Options)
    {
        M.OnReport = [this](const std::string& Text) { Reports.push_back(Text); };
    }
    // Main (and Thumb code, when given) into the flash, the core at Main in Supervisor mode.
    void Start(const Program& Main, const std::vector<thumb::u16>& Thumb = {},
               std::vector<std::uint8_t> Contents = Flash())
    {
        Place(Contents, Main);
        PlaceThumb(Contents, Thumb);
        M.ProgramFlash(Contents);
        M.Reset();
        M.SetRegister(15, MainAt);
    }
    Seen Saw(Slot S)
    {
        Seen Out{};
        EXPECT_TRUE(M.ReadMemory(RecordAt + 32 * S, reinterpret_cast<std::uint8_t*>(&Out), sizeof Out));
        return Out;
    }
    u32 Sequence()
    {
        u32 Value = 0;
        EXPECT_TRUE(M.ReadMemory(SequenceAt, reinterpret_cast<std::uint8_t*>(&Value), 4));
        return Value;
    }
    Machine M;
    std::vector<std::string> Reports;
};

std::string Hex(u32 Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08X", Value);
    return Text;
}

struct TakenCase {
    const char* Kind;
    bool Thumb;
    u32 Faulting;  // an ARM word or a Thumb halfword; r3 holds Target
    u32 Target;
    bool Strict;
    bool AtTarget;  // the exception is at Target, not at the instruction
    Slot Handler;
    u32 Mode;
    u32 LinkOffset;  // LR past the exception's address
};

// Each kind from User mode in both states: the handler runs in its mode in ARM state with IRQ
// masked and FIQ as it was, the SPSR holds the interrupted state, LR is set as the core sets it,
// and the handler's return goes on in the interrupted state. Each is reported once.
TEST(Exceptions, TakenThroughTheirVectorsFromArmAndThumbState)
{
    const TakenCase Cases[] = {
        {"undefined instruction", false, Clz, 0, false, false, Returning, ModeUndefined, 4},
        {"undefined instruction", true, thumb::Undefined, 0, false, false, Returning, ModeUndefined, 2},
        {"software interrupt", false, Swi, 0, false, false, Returning, ModeSupervisor, 4},
        {"software interrupt", true, thumb::Swi, 0, false, false, Returning, ModeSupervisor, 2},
        {"prefetch abort", false, MovReg(pc, r3), Unclaimed, false, true, Abort, ModeAbort, 4},
        {"prefetch abort", true, thumb::Bx(r3), Unclaimed | 1, false, true, Abort, ModeAbort, 4},
        {"data abort", false, Ldr(r2, r3), Unclaimed, true, false, Abort, ModeAbort, 8},
        {"data abort", true, thumb::Ldr(r2, r3), Unclaimed, true, false, Abort, ModeAbort, 8},
    };
    for (const TakenCase& Case : Cases) {
        const std::string Name = std::string(Case.Kind) + (Case.Thumb ? " from Thumb" : " from ARM");
        Board B(emu::MachineOptions{false, Case.Strict, false});
        Program Main(MainAt);
        Main.Emit(MsrCpsrControl(ModeUser));
        Main.Load(r3, Case.Target);
        u32 At = 0;
        u32 Done = 0;
        std::vector<thumb::u16> Thumb;
        if (Case.Thumb) {
            At = ThumbAt;
            Done = ThumbAt + 4;
            Main.Load(r12, ThumbAt + 2);
            Main.Load(r0, ThumbAt | 1);
            Main.Emit(Bx(r0));
            Thumb = {static_cast<thumb::u16>(Case.Faulting), thumb::MovImm(r7, 0x55), thumb::BranchToSelf};
        } else {
            Main.Load(r12, Main.Here() + 8);
            At = Main.Here();
            Main.Emit(Case.Faulting);
            Main.Emit(Mov(r7, 0x55));
            Done = Main.Here();
            Main.Emit(BranchToSelf);
        }
        B.Start(Main, Thumb);
        B.M.AddBreakpoint(Done);

        ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint) << Name;
        const u32 Address = Case.AtTarget ? Case.Target & ~1U : At;
        const Seen S = B.Saw(Case.Handler);
        const u32 State = Case.Thumb ? ThumbBit : 0;
        EXPECT_EQ(S.Count, 1U) << Name;
        EXPECT_EQ(S.Cpsr & (ModeMask | ThumbBit | IrqMasked | FiqMasked), Case.Mode | IrqMasked) << Name;
        EXPECT_EQ(S.Spsr & (ModeMask | ThumbBit), ModeUser | State) << Name;
        EXPECT_EQ(S.Lr, Address + Case.LinkOffset) << Name;
        EXPECT_EQ(B.M.Register(r7), 0x55U) << Name << ": the interrupted code went on";
        EXPECT_EQ(B.M.Cpsr() & (ModeMask | ThumbBit), ModeUser | State) << Name;
        EXPECT_EQ(B.M.ExceptionsTaken(), 1U) << Name;
        EXPECT_FALSE(B.M.Exception().has_value()) << Name;
        ASSERT_EQ(B.Reports.size(), 1U) << Name;
        const std::string& Said = B.Reports.back();
        EXPECT_EQ(Said.find(Case.Kind), 0U) << Said;
        EXPECT_NE(Said.find(Hex(Address) + (Case.Thumb ? " (Thumb)" : "") + " in User mode"),
                  std::string::npos)
            << Said;
    }
}

// The same software interrupt three times: taken three times, said once.
TEST(Exceptions, ReportedOncePerPc)
{
    Board B;
    Program Main(MainAt);
    Main.Emit(Mov(r6, 3));
    const u32 Loop = Main.Here();
    Main.Emit(Swi);
    Main.Emit(0xE2566001);  // subs r6, r6, #1
    Main.Emit(0x1A000000 | (((Loop - (Main.Here() + 8)) >> 2) & 0xFFFFFF));  // bne Loop
    const u32 Done = Main.Here();
    Main.Emit(BranchToSelf);
    B.Start(Main);
    B.M.AddBreakpoint(Done);
    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    EXPECT_EQ(B.Saw(Returning).Count, 3U);
    EXPECT_EQ(B.M.ExceptionsTaken(), 3U);
    ASSERT_EQ(B.Reports.size(), 1U);
    EXPECT_EQ(B.Reports[0],
              "software interrupt at " + Hex(Loop) + " in Supervisor mode, taken at 0x08 (reported once)");
}

// IAP is not modelled: a firmware's call of the boot loader's IAP entry ends in a prefetch
// abort that names it, taken like any other.
TEST(Exceptions, AnIapCallIsSaidAsOne)
{
    Board B;
    Program Main(MainAt);
    Main.Load(r3, 0x7FFFFFF1);
    Main.Emit(Bx(r3));
    B.Start(Main);
    B.M.AddBreakpoint(AbortHandlerAt);
    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    EXPECT_EQ(B.M.ExceptionsTaken(), 1U);
    ASSERT_EQ(B.Reports.size(), 1U);
    EXPECT_EQ(B.Reports[0].find("prefetch abort at 0x7FFFFFF0 (Thumb)"), 0U) << B.Reports[0];
    EXPECT_NE(B.Reports[0].find("IAP entry 0x7FFFFFF1, not modelled"), std::string::npos) << B.Reports[0];
}

struct StopCase {
    const char* Name;
    u32 Vector;   // the software interrupt's, at 0x08
    u32 Literal;  // at 0x28, where ldr pc, [pc, #0x18] finds it
    bool Thumb;
    bool StopOnException;
};

// A handler that can never return, and any exception with StopOnException: the board stops with
// the state at the exception (nothing entered), and the core on the faulting instruction.
TEST(Exceptions, AHandlerThatCanNeverReturnStopsTheBoardWithTheReport)
{
    const u32 BranchToSpinning = 0xEA000000 | ((SpinningAt - (8 + 8)) >> 2);
    const StopCase Cases[] = {
        {"the vector branches to itself", BranchToSelf, ReturningHandlerAt, false, false},
        {"the vector branches to a handler that does", BranchToSpinning, ReturningHandlerAt, true, false},
        {"the vector loads the PC with one that does", LdrPcLiteral(0x18), SpinningAt, true, false},
        {"the handler returns, stop on exception", LdrPcLiteral(0x18), ReturningHandlerAt, false, true},
    };
    for (const StopCase& Case : Cases) {
        emu::MachineOptions Options;
        Options.StopOnException = Case.StopOnException;
        Board B(Options);
        std::vector<std::uint8_t> Contents = Flash();
        for (int Byte = 0; Byte < 4; ++Byte) {
            Contents[0x08 + Byte] = static_cast<std::uint8_t>(Case.Vector >> (8 * Byte));
            Contents[0x28 + Byte] = static_cast<std::uint8_t>(Case.Literal >> (8 * Byte));
        }
        Program Main(MainAt);
        Main.Emit(MsrCpsrControl(ModeUser | IrqMasked));
        Main.Emit(Mov(r5, 0x5A));
        u32 At = 0;
        if (Case.Thumb) {
            Main.Load(r0, ThumbAt | 1);
            Main.Emit(Bx(r0));
            At = ThumbAt + 2;
        } else {
            At = Main.Here();
            Main.Emit(Swi);
        }
        Main.Emit(BranchToSelf);
        B.Start(Main, {thumb::Nop, thumb::Swi, thumb::BranchToSelf}, Contents);

        ASSERT_EQ(B.M.Run(1000), StopReason::Exception) << Case.Name;
        const emu::ExceptionReport& R = *B.M.Exception();
        EXPECT_EQ(R.Kind, "software interrupt") << Case.Name;
        EXPECT_EQ(R.Pc, At) << Case.Name;
        EXPECT_EQ(R.Cpsr & (ModeMask | ThumbBit), ModeUser | (Case.Thumb ? ThumbBit : 0)) << Case.Name;
        EXPECT_EQ(R.Registers[r5], 0x5AU) << Case.Name;
        EXPECT_EQ(R.Instruction, Case.Thumb ? u32{thumb::Swi} : Swi) << Case.Name;
        EXPECT_EQ(B.M.Pc(), At) << Case.Name << ": the debugger sees the faulting instruction";
        EXPECT_EQ(B.M.Cpsr() & (ModeMask | ThumbBit), R.Cpsr & (ModeMask | ThumbBit)) << Case.Name;
        EXPECT_EQ(B.M.ExceptionsTaken(), 0U) << Case.Name;
        EXPECT_EQ(B.Saw(Returning).Count, 0U) << Case.Name;
        EXPECT_EQ(B.M.Run(B.M.Instructions() + 1000), StopReason::Exception) << Case.Name << ": stays stopped";
    }
}

// Timer0's match routed to FIQ: taken at 0x1C in FIQ mode with its own r8, both interrupts masked,
// LR the interrupted instruction + 4; held off while the F bit is set.
TEST(Fiq, FromATimerChannelWithTheBankedRegistersUnlessMasked)
{
    for (const bool Masked : {false, true}) {
        Board B;
        Program Main(MainAt);
        Main.Emit(MsrCpsrControl(IrqMasked | FiqMasked | ModeFiq));
        Main.Emit(Mov(r8, 0x77));
        Main.Emit(MsrCpsrControl(IrqMasked | FiqMasked | ModeSupervisor));
        Main.Emit(Mov(r8, 0x11));
        Main.Load(r0, VICIntSelect);
        Main.Emit(Mov(r1, 0x10));  // channel 4, Timer0
        Main.Emit(Str(r1, r0));
        Main.Emit(Str(r1, r0, VICIntEnable - VICIntSelect));
        Main.Load(r0, Timer0);
        Main.Emit(Mov(r1, 99));
        Main.Emit(Str(r1, r0, 0x18));  // MR0
        Main.Emit(Mov(r1, 1));
        Main.Emit(Str(r1, r0, 0x14));  // MCR: interrupt on MR0
        Main.Emit(MsrCpsrControl(ModeUser | (Masked ? FiqMasked : 0)));
        Main.Emit(Str(r1, r0, 0x04));  // TCR: count
        const u32 Spin = Main.Here();
        Main.Emit(BranchToSelf);
        B.Start(Main);

        ASSERT_EQ(B.M.Run(2000), StopReason::SliceEnd);
        const Seen S = B.Saw(Fiq);
        EXPECT_EQ(B.M.Pc(), Spin);
        EXPECT_EQ(B.M.Register(r8), 0x11U) << "the interrupted mode's r8 is untouched";
        EXPECT_EQ(B.M.Cpsr() & ModeMask, ModeUser);
        if (Masked) {
            EXPECT_EQ(S.Count, 0U);
            EXPECT_EQ(B.M.FiqsTaken(), 0U);
            continue;
        }
        EXPECT_EQ(S.Count, 1U);
        EXPECT_EQ(B.M.FiqsTaken(), 1U);
        EXPECT_EQ(B.M.IrqsTaken(), 0U);
        EXPECT_EQ(S.Cpsr & (ModeMask | ThumbBit | IrqMasked | FiqMasked), ModeFiq | IrqMasked | FiqMasked);
        EXPECT_EQ(S.Spsr & (ModeMask | IrqMasked | FiqMasked), ModeUser);
        EXPECT_EQ(S.Lr, Spin + 4);
        EXPECT_EQ(S.R8, 0x77U) << "FIQ mode's own r8";
    }
}

// FIQ and IRQ requested by the same store: FIQ first; its entry masks IRQ, which follows once it
// has returned (from User mode, not nested in FIQ).
TEST(Fiq, ComesBeforeIrq)
{
    Board B(ExactCore);
    Program Main(MainAt);
    Main.Load(r0, VICVectAddr0);
    Main.Load(r1, IrqHandlerAt);
    Main.Emit(Str(r1, r0));
    Main.Load(r0, VICIntSelect);
    Main.Emit(Mov(r1, 0x10));
    Main.Emit(Str(r1, r0));
    Main.Emit(Mov(r1, 0x11));
    Main.Emit(Str(r1, r0, VICIntEnable - VICIntSelect));
    Main.Emit(MsrCpsrControl(ModeUser));
    Main.Emit(Str(r1, r0, VICSoftInt - VICIntSelect));
    const u32 Next = Main.Here();
    Main.Emit(Mov(r7, 0x55));
    const u32 Done = Main.Here();
    Main.Emit(BranchToSelf);
    B.Start(Main);
    B.M.AddBreakpoint(Done);

    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    EXPECT_EQ(B.Sequence(), 0x34U) << "FIQ's handler, then IRQ's";
    EXPECT_EQ(B.Saw(Fiq).Lr, Next + 4);
    EXPECT_EQ(B.Saw(Irq).Lr, Next + 4);
    EXPECT_EQ(B.Saw(Irq).Spsr & ModeMask, ModeUser);
    EXPECT_EQ(B.M.Register(r7), 0x55U);
}

// Thumb code entered from the ARM reset code by bx: an unclaimed read is reported with its Thumb
// PC, an IRQ is taken in Thumb state (SPSR with T, LR the next instruction + 4) and returns into it.
TEST(Thumb, CodeWithArmVectorsRunsReportsItsPcAndReturnsFromAnInterrupt)
{
    Board B(ExactCore);
    Program Main(MainAt);
    Main.Load(r0, VICVectAddr0);
    Main.Load(r1, IrqHandlerAt);
    Main.Emit(Str(r1, r0));
    Main.Load(r0, VICIntEnable);
    Main.Emit(Mov(r1, 1));
    Main.Emit(Str(r1, r0));
    Main.Load(r0, VICSoftInt);
    Main.Load(r3, Unclaimed);
    Main.Emit(MsrCpsrControl(ModeUser));
    Main.Load(r2, ThumbAt | 1);
    Main.Emit(Bx(r2));
    B.Start(Main, {thumb::Ldr(r6, r3), thumb::Str(r1, r0), thumb::MovImm(r7, 0x55), thumb::BranchToSelf});
    B.M.AddBreakpoint(ThumbAt + 6);

    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    ASSERT_EQ(B.Reports.size(), 1U);
    EXPECT_NE(B.Reports[0].find("at PC " + Hex(ThumbAt)), std::string::npos) << B.Reports[0];
    const Seen S = B.Saw(Irq);
    EXPECT_EQ(S.Count, 1U);
    EXPECT_EQ(S.Spsr & (ModeMask | ThumbBit), ModeUser | ThumbBit);
    EXPECT_EQ(S.Lr, ThumbAt + 4 + 4);
    EXPECT_EQ(B.M.Register(r7), 0x55U);
    EXPECT_EQ(B.M.Cpsr() & (ModeMask | ThumbBit), ModeUser | ThumbBit);
}

// As a debugger drives it: a PC written in Thumb state keeps the state, and a step over a
// software interrupt ends at its vector.
TEST(Thumb, DebuggerPcWriteKeepsTheStateAndAStepEndsAtTheVector)
{
    Board B;
    B.Start(Program(MainAt), {thumb::Nop, thumb::Swi});
    B.M.SetCpsr(ModeUser | ThumbBit);
    B.M.SetRegister(15, ThumbAt);
    EXPECT_EQ(B.M.Cpsr() & ThumbBit, ThumbBit);
    ASSERT_EQ(B.M.Step(), StopReason::Stepped);
    EXPECT_EQ(B.M.Pc(), ThumbAt + 2);
    ASSERT_EQ(B.M.Step(), StopReason::Stepped);
    EXPECT_EQ(B.M.Pc(), 0x08U);
    EXPECT_EQ(B.M.Cpsr() & (ModeMask | ThumbBit), ModeSupervisor);
    EXPECT_EQ(B.M.Register(lr), ThumbAt + 4);
    ASSERT_EQ(B.M.Step(), StopReason::Stepped);
    EXPECT_EQ(B.M.Pc(), ReturningHandlerAt);
}

}  // namespace
