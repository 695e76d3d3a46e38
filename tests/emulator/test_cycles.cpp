// The chip's cycle costs: hand-counted sequences of ARM and Thumb instructions against the block
// costs (the RAM: no waits; the flash through the MAM), and what only the per-instruction charge
// knows (a failed condition, a multiplier's early end, where a load goes).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "emulator/cycles.h"

namespace {

using namespace emu::cycles;

constexpr u32 Ram = RamBase + 0x100;

struct Sequence {
    const char* What;
    bool Thumb;
    std::vector<u32> Code;  // words (ARM) or halfwords (Thumb)
    u32 Cycles;             // by hand: S, N and I cycles of one clock each
    u32 FallThroughSaving = 0;
};

BlockCost CostAt(u32 Address, const Sequence& S, MamSettings Settings = {2, 4})
{
    const u32 Step = S.Thumb ? 2 : 4;
    std::map<u32, u32> Memory;
    for (std::size_t i = 0; i < S.Code.size(); ++i) {
        Memory[Address + static_cast<u32>(i) * Step] = S.Code[i];
    }
    return BlockCostOf([&Memory](u32 At) { return Memory.at(At); }, Address, static_cast<u32>(S.Code.size()),
                       S.Thumb, Settings);
}

TEST(Cycles, HandCountedSequencesFromTheRam)
{
    const Sequence Cases[] = {
        {"mov r0,#1; add r0,r0,r1; cmp r0,#2: 1S each", false, {0xE3A00001, 0xE0800001, 0xE3500002}, 3},
        {"add r0,r0,r1,lsl r2: 1S+1I", false, {0xE0800211}, 2},
        {"ldr r0,[r1]: 1S+1N+1I; str r0,[r1,#4]: 2N", false, {0xE5910000, 0xE5810004}, 5},
        {"ldrh r0,[r1,#2]; strb r0,[r1]", false, {0xE1D100B2, 0xE5C10000}, 5},
        {"ldmia r0,{r1-r3}: 3S+1N+1I", false, {0xE890000E}, 5},
        {"stmdb sp!,{r4,lr}: 1S+2N", false, {0xE92D4010}, 3},
        {"ldmia sp!,{r4,pc}: 3S+2N+1I", false, {0xE8BD8010}, 6},
        {"ldr pc,[sp],#4: 2S+2N+1I", false, {0xE49DF004}, 5},
        {"mov pc,lr: 2S+1N", false, {0xE1A0F00E}, 3},
        {"bx lr; b: 2S+1N each", false, {0xE12FFF1E}, 3},
        {"bl: 2S+1N", false, {0xEB000010}, 3},
        {"mul r0,r1,r2: 1S+4I at most; mla: +1I", false, {0xE0000291, 0xE0203291}, 11},
        {"umull: 1S+5I at most; smlal: 1S+6I", false, {0xE0810392, 0xE0E10392}, 13},
        {"swp r0,r1,[r2]: 1S+2N+1I", false, {0xE1020091}, 4},
        {"mrs r0,cpsr; msr cpsr_c,#0x13: 1S each", false, {0xE10F0000, 0xE321F013}, 2},
        {"swi: 2S+1N", false, {0xEF000000}, 3},
        {"subs r0,r0,#1; bne: taken 2S+1N, 1S when not", false, {0xE2500001, 0x1AFFFFFD}, 4, 2},
        {"ldrne pc,[r0] ends the block: 2S+2N+1I taken", false, {0x1590F000}, 5, 4},
        {"movs r0,#1; adds r0,r1; lsls r0,r1 (1S+1I)", true, {0x2001, 0x1840, 0x4088}, 4},
        {"ldr r0,[r1,#4]; str r0,[r1,r2]; ldrh r0,[r1,#2]", true, {0x6848, 0x5088, 0x8848}, 8},
        {"push {r4,lr}: 1S+2N; pop {r4,pc}: 3S+2N+1I", true, {0xB510, 0xBD10}, 9},
        {"ldmia r0!,{r1,r2}: 2S+1N+1I; stmia r0!,{r1}: 2N", true, {0xC806, 0xC002}, 6},
        {"bl as two halves: 1S, then 2S+1N", true, {0xF000, 0xF808}, 4},
        {"muls r0,r1: 1S+4I at most", true, {0x4348}, 5},
        {"mov pc,lr: 2S+1N; bx lr: 2S+1N", true, {0x46F7}, 3},
        {"cmp r0,#0; beq: taken 2S+1N", true, {0x2800, 0xD0FC}, 4, 2},
    };
    for (const Sequence& S : Cases) {
        const BlockCost B = CostAt(Ram, S);
        EXPECT_EQ(B.Cycles, S.Cycles) << S.What;
        EXPECT_EQ(B.FallThroughSaving, S.FallThroughSaving) << S.What;
        EXPECT_EQ(B.Instructions, S.Code.size()) << S.What;
        EXPECT_EQ(B.End, Ram + static_cast<u32>(S.Code.size()) * (S.Thumb ? 2 : 4)) << S.What;
    }
}

// Eight data-processing instructions from the flash at a line (4 ARM words): the MAM's prefetch
// has the second line ready after 4 clocks unless the flash takes more; off, every fetch waits.
TEST(Cycles, TheFlashThroughTheMam)
{
    const Sequence Movs{"8 x mov", false, std::vector<u32>(8, 0xE1A00000), 0};
    struct Case {
        MamSettings Settings;
        u32 Cycles;
    };
    const Case Cases[] = {
        {{2, 4}, 8},           // prefetched in time
        {{1, 4}, 8},           // partly on: sequential fetches prefetched as well
        {{2, 7}, 8 + 2},       // 7 clocks: the second line waits 7 - 1 - 4
        {{0, 4}, 8 + 7 * 3},   // off: each fetch after the entry waits 3
        {{0, 1}, 8},           // off at one clock: no waits
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(CostAt(0x100, Movs, C.Settings).Cycles, C.Cycles)
            << "MAMCR " << C.Settings.Mode << " MAMTIM " << C.Settings.FlashClocks;
    }
    EXPECT_EQ(CostAt(Ram, Movs, {0, 7}).Cycles, 8U) << "the RAM has no waits";

    // Literals from the flash: the first misses the data latch (3 waits at 4 clocks), the second
    // in the same line hits it when fully on, misses when partly on.
    const Sequence Literals{"ldr r0,[pc]; ldr r1,[pc,#-4]", false, {0xE59F0000, 0xE51F1004}, 0};
    EXPECT_EQ(CostAt(0x100, Literals, {2, 4}).Cycles, 3 + 3 + 3U);
    EXPECT_EQ(CostAt(0x100, Literals, {1, 4}).Cycles, 3 + 3 + 3 + 3U);
}

TEST(Cycles, BranchTrailAndPrefetchAcrossBoundaries)
{
    Mam M({2, 4});
    EXPECT_EQ(M.Fetch(0x200, false), 3U) << "a branch to a line not latched";
    M.Spent(2);
    EXPECT_EQ(M.Fetch(0x204, true), 0U) << "the same line";
    M.Spent(3);
    EXPECT_EQ(M.Fetch(0x210, true), 0U) << "the next line, prefetched in time";
    EXPECT_EQ(M.Fetch(0x200, false), 0U) << "back to the last branch's target: the branch trail";
    M.Spent(1);
    EXPECT_EQ(M.Fetch(0x210, true), 2U) << "the prefetch of the next line 1 clock in: 4 - 1 - 1 left";
    Mam Partly({1, 4});
    Partly.Fetch(0x200, false);
    Partly.Fetch(0x400, false);
    EXPECT_EQ(Partly.Fetch(0x200, false), 3U) << "partly on, every branch reads the flash";
}

// What the per-instruction charge knows and the block cost assumes.
TEST(Cycles, ExecutedCostKnowsConditionMultiplierAndTarget)
{
    std::array<u32, 16> Registers{};
    CoreView Core;
    Core.Context = &Registers;
    Core.Read = [](const void* Context, unsigned N) { return (*static_cast<const std::array<u32, 16>*>(Context))[N]; };
    const auto Cost = [&](u32 Word, u32 Cpsr = 0) {
        Mam M({2, 4});
        Core.Cpsr = Cpsr;
        return ExecutedCost(Decode(Word, false), Ram, false, true, Core, M);
    };
    constexpr u32 Z = 1U << 30;
    Registers[0] = Ram;
    EXPECT_EQ(Cost(0x1590F000, Z), 1U) << "ldrne pc with Z set: a failed condition is 1S";
    EXPECT_EQ(Cost(0x1590F000, 0), 5U) << "and taken";
    struct Multiplier {
        u32 Value;
        u32 Cycles;
    };
    for (const Multiplier& Case : {Multiplier{0x7F, 2}, Multiplier{0xFFFFFF80, 2}, Multiplier{0x1234, 3},
                                   Multiplier{0x123456, 4}, Multiplier{0x12345678, 5}}) {
        Registers[2] = Case.Value;
        EXPECT_EQ(Cost(0xE0000291), Case.Cycles) << "mul r0,r1,r2 by " << std::hex << Case.Value;
    }
    Registers[3] = 0xFFFFFF80;
    EXPECT_EQ(Cost(0xE0810392), 6U) << "umull r0,r1,r2,r3: only leading zeros end it early";

    Registers[1] = EthernetRamBase;
    EXPECT_EQ(Cost(0xE5910000), 3 + AhbWaits) << "ldr from the Ethernet RAM: the AHB's wait";
    Registers[1] = 0x1000;
    EXPECT_EQ(Cost(0xE5910000), 3 + 3U) << "ldr from the flash: the MAM's data latch misses";
    Registers[1] = Ram;
    EXPECT_EQ(Cost(0xE5910000), 3U) << "ldr from the RAM";
    EXPECT_EQ(BusWaits(0xE000C000), ApbWaits) << "UART0 on the APB";
    EXPECT_EQ(BusWaits(0xFFFFF000), AhbWaits) << "the VIC on the AHB";
}

}  // namespace
