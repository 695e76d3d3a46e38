// The emulated core with small hand-written programs: the IRQ exception as the ARM7TDMI-S takes
// it (and one instruction late), the exceptions that stop the board with a report, stores to the
// flash, reserved address space and accesses no model answers, and time by executed instructions.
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
constexpr u32 Reserved = 0x50000000;    // between the local RAM and the USB RAM
constexpr u32 Unmodelled = 0xE0000000;  // the watchdog: on the chip, not modelled here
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
        {"data abort", Ldr(r2, r3), Reserved, false, false, "read of 0x50000000, address space the LPC2378 reserves"},
        {"data abort", Ldr(r2, r3), Unmodelled, true, false, "0xE0000000, which no model claims"},
        {"data abort", Ldr(r2, r3), emu::RamBase + 2, true, false, "unaligned 4-byte read of 0x40000002"},
        {"prefetch abort", MovReg(pc, r3), Reserved, false, true, ""},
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
    for (const Case C : {Case{Clz, 0, false}, Case{Swi, 0, false}, Case{Ldr(r2, r3), Unmodelled, true},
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
        Main.Load(r3, Unmodelled);
        Main.Load(r4, Unmodelled + 0x10);
        Main.Load(r6, Unmodelled + 0x20);
        Main.Load(r7, emu::RamBase);
        Main.Load(r8, Unmodelled + 0x40);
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
    Main.Load(r3, Unmodelled);
    Main.Load(r4, 0xE01FC0C0);  // PCON: inside the system control block, not modelled
    Main.Emit(Mov(r2, 0x77));
    const u32 FirstRead = Main.Here();
    Main.Emit(Ldr(r2, r3));
    Main.Emit(Ldr(r2, r3));  // the same address again: no second report
    const u32 UnmodelledWrite = Main.Here();
    Main.Emit(Str(r2, r4));
    Main.Emit(Mov(r7, 0x55));
    B.Start(Main);

    ASSERT_EQ(B.M.Run(1000), StopReason::Breakpoint);
    EXPECT_EQ(B.M.Register(r2), 0U) << "an unclaimed read gives 0";
    EXPECT_EQ(B.M.Register(r7), 0x55U);
    ASSERT_EQ(Reports.size(), 2U);
    char Pc[16];
    std::snprintf(Pc, sizeof Pc, "0x%08X", FirstRead);
    EXPECT_NE(Reports[0].find("0xE0000000"), std::string::npos) << Reports[0];
    EXPECT_NE(Reports[0].find(Pc), std::string::npos) << Reports[0];
    std::snprintf(Pc, sizeof Pc, "0x%08X", UnmodelledWrite);
    EXPECT_NE(Reports[1].find("0xE01FC0C0"), std::string::npos) << Reports[1];
    EXPECT_NE(Reports[1].find(Pc), std::string::npos) << Reports[1];
}

// The chip decodes its memories and peripheral blocks and reserves the rest: an access there is
// a data abort; an address inside a block the chip has, where no model (or no register of the
// model) answers, reads 0 and is reported, and the board goes on.
TEST(AddressSpace, ReservedSpaceAbortsAndTheChipsOwnBlocksAnswer)
{
    struct Case {
        u32 Address;
        bool Write;
        bool IsReserved;
    };
    const Case Cases[] = {
        {0x00080000, false, true},   // past the flash
        {0x3FFF8000, true, true},    // below the fast GPIO
        {0x40008000, false, true},   // past the local RAM
        {0x7FD02000, false, true},   // past the USB RAM
        {0x7FE04000, true, true},    // past the Ethernet RAM
        {0x7FFFDFFC, false, true},   // below the boot ROM
        {0x80010000, false, true},   // past static memory bank 0
        {0xE0014000, false, true},   // APB slot 5: no peripheral
        {0xE0090000, true, true},    // APB slot 36, the first of the unused ones
        {0xE01F8000, false, true},   // APB slot 126, the last of them
        {0xE0200000, false, true},   // past the APB peripherals
        {0xFFE10000, false, true},   // past the AHB peripherals at 0xFFE00000
        {0xFFFFEFFC, false, true},   // below the VIC
        {0x7FD00000, false, false},  // USB RAM
        {0x7FFFE000, false, false},  // boot ROM
        {0x81000000, true, false},   // static memory bank 1
        {0xE0000000, true, false},   // watchdog
        {0xE008C000, false, false},  // SD/MMC card interface: APB slot 35
        {0xFFE04000, false, false},  // general purpose DMA
        {0xFFE0C200, true, false},   // USB device
        {0xFFE00FF0, false, false},  // in the EMAC's block, no register there
    };
    for (const Case& C : Cases) {
        Board B;
        std::vector<std::string> Reports;
        B.M.OnReport = [&Reports](const std::string& Text) { Reports.push_back(Text); };
        Program Main(MainAt);
        Main.Load(r3, C.Address);
        Main.Emit(Mov(r2, 0x77));
        const u32 At = Main.Here();
        Main.Emit(C.Write ? Str(r2, r3) : Ldr(r2, r3));
        Main.Emit(Mov(r7, 0x55));
        B.Start(Main);
        const std::string Where = model::Hex(C.Address);

        const StopReason Stop = B.M.Run(1000);
        if (C.IsReserved) {
            ASSERT_EQ(Stop, StopReason::Exception) << Where;
            EXPECT_EQ(B.M.Exception()->Kind, "data abort") << Where;
            EXPECT_EQ(B.M.Exception()->Pc, At) << Where;
            EXPECT_NE(B.M.Exception()->Detail.find((C.Write ? "write of " : "read of ") + Where), std::string::npos)
                << B.M.Exception()->Detail;
            EXPECT_NE(B.M.Register(r7), 0x55U) << Where << ": the next instruction ran";
        } else {
            ASSERT_EQ(Stop, StopReason::Breakpoint) << Where;
            EXPECT_EQ(B.M.Register(r2), C.Write ? 0x77U : 0U) << Where;
            EXPECT_EQ(B.M.Register(r7), 0x55U) << Where;
            ASSERT_EQ(Reports.size(), 1U) << Where;
            EXPECT_NE(Reports[0].find(Where), std::string::npos) << Reports[0];
        }
    }
}

// A store multiple in the encoding of the ARM ISA: stm Rn, {List}.
u32 Stm(Reg Rn, u32 List) { return 0xE8800000 | Rn << 16 | List; }

// The flash takes no store from the core: a word, a byte or a store multiple aborts at the store,
// and nothing of it reaches the flash. The debugger still programs it.
TEST(FlashStores, AbortAndLeaveTheFlashAsItWas)
{
    constexpr u32 Target = 0x1000;
    const std::pair<u32, const char*> Cases[] = {
        {Str(r4, r3), "4-byte store to the flash at 0x00001000"},
        {Strb(r4, r3), "1-byte store to the flash at 0x00001000"},
        {Stm(r3, 1U << r4 | 1U << r5), "4-byte store to the flash at 0x00001000"},
    };
    for (const auto& [Store, Detail] : Cases) {
        Board B;
        Program Main(MainAt);
        Main.Load(r3, Target);
        Main.Load(r4, 0x12345678);
        Main.Load(r5, 0x9ABCDEF0);
        const u32 At = Main.Here();
        Main.Emit(Store);
        Main.Emit(Mov(r7, 0x55));
        B.Start(Main);

        ASSERT_EQ(B.M.Run(1000), StopReason::Exception) << Detail;
        EXPECT_EQ(B.M.Exception()->Kind, "data abort");
        EXPECT_EQ(B.M.Exception()->Pc, At);
        EXPECT_EQ(B.M.Exception()->Detail, Detail);
        EXPECT_NE(B.M.Register(r7), 0x55U) << "the next instruction ran";
        std::uint8_t Bytes[8];
        ASSERT_TRUE(B.M.ReadMemory(Target, Bytes, sizeof Bytes));
        for (std::uint8_t Byte : Bytes) {
            EXPECT_EQ(Byte, 0xFF) << Detail << ": the flash changed";
        }
        const std::uint8_t Patch[4] = {1, 2, 3, 4};
        ASSERT_TRUE(B.M.WriteMemory(Target, Patch, sizeof Patch));
        ASSERT_TRUE(B.M.ReadMemory(Target, Bytes, 4));
        EXPECT_EQ(Bytes[3], 4) << "the debugger programs the flash";
    }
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

// UART0's transmit-empty interrupt as the chip times it: one byte written to the idle transmitter
// goes on into its shift register at once, and the interrupt follows a frame less its stop bit
// later (9 bit times of 8N1); a second byte waits behind the first, and its interrupt has that
// delay after it leaves the FIFO; with two bytes in the FIFO at once the interrupt comes as the
// FIFO runs empty. Divisor 1 at the reset clocks: a bit is 16 us.
TEST(Uart0, TransmitEmptyInterruptComesWhenTheChipRaisesIt)
{
    constexpr u32 U0 = 0xE000C000, Uart0Channel = 6;
    const std::pair<unsigned, std::uint64_t> Cases[] = {{1, 9 * 16}, {2, 10 * 16 + 9 * 16}, {3, 2 * 10 * 16}};
    for (const auto& [Bytes, Microseconds] : Cases) {
        Board B;
        Program Main(MainAt);
        Main.Load(r0, U0);
        Main.Emit(Mov(r1, 0x83));
        Main.Emit(Str(r1, r0, 0x0C));  // LCR: 8N1, divisor latch
        Main.Emit(Mov(r1, 1));
        Main.Emit(Str(r1, r0, 0x00));  // DLL
        Main.Emit(Mov(r1, 3));
        Main.Emit(Str(r1, r0, 0x0C));  // LCR: 8N1
        Main.Emit(Mov(r1, 2));
        Main.Emit(Str(r1, r0, 0x04));  // IER: transmit empty, raised at once
        Main.Emit(Ldr(r1, r0, 0x08));  // IIR: and cleared
        Main.Load(r2, VICVectAddr0 + 4 * Uart0Channel);
        Main.Load(r1, HandlerAt);
        Main.Emit(Str(r1, r2));
        Main.Load(r2, VICIntEnable);
        Main.Emit(Mov(r1, 1U << Uart0Channel));
        Main.Emit(Str(r1, r2));
        Main.Emit(MsrCpsrControl(ModeUser));
        Main.Emit(Mov(r1, 'a'));
        for (unsigned i = 0; i < Bytes; ++i) {
            Main.Emit(Str(r1, r0, 0x00));  // THR
        }
        std::string Sent;
        B.M.OnConsole = [&Sent](const std::string& Text) { Sent += Text; };
        const u32 Written = B.Start(Main);
        ASSERT_EQ(B.M.Run(10000), StopReason::Breakpoint) << Bytes << " bytes";
        EXPECT_EQ(B.M.IrqsTaken(), 0U) << Bytes << " bytes: no interrupt before the bytes";
        const std::uint64_t WrittenAt = B.M.VirtualNanoseconds();
        B.M.RemoveBreakpoint(Written);
        B.M.AddBreakpoint(HandlerAt);
        ASSERT_EQ(B.M.Run(B.M.Instructions() + 10000), StopReason::Breakpoint) << Bytes << " bytes";
        // Within half a bit time: the handler's entry costs a few instructions at the reset clocks,
        // each fetch from the flash waiting its 7 clocks with the memory accelerator off.
        EXPECT_NEAR(static_cast<double>(B.M.VirtualNanoseconds() - WrittenAt), Microseconds * 1000.0, 8000.0)
            << Bytes << " bytes";
        EXPECT_EQ(Sent, std::string(Bytes - 1, 'a')) << "the last byte still shifts out";
    }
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
