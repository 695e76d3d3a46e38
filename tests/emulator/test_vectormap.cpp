// MEMMAP on the emulated board: what the core finds in the vector area (the 64 bytes at 0) under
// each mapping, an IRQ taken through vectors copied to the RAM and remapped, the area and the
// RAM as one memory in RAM mode, and the flash behind them untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "tests/emulator/armcode.h"

namespace {

using namespace armcode;
using emu::Machine;
using emu::StopReason;
using emu::VectorMap;

constexpr u32 MEMMAP = 0xE01FC040;
constexpr u32 VICSoftInt = 0xFFFFF018, VICSoftIntClear = 0xFFFFF01C, VICIntEnable = 0xFFFFF010;
constexpr u32 VICVectAddr = 0xFFFFFF00, VICVectAddr0 = 0xFFFFF100;
constexpr u32 ModeUser = 0x10;
constexpr u32 MainAt = 0x100, HandlerF = 0x780, HandlerA = 0x800, HandlerB = 0x880;
constexpr u32 BootBlock = emu::FlashSize - 8 * 1024;
constexpr u32 LoadPcFromLiteral = 0xE59FF018;  // ldr pc, [pc, #0x18]: the word 0x20 further on

u32 WordAt(Machine& M, u32 Address)
{
    std::uint8_t Bytes[4] = {};
    EXPECT_TRUE(M.ReadMemory(Address, Bytes, 4));
    u32 Word = 0;
    std::memcpy(&Word, Bytes, 4);
    return Word;
}

void SetWord(std::vector<std::uint8_t>& Flash, u32 Address, u32 Word) { std::memcpy(&Flash.at(Address), &Word, 4); }

void Store(Program& P, u32 Address, u32 Value)
{
    P.Load(r0, Address);
    P.Load(r1, Value);
    P.Emit(Str(r1, r0));
}

// Flash vectors that all spin, the IRQ's too unless it is to read VICVectAddr; main at MainAt.
std::vector<std::uint8_t> SpinningVectors(bool VectoredIrq = false)
{
    std::vector<std::uint8_t> Flash(emu::FlashSize, 0xFF);
    Program Vectors(0);
    for (int i = 0; i < 8; ++i) {
        Vectors.Emit(i == 6 && VectoredIrq ? LoadPcFromVic : BranchToSelf);
    }
    Place(Flash, Vectors);
    return Flash;
}

// Runs Main, ended with a branch to itself, from MainAt until that branch.
StopReason RunMain(Machine& M, std::vector<std::uint8_t> Flash, Program& Main)
{
    const u32 Done = Main.Here();
    Main.Emit(BranchToSelf);
    Place(Flash, Main);
    M.ProgramFlash(Flash);
    M.Reset();
    M.SetRegister(15, MainAt);
    M.AddBreakpoint(Done);
    return M.Run(20000);
}

// An IRQ handler that leaves Marker in Reg, clears the software interrupt, ends it at the VIC and
// returns; it uses r6 and r7 only.
Program Handler(u32 At, Reg Marker, u32 Value)
{
    Program H(At);
    H.Emit(Mov(Marker, Value));
    H.Load(r6, VICSoftIntClear);
    H.Emit(Mov(r7, 1));
    H.Emit(Str(r7, r6));
    H.Load(r6, VICVectAddr);
    H.Emit(Mov(r7, 0));
    H.Emit(Str(r7, r6));
    H.Emit(ReturnFromIrq);
    return H;
}

// As an RTOS port does it: the vectors copied into the RAM, the IRQ vector there pointed at a
// handler through its literal, the RAM mapped at 0; a literal changed in the RAM afterwards, and
// one stored through the vector area, are what the next IRQ finds. The IRQ before the remap runs
// the flash's vector, which reads VICVectAddr: what the core had made of it must not stay.
TEST(VectorMap, IrqTakenThroughVectorsCopiedToRamAndRemapped)
{
    // The per-instruction core: each software interrupt is taken before the next store (the block
    // core would take it at the end of the straight-line block).
    Machine M(emu::MachineOptions{false, false, false, true});
    auto Flash = SpinningVectors(true);
    Place(Flash, Handler(HandlerF, r5, 0xF));
    Place(Flash, Handler(HandlerA, r8, 0xA));
    Place(Flash, Handler(HandlerB, r9, 0xB));
    Program Main(MainAt);
    Store(Main, VICVectAddr0, HandlerF);
    Store(Main, VICIntEnable, 1);
    Main.Emit(MsrCpsrControl(ModeUser));
    Store(Main, VICSoftInt, 1);  // through the flash's vector to HandlerF
    Main.Load(r2, 0);
    Main.Load(r3, emu::RamBase);
    for (u32 Offset = 0; Offset < emu::VectorAreaSize; Offset += 4) {
        Main.Emit(Ldr(r4, r2, Offset));
        Main.Emit(Str(r4, r3, Offset));
    }
    Store(Main, emu::RamBase + 0x18, LoadPcFromLiteral);
    Store(Main, emu::RamBase + 0x38, HandlerA);
    Store(Main, MEMMAP, 2);
    Store(Main, VICSoftInt, 1);  // through the RAM's vector to HandlerA
    Store(Main, emu::RamBase + 0x38, HandlerB);
    Store(Main, VICSoftInt, 1);  // to HandlerB
    Store(Main, 0x38, HandlerA);  // through the area into the RAM
    Main.Load(r2, 0);
    Main.Emit(Ldr(r10, r2, 0x18));
    Store(Main, MEMMAP, 1);
    Main.Load(r2, 0);
    Main.Emit(Ldr(r11, r2, 0x18));
    ASSERT_EQ(RunMain(M, Flash, Main), StopReason::Breakpoint);

    EXPECT_EQ(M.Register(r5), 0xFU) << "HandlerF ran";
    EXPECT_EQ(M.Register(r8), 0xAU) << "HandlerA ran";
    EXPECT_EQ(M.Register(r9), 0xBU) << "HandlerB ran";
    EXPECT_EQ(M.IrqsTaken(), 3U);
    EXPECT_EQ(M.Register(r10), LoadPcFromLiteral) << "the RAM's vector at 0x18";
    EXPECT_EQ(M.Register(r11), LoadPcFromVic) << "the flash's own vector again";
    EXPECT_EQ(WordAt(M, emu::RamBase + 0x38), HandlerA) << "a store to the area is one to the RAM";
    EXPECT_EQ(WordAt(M, 0x38), 0xFFFFFFFFU) << "the flash's own word, untouched";
    EXPECT_EQ(M.VectorsMapped(), VectorMap::UserFlash);
}

struct MapCase {
    u32 Map;
    u32 AtZero;    // what the core reads at 0
    u32 Memmap;    // what MEMMAP reads back
    VectorMap Shown;
    bool Reported;
};

// Flash word 0 0xE1A00000, word 0x40 0x33333333 (past the area, in every mapping), the boot
// block's first word 0x22222222, the RAM's 0x11111111.
TEST(VectorMap, EachMappingShowsItsMemoryInTheAreaOnly)
{
    const MapCase Cases[] = {
        {0, 0x22222222, 0, VectorMap::BootLoader, false},
        {1, Nop, 1, VectorMap::UserFlash, false},
        {2, 0x11111111, 2, VectorMap::UserRam, false},
        {3, Nop, 1, VectorMap::UserFlash, true},  // reserved: reported, nothing changes
    };
    for (const MapCase& Case : Cases) {
        Machine M(emu::MachineOptions{});
        std::vector<std::string> Reports;
        M.OnReport = [&Reports](const std::string& Text) { Reports.push_back(Text); };
        auto Flash = SpinningVectors();
        SetWord(Flash, 0, Nop);
        SetWord(Flash, 0x40, 0x33333333);
        SetWord(Flash, BootBlock, 0x22222222);
        const u32 Ram = 0x11111111;
        std::memcpy(M.Ram(), &Ram, 4);
        Program Main(MainAt);
        Store(Main, MEMMAP, Case.Map);
        Main.Load(r2, 0);
        Main.Emit(Ldr(r4, r2, 0));
        Main.Emit(Ldr(r5, r2, 0x40));
        Main.Load(r0, MEMMAP);
        Main.Emit(Ldr(r6, r0));
        ASSERT_EQ(RunMain(M, Flash, Main), StopReason::Breakpoint) << Case.Map;
        EXPECT_EQ(M.Register(r4), Case.AtZero) << Case.Map;
        EXPECT_EQ(M.Register(r5), 0x33333333U) << Case.Map;
        EXPECT_EQ(M.Register(r6), Case.Memmap) << Case.Map;
        EXPECT_EQ(WordAt(M, 0), Case.AtZero) << "the debugger sees what the core sees: " << Case.Map;
        EXPECT_EQ(M.VectorsMapped(), Case.Shown) << Case.Map;
        EXPECT_EQ(Reports.size(), Case.Reported ? 1U : 0U) << Case.Map;
        M.Reset();
        EXPECT_EQ(WordAt(M, 0), Nop) << "reset: the user flash at 0 again";
    }
}

// In RAM mode the area and the RAM are one memory for the debugger too; a store past the area
// (still the flash's first page, which is writable meanwhile) leaves the flash as it is.
TEST(VectorMap, RamModeKeepsTheFlashBehindTheAreaAsItIs)
{
    Machine M(emu::MachineOptions{});
    M.OnReport = [](const std::string&) {};
    Program Main(MainAt);
    Store(Main, MEMMAP, 2);
    Store(Main, 0x20, 0x12345678);
    Store(Main, 0x80, 0x55555555);
    auto Flash = SpinningVectors();
    RunMain(M, Flash, Main);
    EXPECT_EQ(WordAt(M, emu::RamBase + 0x20), 0x12345678U);
    EXPECT_EQ(WordAt(M, 0x80), 0xFFFFFFFFU) << "the flash";
    const std::uint8_t Patch[4] = {1, 2, 3, 4};
    ASSERT_TRUE(M.WriteMemory(0x24, Patch, 4));
    EXPECT_EQ(WordAt(M, emu::RamBase + 0x24), 0x04030201U);
    ASSERT_TRUE(M.WriteMemory(emu::RamBase + 0x28, Patch, 4));
    EXPECT_EQ(WordAt(M, 0x28), 0x04030201U);
    M.ProgramFlash(Flash);
    EXPECT_EQ(WordAt(M, 0x18), BranchToSelf) << "programming maps the user flash";
}

}  // namespace
