// The emulated core with small hand-written programs: the IRQ exception as the ARM7TDMI-S takes
// it (and one instruction late), the exceptions that stop the board with a report, accesses no
// model answers, and time by executed instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "tests/emulator/armcode.h"

namespace {

using namespace armcode;
using emu::Machine;
using emu::StopReason;

constexpr u32 VICSoftInt = 0xFFFFF018;
constexpr u32 VICSoftIntClear = 0xFFFFF01C;
constexpr u32 VICIntEnable = 0xFFFFF010;
constexpr u32 VICIntEnClr = 0xFFFFF014;
constexpr u32 VICVectAddr0 = 0xFFFFF100;
constexpr u32 VICVectAddr = 0xFFFFFF00;
constexpr u32 ModeMask = 0x1F, ModeUser = 0x10, ModeIrq = 0x12, IrqMasked = 0x80;
constexpr u32 Unclaimed = 0x50000000;
constexpr u32 MainAt = 0x100, HandlerAt = 0x200, ResetSeenAt = 0x300;

// Vectors: reset to ResetSeen, which records the mode it was entered in (r11) and stops; the
// IRQ vector as the images have it; every other exception spins.
std::vector<std::uint8_t> FlashWithVectors()
{
    std::vector<std::uint8_t> Flash(emu::FlashSize, 0xFF);
    Program Vectors(0);
    Vectors.BranchTo(ResetSeenAt);
    for (int i = 1; i < 6; ++i) {
        Vectors.Emit(BranchToSelf);
    }
    Vectors.Emit(LoadPcFromVic);
    Vectors.Emit(BranchToSelf);
    Place(Flash, Vectors);
    Program ResetSeen(ResetSeenAt);
    ResetSeen.Emit(MrsCpsr(r11));
    ResetSeen.Emit(BranchToSelf);
    Place(Flash, ResetSeen);
    return Flash;
}

// An IRQ handler that records CPSR (r8), SPSR (r9) and LR (r10), clears the software interrupt,
// ends the interrupt at the VIC and returns.
Program Handler()
{
    Program H(HandlerAt);
    H.Emit(MrsCpsr(r8));
    H.Emit(MrsSpsr(r9));
    H.Emit(MovReg(r10, lr));
    H.Load(r0, VICSoftIntClear);
    H.Emit(Mov(r1, 1));
    H.Emit(Str(r1, r0));
    H.Load(r0, VICVectAddr);
    H.Emit(Mov(r1, 0));
    H.Emit(Str(r1, r0));
    H.Emit(ReturnFromIrq);
    return H;
}

// Channel 0 vectored to the handler and enabled, then User mode with IRQ unmasked.
void EnableSoftwareInterruptInUserMode(Program& P)
{
    P.Load(r0, VICVectAddr0);
    P.Load(r1, HandlerAt);
    P.Emit(Str(r1, r0));
    P.Load(r0, VICIntEnable);
    P.Emit(Mov(r1, 1));
    P.Emit(Str(r1, r0));
    P.Emit(MsrCpsrControl(ModeUser));
}

struct Board {
    explicit Board(emu::MachineOptions Options = {}) : M(Options) {}
    // Ends Main with a branch to itself, puts the vectors, Main and the handler into the flash and
    // resets the board into Main (past the reset vector, which the tests keep for ResetSeen).
    // Returns the address of that last branch, with a breakpoint on it.
    u32 Start(Program& Main)
    {
        const u32 Done = Main.Here();
        Main.Emit(BranchToSelf);
        auto Flash = FlashWithVectors();
        Place(Flash, Main);
        Place(Flash, Handler());
        M.ProgramFlash(Flash);
        M.Reset();
        M.SetRegister(15, MainAt);
        M.AddBreakpoint(Done);
        return Done;
    }
    Machine M;
};

// The exact core takes the IRQ before the instruction after the store that raised it; the block
// core at the first block boundary after it (the store's block runs to its end, the branch), or
// at a breakpoint inside the block, which is a boundary too.
TEST(Irq, EnteredAsTheCoreTakesItAndReturnsToTheInterruptedCode)
{
    for (const bool Exact : {true, false}) {
        Board B(emu::MachineOptions{false, false, false, Exact});
        Program Main(MainAt);
        EnableSoftwareInterruptInUserMode(Main);
        Main.Load(r0, VICSoftInt);
        Main.Emit(Mov(r1, 1));
        Main.Emit(Str(r1, r0));  // raises channel 0
        const u32 Next = Main.Here();
        Main.Emit(Mov(r7, 0x55));
        const u32 Last = Main.Here();
        Main.Emit(Nop);
        B.Start(Main);

        ASSERT_EQ(B.M.Run(10000), StopReason::Breakpoint) << "exact " << Exact;
        EXPECT_EQ(B.M.Register(r8) & (ModeMask | IrqMasked), ModeIrq | IrqMasked) << "IRQ mode, IRQ masked";
        EXPECT_EQ(B.M.Register(r8) & 0x20, 0U) << "ARM state";
        EXPECT_EQ(B.M.Register(r9) & (ModeMask | IrqMasked), ModeUser) << "SPSR holds the interrupted User mode";
        EXPECT_EQ(B.M.Register(r10), (Exact ? Next : Last + 4) + 4) << "LR = the instruction not yet run + 4";
        EXPECT_EQ(B.M.Register(r7), 0x55U) << "the interrupted code went on";
        EXPECT_EQ(B.M.Cpsr() & (ModeMask | IrqMasked), ModeUser);
        EXPECT_EQ(B.M.IrqsTaken(), 1U);
        EXPECT_EQ(B.M.SpuriousVectors(), 0U);
        EXPECT_EQ(B.M.Board().Vic.EndOfInterrupts, 1U);
    }
}

// The source masked by the instruction right after the one that raised it. The exact core that
// acts on the line at once serves it; one that acts an instruction late takes an IRQ nobody
// requests, and VICVectAddr, with nothing to give, sends it to 0: the reset vector, in IRQ mode.
// The block core looks at the line only after both stores (one block): the request is masked by
// then, late core or not, and waits at the VIC until the source is enabled again.
TEST(Irq, MaskedByTheNextInstructionIsSpuriousOnlyForALateExactCore)
{
    enum class Outcome { Served, Spurious, Waiting };
    struct Case {
        bool Exact, Late;
        Outcome Expected;
    };
    for (const Case C : {Case{true, false, Outcome::Served}, Case{true, true, Outcome::Spurious},
                         Case{false, false, Outcome::Waiting}, Case{false, true, Outcome::Waiting}}) {
        Board B(emu::MachineOptions{C.Late, false, false, C.Exact});
        Program Main(MainAt);
        EnableSoftwareInterruptInUserMode(Main);
        Main.Load(r0, VICSoftInt);
        Main.Load(r2, VICIntEnClr);
        Main.Emit(Mov(r1, 1));
        Main.Emit(Str(r1, r0));  // raise channel 0
        Main.Emit(Str(r1, r2));  // and mask it
        const u32 Done = B.Start(Main);
        B.M.AddBreakpoint(ResetSeenAt + 4);
        ASSERT_EQ(B.M.Run(10000), StopReason::Breakpoint) << "exact " << C.Exact << " late " << C.Late;
        switch (C.Expected) {
        case Outcome::Spurious:
            EXPECT_EQ(B.M.Pc(), ResetSeenAt + 4);
            EXPECT_EQ(B.M.Register(r11) & ModeMask, ModeIrq) << "reset vector reached in IRQ mode";
            EXPECT_EQ(B.M.SpuriousVectors(), 1U);
            EXPECT_EQ(B.M.Register(r8), 0U) << "the handler never ran";
            break;
        case Outcome::Served:
            EXPECT_EQ(B.M.Pc(), Done);
            EXPECT_EQ(B.M.Register(r8) & ModeMask, ModeIrq) << "the handler served it";
            EXPECT_EQ(B.M.SpuriousVectors(), 0U);
            break;
        case Outcome::Waiting:
            EXPECT_EQ(B.M.Pc(), Done) << "late " << C.Late;
            EXPECT_EQ(B.M.IrqsTaken(), 0U) << "late " << C.Late;
            EXPECT_NE(B.M.Board().Vic.SoftInt & 1, 0U) << "still raised at the VIC";
            break;
        }
    }
}

struct ExceptionCase {
    const char* Kind;
    u32 Faulting;  // with r3 holding Address
    u32 Address;
    bool Strict;
    bool FetchesThere;  // the fault is at that address, not at the instruction
    const char* Detail;
};

TEST(Exceptions, StopTheBoardWithKindPcModeRegistersAndInstruction)
{
    const ExceptionCase Cases[] = {
        {"undefined instruction", Clz, 0, false, false, ""},
        {"software interrupt", Swi, 0, false, false, ""},
        {"data abort", Ldr(r2, r3), Unclaimed, true, false, "0x50000000, which no model claims"},
        {"data abort", Ldr(r2, r3), emu::RamBase + 2, true, false, "unaligned 4-byte read of 0x40000002"},
        {"prefetch abort", MovReg(pc, r3), Unclaimed, false, true, ""},
    };
    for (const ExceptionCase& Case : Cases) {
        Board B(emu::MachineOptions{false, Case.Strict, false});
        Program Main(MainAt);
        Main.Emit(MsrCpsrControl(ModeUser | IrqMasked));
        Main.Emit(Mov(r5, 0x5A));
        Main.Load(r3, Case.Address);
        const u32 At = Main.Here();
        Main.Emit(Case.Faulting);
        B.Start(Main);

        EXPECT_EQ(B.M.Run(1000), StopReason::Exception) << Case.Kind;
        ASSERT_TRUE(B.M.Exception().has_value()) << Case.Kind;
        const emu::ExceptionReport& R = *B.M.Exception();
        EXPECT_EQ(R.Kind, Case.Kind);
        EXPECT_EQ(R.Pc, Case.FetchesThere ? Case.Address : At) << Case.Kind;
        EXPECT_EQ(R.Cpsr & ModeMask, ModeUser) << Case.Kind;
        EXPECT_EQ(R.Registers[r5], 0x5AU) << Case.Kind;
        if (!Case.FetchesThere) {
            ASSERT_TRUE(R.Instruction.has_value()) << Case.Kind;
            EXPECT_EQ(*R.Instruction, Case.Faulting) << Case.Kind;
        }
        EXPECT_NE(R.Detail.find(Case.Detail), std::string::npos) << R.Detail;
        EXPECT_EQ(B.M.Run(B.M.Instructions() + 1000), StopReason::Exception) << "the board stays stopped";
    }
}

// Inside a translated block the counts are settled from the accessing or faulting instruction:
// the block core agrees with the exact core at an exception in the middle of a block.
TEST(Exceptions, CountedAlikeByBothCoresInTheMiddleOfABlock)
{
    struct Case {
        u32 Faulting;
        u32 Address;
        bool Strict;
    };
    for (const Case C : {Case{Clz, 0, false}, Case{Swi, 0, false}, Case{Ldr(r2, r3), Unclaimed, true},
                         Case{Str(r2, r3), emu::RamBase + 2, true}}) {
        std::uint64_t Counts[2][2] = {};
        for (const bool Exact : {false, true}) {
            Board B(emu::MachineOptions{false, C.Strict, false, Exact});
            Program Main(MainAt);
            Main.Load(r3, C.Address);
            for (int i = 0; i < 5; ++i) {
                Main.Emit(Mov(r5, static_cast<u32>(i)));
            }
            Main.Emit(C.Faulting);
            Main.Emit(Mov(r6, 1));
            B.Start(Main);
            B.M.Run(1000);
            ASSERT_TRUE(B.M.Exception().has_value()) << std::hex << C.Faulting;
            Counts[Exact][0] = B.M.Instructions();
            Counts[Exact][1] = B.M.CpuCycles();
        }
        EXPECT_EQ(Counts[0][0], Counts[1][0]) << "instructions " << std::hex << C.Faulting;
        EXPECT_EQ(Counts[0][1], Counts[1][1]) << "cycles " << std::hex << C.Faulting;
    }
}

// The count at every peripheral access (here accesses no model answers, whose reports come from
// inside the access) is the exact core's, several accesses in one block, a block transfer's
// words each. One pattern is told wrong: a load whose base a later load of the same block
// replaces with the accessed address (a pointer followed into a peripheral), which is taken for
// the access, two instructions early here.
TEST(Peripherals, EveryAccessCountedAtItsInstructionInsideABlock)
{
    std::vector<std::uint64_t> Counts[2];
    std::vector<std::uint64_t> Cycles[2];
    for (const bool Exact : {false, true}) {
        Board B(emu::MachineOptions{false, false, false, Exact});
        B.M.OnReport = [&B, &Counts, &Cycles, Exact](const std::string&) {
            Counts[Exact].push_back(B.M.Instructions());
            Cycles[Exact].push_back(B.M.CpuCycles());
        };
        Program Main(MainAt);
        Main.Load(r3, Unclaimed);
        Main.Load(r4, Unclaimed + 0x10);
        Main.Load(r6, Unclaimed + 0x20);
        Main.Load(r7, emu::RamBase);
        Main.Load(r8, Unclaimed + 0x40);
        Main.Emit(Str(r8, r7));            // a pointer to a peripheral in the RAM
        Main.Emit(BranchToSelf + 1);       // b to the next instruction: a new block
        Main.Emit(Ldr(r2, r3));            // 1
        Main.Emit(Mov(r1, 1));
        Main.Emit(Ldr(r5, r4));            // 2
        Main.Emit(Str(r2, r3, 4));         // 3
        Main.Emit(0xE8960003);             // ldmia r6, {r0, r1}: 4 and 5
        Main.Emit(Ldr(r7, r7));            // follows the pointer
        Main.Emit(Mov(r1, 2));
        Main.Emit(Ldr(r0, r7));            // 6, from the address loaded
        B.Start(Main);
        ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint) << "exact " << Exact;
    }
    ASSERT_EQ(Counts[0].size(), 6U);
    ASSERT_EQ(Counts[1].size(), 6U);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Counts[0][i], Counts[1][i]) << "access " << i + 1;
        EXPECT_EQ(Cycles[0][i], Cycles[1][i]) << "access " << i + 1;
    }
    EXPECT_EQ(Counts[1][1] - Counts[1][0], 2U) << "the exact core's count moves with the instructions";
    EXPECT_EQ(Counts[1][4], Counts[1][3]) << "one block transfer";
    EXPECT_EQ(Counts[0][5] + 2, Counts[1][5]) << "the pointer followed within the block";
}

// A block's cost assumes every condition inside it passes: an ldrne that fails costs its 1S on
// the exact core, its load's 1S+1N+1I on the block core. The MAM is off from reset, so that the
// fetches cost both cores alike.
TEST(Cycles, ABlockChargesAFailedConditionAsPassed)
{
    std::uint64_t Spent[2] = {};
    std::uint64_t Counted[2] = {};
    for (const bool Exact : {false, true}) {
        Board B(emu::MachineOptions{false, false, false, Exact});
        Program Main(MainAt);
        Main.Load(r2, emu::RamBase);
        Main.Emit(0xE3B00000);  // movs r0, #0: Z set
        Main.Emit(0x15921000);  // ldrne r1, [r2]: fails
        Main.Emit(Mov(r3, 1));
        B.Start(Main);
        ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
        Spent[Exact] = B.M.CpuCycles();
        Counted[Exact] = B.M.Instructions();
    }
    EXPECT_EQ(Counted[0], Counted[1]);
    EXPECT_EQ(Spent[0], Spent[1] + 2);
}

// The per-block hook a profiler installs: every block that ran to its end, in order, with the
// counts at its end; a loop's block once a turn.
TEST(Blocks, EachBlockReportedWithItsCountsAtItsEnd)
{
    Board B;
    struct Seen {
        u32 Address, Size;
        std::uint64_t Instructions, Cycles;
    };
    std::vector<Seen> Blocks;
    B.M.OnBlock = [&Blocks](u32 Address, u32 Size, std::uint64_t Instructions, std::uint64_t Cycles) {
        Blocks.push_back({Address, Size, Instructions, Cycles});
    };
    Program Main(MainAt);
    Main.Emit(Mov(r0, 3));
    const u32 Loop = Main.Here();
    Main.Emit(0xE2500001);  // subs r0, r0, #1
    Main.Emit(0x1AFFFFFD);  // bne Loop
    B.Start(Main);
    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    // The entry with the first turn, two more turns; the breakpoint's block stops before its
    // first instruction, cut short and not reported.
    ASSERT_EQ(Blocks.size(), 3U);
    EXPECT_EQ(Blocks[0].Address, MainAt);
    EXPECT_EQ(Blocks[0].Size, 12U);
    for (std::size_t i = 1; i < Blocks.size(); ++i) {
        EXPECT_EQ(Blocks[i].Instructions - Blocks[i - 1].Instructions, Blocks[i].Size / 4) << i;
        EXPECT_GT(Blocks[i].Cycles, Blocks[i - 1].Cycles) << i;
    }
    EXPECT_EQ(Blocks[1].Address, Loop);
    EXPECT_EQ(Blocks.back().Instructions, B.M.Instructions()) << "nothing counted outside a block";
}

TEST(Unclaimed, EachAddressReportedOnceWithItsPcAndTheBoardGoesOn)
{
    Board B;
    std::vector<std::string> Reports;
    B.M.OnReport = [&Reports](const std::string& Text) { Reports.push_back(Text); };
    Program Main(MainAt);
    Main.Load(r3, Unclaimed);
    Main.Load(r4, 0xE01FC0C0);  // PCON: inside the system control block, not modelled
    Main.Load(r6, 0x1000);      // in the flash
    Main.Emit(Mov(r2, 0x77));
    const u32 FirstRead = Main.Here();
    Main.Emit(Ldr(r2, r3));
    Main.Emit(Ldr(r2, r3));  // the same address again: no second report
    const u32 Unmodelled = Main.Here();
    Main.Emit(Str(r2, r4));
    Main.Emit(Str(r3, r6));  // a store to the flash has no effect
    Main.Emit(Mov(r7, 0x55));
    B.Start(Main);

    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    EXPECT_EQ(B.M.Register(r2), 0U) << "an unclaimed read gives 0";
    EXPECT_EQ(B.M.Register(r7), 0x55U);
    ASSERT_EQ(Reports.size(), 3U);
    char Pc[16];
    std::snprintf(Pc, sizeof Pc, "0x%08X", FirstRead);
    EXPECT_NE(Reports[0].find("0x50000000"), std::string::npos) << Reports[0];
    EXPECT_NE(Reports[0].find(Pc), std::string::npos) << Reports[0];
    std::snprintf(Pc, sizeof Pc, "0x%08X", Unmodelled);
    EXPECT_NE(Reports[1].find("0xE01FC0C0"), std::string::npos) << Reports[1];
    EXPECT_NE(Reports[1].find(Pc), std::string::npos) << Reports[1];
    EXPECT_NE(Reports[2].find("flash"), std::string::npos) << Reports[2];
    std::uint8_t Word[4];
    ASSERT_TRUE(B.M.ReadMemory(0x1000, Word, 4));
    EXPECT_EQ(Word[0], 0xFF) << "the flash kept its contents";
}

// A byte store reaches a 32-bit peripheral on every byte lane, as the ARM7TDMI-S drives the bus.
TEST(Peripherals, ByteStoreToTheTransmitterSendsTheByte)
{
    Board B;
    Program Main(MainAt);
    Main.Load(r0, 0xE000C000);  // U0THR
    Main.Emit(Mov(r1, 'A'));
    Main.Emit(Strb(r1, r0));
    B.Start(Main);
    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    EXPECT_EQ(B.M.Board().Uart0.Written, "A");
}

// Timer0 counts the CPU clock / 4 from the cycles run: its match interrupt is taken at the first
// boundary at or after its cycle, not a slice later, by both cores alike (the loop it interrupts
// is one instruction a block).
TEST(Time, TimerMatchInterruptsAtTheBoundaryItsCycleFallsOn)
{
    std::uint64_t Counted[2] = {};
    for (const bool Exact : {false, true}) {
        Board B(emu::MachineOptions{false, false, false, Exact});
        Program Main(MainAt);
        Main.Load(r0, VICVectAddr0 + 4 * 4);
        Main.Load(r1, HandlerAt);
        Main.Emit(Str(r1, r0));
        Main.Load(r0, VICIntEnable);
        Main.Emit(Mov(r1, 0x10));
        Main.Emit(Str(r1, r0));
        Main.Load(r0, 0xE0004000);  // Timer0
        Main.Emit(Mov(r1, 99));
        Main.Emit(Str(r1, r0, 0x18));  // MR0 = 99
        Main.Emit(Mov(r1, 1));
        Main.Emit(Str(r1, r0, 0x14));  // MCR: interrupt on MR0
        Main.Emit(MsrCpsrControl(ModeUser));
        Main.Emit(Str(r1, r0, 0x04));  // TCR: count
        const u32 Started = B.Start(Main);
        ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
        const std::uint64_t Enabled = B.M.CpuCycles();
        const std::uint64_t EnabledInstructions = B.M.Instructions();
        B.M.RemoveBreakpoint(Started);
        B.M.AddBreakpoint(emu::IrqVector);
        ASSERT_EQ(B.M.Run(EnabledInstructions + 1000), StopReason::Breakpoint);
        // MR0 + 1 = 100 timer steps of 4 CPU cycles: 400 cycles after the count started (a store
        // before the loop), reached within one turn of the loop (a branch from the flash with
        // the MAM off: 3 clocks and the flash's 6 waits), plus the IRQ entry's 3 and the
        // vector's fetch.
        const std::uint64_t Taken = B.M.CpuCycles() - Enabled;
        EXPECT_GE(Taken, 400U - 10) << "exact " << Exact;
        EXPECT_LE(Taken, 400U + 9 + 3 + 6) << "exact " << Exact;
        EXPECT_EQ(B.M.Register(lr), Started + 4);
        EXPECT_EQ(B.M.VirtualNanoseconds(), B.M.CpuCycles() * 250)
            << "250 ns a cycle: the 4 MHz internal oscillator until the PLL is connected";
        Counted[Exact ? 1 : 0] = B.M.Instructions() - EnabledInstructions;
    }
    EXPECT_EQ(Counted[0], Counted[1]) << "the block core interrupts the loop where the exact core does";
}

}  // namespace
