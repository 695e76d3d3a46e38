// The ARM7TDMI-S's cycle costs on the LPC2378: each instruction's sequential (S), non-sequential
// (N) and internal (I) cycles as the core's technical reference gives them, ARM and Thumb, plus
// the waits of the memories behind it: the flash through the memory accelerator (MAM) as MAMCR
// and MAMTIM set it, and the peripheral buses. On the chip's local bus every S, N and I cycle is
// one clock of the CPU clock; the local RAM answers without waits.
//
// Two ways to charge them:
//  - per translated block (BlockCostOf): computed once from the block's words, assuming that
//    every condition passes except a conditional branch at the end that falls through (the next
//    block's address tells), that a multiplier ends late (m = 4), that a load goes to the RAM
//    unless it is PC-relative (a literal in the flash), and that the MAM's data latch starts
//    empty. The fetch waits of the block's entry depend on where the core came from and are
//    charged at the block boundary (Mam::Fetch).
//  - per instruction (ExecutedCost): with what the core knows when it runs the instruction: the
//    condition from the CPSR, the multiplier's value, the address a load or store goes to.
// A peripheral access's bus waits are charged where the access reaches its model (BusWaits), in
// both ways alike.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace emu::cycles {

using u32 = std::uint32_t;

inline constexpr u32 FlashEnd = 512 * 1024;
inline constexpr u32 RamBase = 0x40000000, RamEnd = RamBase + 32 * 1024;
inline constexpr u32 EthernetRamBase = 0x7FE00000, EthernetRamEnd = EthernetRamBase + 16 * 1024;

// Assumed figures (the user manual gives none): the local bus reaches the AHB peripherals (the
// EMAC, the Ethernet RAM, the VIC) through its bridge with 1 wait clock, the APB peripherals
// (timers, UART, SCB, pin connect) with 2, the AHB-to-APB bridge's setup and access phases.
inline constexpr u32 AhbWaits = 1;
inline constexpr u32 ApbWaits = 2;

// A multiply whose multiplier is not known takes the longest: the core's early end gives it 4
// internal cycles at most (technical reference, multiplier timing).
inline constexpr u32 AssumedMultiplierCycles = 4;

// The waits of one access of the data bus to a peripheral (a load or store through a model).
u32 BusWaits(u32 Address);

// The memory accelerator, from the image's MAMCR (0 off, 1 partly, 2 fully on) and MAMTIM (flash
// access in clocks, 1 to 7). The flash is read 128 bits at a time into latches: the instruction
// line being executed (with the next line prefetched as soon as it is latched), the target of the
// last branch that missed (branch trail, fully on only) and the last data line (fully on only).
// Off, every flash access takes the flash's MAMTIM clocks. A fetch that finds its line in a latch
// costs no wait; one that does not waits MAMTIM - 1 clocks (its own cycle is the first); a
// sequential fetch into the prefetched line waits what is left of the MAMTIM clocks since the
// current line was latched (user manual, MAM chapter; the prefetch is taken as started the moment
// the line is latched, the data prefetch is not modelled).
struct MamSettings {
    u32 Mode = 0;
    u32 FlashClocks = 7;
    bool operator==(const MamSettings&) const = default;
};

class Mam {
public:
    static constexpr u32 NoLine = 0xFFFFFFFF;
    explicit Mam(MamSettings S = {}) : Settings(S) {}
    // The waits of fetching the instruction at Address, sequential after the previous one or not.
    u32 Fetch(u32 Address, bool Sequential)
    {
        if (Address < FlashEnd && Settings.Mode != 0 && Address >> 4 == CurrentLine) {
            return 0;  // the line being executed
        }
        return FetchLine(Address, Sequential);
    }
    // The waits of a data read from the flash at Address.
    u32 DataRead(u32 Address);
    // Clocks spent executing since the last fetch.
    void Spent(u32 Clocks) { Elapsed += Clocks; }
    // The state at a block's end, to carry into the next one.
    u32 Line() const { return CurrentLine; }
    u32 ElapsedOnLine() const { return Elapsed; }
    void Resume(u32 Line, u32 ElapsedOnLine)
    {
        CurrentLine = Line;
        Elapsed = ElapsedOnLine;
    }
    void Forget() { CurrentLine = BranchLine = DataLine = NoLine; }
    MamSettings Settings;

private:
    u32 FetchLine(u32 Address, bool Sequential);
    u32 CurrentLine = NoLine;
    u32 BranchLine = NoLine;
    u32 DataLine = NoLine;
    u32 Elapsed = 0;
};

// An instruction's cycles as decoded from its word, before what only its execution knows.
struct Shape {
    std::uint8_t Seq = 1, NonSeq = 0, Internal = 0;  // with the condition passed
    std::uint8_t Condition = 0xE;                    // 0xE: always
    bool WritesPc = false;           // a taken branch: the next fetch is non-sequential
    bool Load = false, Store = false;
    std::uint8_t Accesses = 0;        // data words moved (LDM/STM: the registers)
    std::int8_t AddressBase = -1;     // base register of a load or store (15: PC-relative)
    std::int8_t Multiplier = -1;      // register whose value ends a multiply early
    bool UnsignedLong = false;        // UMULL/UMLAL: only leading zeros end it early
    u32 Offset = 0;                   // immediate offset of a PC-relative load (signed)
    std::uint8_t Index = 0;           // how the address is formed (see AddressOf)
    std::int8_t OffsetRegister = -1;
    std::uint8_t Shift = 0, ShiftAmount = 0;
    bool Subtract = false;
    bool PreIndexed = true;
};
Shape Decode(u32 Word, bool Thumb);

// The internal cycles a multiply spends on a multiplier of this value (1 to 4).
u32 MultiplierCycles(u32 Value, bool UnsignedLong);
// Whether the condition passes with these flags (the CPSR's top four bits).
bool ConditionPasses(u32 Condition, u32 Cpsr);

// The core as the per-instruction charge sees it when the instruction is about to run.
struct CoreView {
    u32 (*Read)(const void* Context, unsigned Register) = nullptr;  // r0..r14
    const void* Context = nullptr;
    u32 Cpsr = 0;
    u32 Register(unsigned Number) const { return Read(Context, Number); }
};

// The first address a load or store at Address accesses, from the registers before it runs, and
// the bytes its accesses span (4 a word for LDM/STM).
u32 AddressOf(const Shape& S, u32 Address, bool Thumb, const CoreView& Core);
u32 SpanOf(const Shape& S);

// The clocks of one instruction about to run at Address (fetch waits included), with its
// condition, its multiplier and its data address as the core has them. Peripheral accesses'
// bus waits are left to the access.
u32 ExecutedCost(const Shape& S, u32 Address, bool Thumb, bool Sequential, const CoreView& Core, Mam& Memory);

// A translated block: Count instructions from Address in one state.
struct BlockCost {
    u32 Instructions = 0;
    u32 Cycles = 0;              // all its instructions, fetch waits after its first included
    u32 FallThroughSaving = 0;   // clocks less when its last instruction is a branch not taken
    u32 End = 0;                 // address after its last instruction
    u32 LastLine = Mam::NoLine;  // the MAM's current line at its end
    u32 ElapsedOnLastLine = 0;
};
using CodeReader = std::function<u32(u32 Address)>;  // the word (ARM) or halfword (Thumb) there
// Prefix, when given, receives the cycles before each instruction (Count + 1 entries).
BlockCost BlockCostOf(const CodeReader& Read, u32 Address, u32 Count, bool Thumb, MamSettings Settings,
                      std::vector<u32>* Prefix = nullptr);

}  // namespace emu::cycles
