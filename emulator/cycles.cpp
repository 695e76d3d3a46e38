#include "emulator/cycles.h"

#include <bit>

namespace emu::cycles {

namespace {

// The field must be narrower than 32 bits, since the mask is built by shifting 1U by its width.
// Bits(0xE5910004, 19, 16) shifts to 0xE591 and masks with 0xF, giving 1.
constexpr u32 Bits(u32 Word, unsigned High, unsigned Low) { return (Word >> Low) & ((1U << (High - Low + 1)) - 1); }
constexpr bool Bit(u32 Word, unsigned N) { return ((Word >> N) & 1) != 0; }
// One bound is enough because the flash starts at address 0.
constexpr bool InFlash(u32 Address) { return Address < FlashEnd; }

Shape Cost(unsigned Seq, unsigned NonSeq, unsigned Internal)
{
    Shape S;
    S.Seq = static_cast<std::uint8_t>(Seq);
    S.NonSeq = static_cast<std::uint8_t>(NonSeq);
    S.Internal = static_cast<std::uint8_t>(Internal);
    return S;
}

// Technical reference, instruction cycle timings (the same for ARM and Thumb forms):
Shape Branch() { Shape S = Cost(2, 1, 0); S.WritesPc = true; return S; }          // B, BL, BX: 2S+1N
Shape Exception() { Shape S = Cost(2, 1, 0); S.WritesPc = true; return S; }       // SWI: 2S+1N
Shape Undefined() { Shape S = Cost(2, 1, 1); S.WritesPc = true; return S; }       // trap: 2S+1N+1I
Shape Load(bool IntoPc)                                                             // 1S+1N+1I, PC: 2S+2N+1I
{
    Shape S = IntoPc ? Cost(2, 2, 1) : Cost(1, 1, 1);
    S.Load = true;
    S.WritesPc = IntoPc;
    S.Accesses = 1;
    return S;
}
Shape Store() { Shape S = Cost(0, 2, 0); S.Store = true; S.Accesses = 1; return S; }  // 2N
// N counts the PC when it is in the list: a POP of r4 and the PC has N = 2 and costs 3S+2N+1I, 6
// clocks, against 4 for two ordinary registers.
Shape LoadMultiple(unsigned N, bool IntoPc)  // nS+1N+1I, with the PC (n+1)S+2N+1I
{
    Shape S = IntoPc ? Cost(N + 1, 2, 1) : Cost(N, 1, 1);
    S.Load = true;
    S.WritesPc = IntoPc;
    S.Accesses = static_cast<std::uint8_t>(N);
    return S;
}
// N must be at least 1, or N - 1 wraps. Both decoders see to that: the ARM one counts an empty
// list as 16, the Thumb one returns Undefined before calling.
Shape StoreMultiple(unsigned N)  // (n-1)S+2N
{
    Shape S = Cost(N - 1, 2, 0);
    S.Store = true;
    S.Accesses = static_cast<std::uint8_t>(N);
    return S;
}

// Only records how the address is formed; AddressOf works it out once the registers are known. The
// offset stays unsigned, with its direction in Subtract. 0xE5910004 decodes to a load with base
// r1, Index 1 and Offset 4, so r1 = 0x40000000 gives 0x40000004.
Shape ArmLoadStore(u32 W)
{
    const bool L = Bit(W, 20);
    const unsigned Rd = Bits(W, 15, 12);
    Shape S = L ? Load(Rd == 15) : Store();
    S.AddressBase = static_cast<std::int8_t>(Bits(W, 19, 16));
    S.PreIndexed = Bit(W, 24);
    S.Subtract = !Bit(W, 23);
    if (Bit(W, 25)) {
        S.Index = 2;
        S.OffsetRegister = static_cast<std::int8_t>(Bits(W, 3, 0));
        S.Shift = static_cast<std::uint8_t>(Bits(W, 6, 5));
        S.ShiftAmount = static_cast<std::uint8_t>(Bits(W, 11, 7));
    } else {
        S.Index = 1;
        S.Offset = Bits(W, 11, 0);
    }
    return S;
}

Shape ArmHalfword(u32 W)
{
    const bool L = Bit(W, 20);
    Shape S = L ? Load(Bits(W, 15, 12) == 15) : Store();
    S.AddressBase = static_cast<std::int8_t>(Bits(W, 19, 16));
    S.PreIndexed = Bit(W, 24);
    S.Subtract = !Bit(W, 23);
    if (Bit(W, 22)) {
        S.Index = 1;
        // The immediate is split around the opcode bits: a high nibble of 1 and a low nibble of 4
        // make 0x14.
        S.Offset = Bits(W, 11, 8) << 4 | Bits(W, 3, 0);
    } else {
        // Shift and ShiftAmount keep their zero defaults, so AddressOf uses the register
        // unshifted.
        S.Index = 2;
        S.OffsetRegister = static_cast<std::int8_t>(Bits(W, 3, 0));
    }
    return S;
}

// Data processing: 1S, +1I with a register-specified shift, +1S+1N when it writes the PC.
Shape ArmDataProcessing(u32 W)
{
    const unsigned Opcode = Bits(W, 24, 21);
    // Opcodes 8 to 11 (TST, TEQ, CMP, CMN) write no destination, so a 15 in that field must not
    // count as a write to the PC.
    const bool Compares = Opcode >= 8 && Opcode <= 11;
    const bool RegisterShift = !Bit(W, 25) && Bit(W, 4);
    const bool IntoPc = !Compares && Bits(W, 15, 12) == 15;
    Shape S = Cost(IntoPc ? 2 : 1, IntoPc ? 1 : 0, RegisterShift ? 1 : 0);
    S.WritesPc = IntoPc;
    return S;
}

// Splits on bits 27 to 25 first. Group 0 mixes multiplies, swaps, halfword transfers, status moves
// and data processing, so its tests run from the specific pattern to the general one and their
// order matters.
Shape DecodeArm(u32 W)
{
    const u32 Condition = W >> 28;
    if (Condition == 0xF) {
        Shape S = Undefined();  // the never condition is unpredictable on ARMv4T
        return S;
    }
    Shape S;
    switch (Bits(W, 27, 25)) {
    case 0:
        if ((W & 0x0FC000F0) == 0x00000090) {  // MUL 1S+mI, MLA 1S+(m+1)I
            // The multiplier is charged at its assumed length here; ExecutedCost takes that part
            // out again and puts in the real one, so Multiplier must be set wherever the assumed
            // figure is used.
            S = Cost(1, 0, AssumedMultiplierCycles + (Bit(W, 21) ? 1 : 0));
            S.Multiplier = static_cast<std::int8_t>(Bits(W, 11, 8));
        } else if ((W & 0x0F8000F0) == 0x00800090) {  // UMULL/SMULL 1S+(m+1)I, UMLAL/SMLAL 1S+(m+2)I
            S = Cost(1, 0, AssumedMultiplierCycles + 1 + (Bit(W, 21) ? 1 : 0));
            S.Multiplier = static_cast<std::int8_t>(Bits(W, 11, 8));
            S.UnsignedLong = !Bit(W, 22);
        } else if ((W & 0x0FB00FF0) == 0x01000090) {  // SWP 1S+2N+1I
            S = Cost(1, 2, 1);
            S.Load = S.Store = true;
            S.Accesses = 1;
            S.AddressBase = static_cast<std::int8_t>(Bits(W, 19, 16));
            S.Index = 7;  // the base alone
        } else if ((W & 0x0FFFFFF0) == 0x012FFF10) {
            S = Branch();  // BX
        } else if ((W & 0x0E000090) == 0x00000090 && Bits(W, 6, 5) != 0) {
            S = ArmHalfword(W);
        } else if ((W & 0x0FBF0FFF) == 0x010F0000 || (W & 0x0DB0F000) == 0x0120F000) {
            S = Cost(1, 0, 0);  // MRS, MSR: 1S
        } else if ((W & 0x0E000090) == 0x00000090) {
            S = Undefined();
        } else {
            S = ArmDataProcessing(W);
        }
        break;
    case 1:
        S = (W & 0x0FB0F000) == 0x0320F000 ? Cost(1, 0, 0) : ArmDataProcessing(W);
        break;
    case 2: S = ArmLoadStore(W); break;
    // With a register offset, bit 4 set marks the undefined instruction space rather than a shift.
    case 3: S = Bit(W, 4) ? Undefined() : ArmLoadStore(W); break;
    case 4: {
        const u32 List = Bits(W, 15, 0);
        // An empty list is charged as sixteen words, which also makes SpanOf return 64 bytes.
        const unsigned N = List == 0 ? 16 : static_cast<unsigned>(std::popcount(List));
        S = Bit(W, 20) ? LoadMultiple(N, Bit(W, 15)) : StoreMultiple(N);
        S.AddressBase = static_cast<std::int8_t>(Bits(W, 19, 16));
        S.Index = 3;
        S.PreIndexed = Bit(W, 24);
        S.Subtract = !Bit(W, 23);
        break;
    }
    case 5: S = Branch(); break;
    case 6: S = Undefined(); break;  // no coprocessor on the chip
    case 7: S = Bit(W, 24) ? Exception() : Undefined(); break;
    }
    // Set after the switch because each case replaces the whole Shape, and with it the condition.
    S.Condition = static_cast<std::uint8_t>(Condition);
    return S;
}

// Load(false) fits because these Thumb forms can only name r0 to r7 as destination. The caller
// must still set Index and the offset, or AddressOf returns the bare base.
Shape ThumbLoadStore(bool L, unsigned Base)
{
    Shape S = L ? Load(false) : Store();
    S.AddressBase = static_cast<std::int8_t>(Base);
    return S;
}

Shape DecodeThumb(u32 H)
{
    // A reader may return more than the halfword; without the mask the switch on the top four bits
    // would miss its cases.
    H &= 0xFFFF;
    switch (H >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3: return Cost(1, 0, 0);  // shifts by an immediate, add/sub, move/compare/add/sub immediate
    case 0x4:
        if (Bits(H, 11, 10) == 0) {  // ALU operations
            const unsigned Op = Bits(H, 9, 6);
            if (Op == 2 || Op == 3 || Op == 4 || Op == 7) {
                return Cost(1, 0, 1);  // a shift by a register
            }
            if (Op == 13) {  // MUL Rd, Rs as MULS Rd, Rs, Rd: the multiplier is Rd
                Shape S = Cost(1, 0, AssumedMultiplierCycles);
                S.Multiplier = static_cast<std::int8_t>(Bits(H, 2, 0));
                return S;
            }
            return Cost(1, 0, 0);
        }
        if (Bits(H, 11, 10) == 1) {  // high registers, BX
            const unsigned Op = Bits(H, 9, 8);
            if (Op == 3) {
                return Branch();
            }
            const unsigned Rd = Bits(H, 2, 0) | (Bit(H, 7) ? 8 : 0);
            // Op 1 is CMP, which leaves the PC alone; ADD and MOV into r15 cost the same as a
            // branch.
            if (Op != 1 && Rd == 15) {
                Shape S = Cost(2, 1, 0);
                S.WritesPc = true;
                return S;
            }
            return Cost(1, 0, 0);
        } else {
            Shape S = Load(false);  // LDR Rd, [PC, #imm]
            S.AddressBase = 15;
            S.Index = 6;
            S.Offset = Bits(H, 7, 0) * 4;
            return S;
        }
    case 0x5: {  // register offset
        // Bit 11 tells load from store for words and bytes. With bit 9 set, only the pattern with
        // bits 11 and 10 both clear (STRH) is a store, as the sign-extending forms are all loads.
        const bool L = Bit(H, 9) ? Bits(H, 11, 10) != 0 : Bit(H, 11);
        Shape S = ThumbLoadStore(L, Bits(H, 5, 3));
        S.Index = 4;
        S.OffsetRegister = static_cast<std::int8_t>(Bits(H, 8, 6));
        return S;
    }
    case 0x6:
    case 0x7: {  // immediate offset, word or byte
        Shape S = ThumbLoadStore(Bit(H, 11), Bits(H, 5, 3));
        S.Index = 5;
        // The field counts units of the access size: a 3 means 12 bytes for a word and 3 for a
        // byte.
        S.Offset = Bits(H, 10, 6) * (Bit(H, 12) ? 1 : 4);
        return S;
    }
    case 0x8: {  // halfword, immediate offset
        Shape S = ThumbLoadStore(Bit(H, 11), Bits(H, 5, 3));
        S.Index = 5;
        S.Offset = Bits(H, 10, 6) * 2;
        return S;
    }
    case 0x9: {  // SP-relative
        Shape S = ThumbLoadStore(Bit(H, 11), 13);
        S.Index = 5;
        S.Offset = Bits(H, 7, 0) * 4;
        return S;
    }
    case 0xA: return Cost(1, 0, 0);  // ADD Rd, PC or SP
    case 0xB:
        if (Bits(H, 11, 8) == 0) {
            return Cost(1, 0, 0);  // ADD SP, #imm
        }
        if (Bits(H, 10, 9) == 2) {  // PUSH, POP
            const bool L = Bit(H, 11);
            // Bit 8 adds one register outside the low eight: LR for PUSH, PC for POP.
            const unsigned N = static_cast<unsigned>(std::popcount(Bits(H, 7, 0))) + (Bit(H, 8) ? 1 : 0);
            if (N == 0) {
                return Undefined();
            }
            Shape S = L ? LoadMultiple(N, Bit(H, 8)) : StoreMultiple(N);
            S.AddressBase = 13;
            S.Index = 3;
            S.PreIndexed = !L;  // PUSH is STMDB, POP LDMIA
            S.Subtract = !L;
            return S;
        }
        return Undefined();
    case 0xC: {  // LDMIA, STMIA
        const unsigned N = static_cast<unsigned>(std::popcount(Bits(H, 7, 0)));
        if (N == 0) {
            return Undefined();
        }
        Shape S = Bit(H, 11) ? LoadMultiple(N, false) : StoreMultiple(N);
        S.AddressBase = static_cast<std::int8_t>(Bits(H, 10, 8));
        S.Index = 3;
        S.PreIndexed = false;
        return S;
    }
    case 0xD: {
        const unsigned Condition = Bits(H, 11, 8);
        if (Condition == 0xF) {
            return Exception();  // SWI
        }
        if (Condition == 0xE) {
            return Undefined();
        }
        Shape S = Branch();
        // The condition is kept so that a branch not taken can be charged 1 clock instead of 3.
        S.Condition = static_cast<std::uint8_t>(Condition);
        return S;
    }
    case 0xE: return Bit(H, 11) ? Undefined() : Branch();
    case 0xF: return Bit(H, 11) ? Branch() : Cost(1, 0, 0);  // BL: the prefix 1S, the suffix 2S+1N
    }
    return Cost(1, 0, 0);
}

u32 Clocks(const Shape& S) { return u32{S.Seq} + S.NonSeq + S.Internal; }

// A zero amount is an encoding of its own for the right shifts. LSR #0 stands for a shift by 32,
// hence 0; ASR #0 also means 32, and shifting by 31 gives the same word of sign bits without an
// undefined C++ shift.
u32 Shifted(u32 Value, unsigned Type, unsigned Amount)
{
    switch (Type) {
    case 0: return Value << Amount;
    case 1: return Amount == 0 ? 0 : Value >> Amount;
    case 2: return static_cast<u32>(static_cast<std::int32_t>(Value) >> (Amount == 0 ? 31 : Amount));
    default: return Amount == 0 ? Value >> 1 : std::rotr(Value, static_cast<int>(Amount));
    }
}

}  // namespace

u32 SpanOf(const Shape& S) { return S.Index == 3 ? 4U * S.Accesses : 4U; }

// Needs a Shape with an AddressBase, which is why ExecutedCost calls it only for loads and stores.
// Core must still hold the registers from before the instruction, because base write-back would
// move the result.
u32 AddressOf(const Shape& S, u32 Address, bool Thumb, const CoreView& Core)
{
    const auto Reg = [&](int N) {
        if (N == 15) {
            // The PC reads as two instructions ahead, the ARM7 pipeline's view.
            return Address + (Thumb ? 4 : 8);
        }
        return Core.Register(static_cast<unsigned>(N));
    };
    const u32 Base = Reg(S.AddressBase);
    switch (S.Index) {
    case 1:
    case 2: {
        // Post-indexed forms access the base itself and apply the offset only afterwards.
        if (!S.PreIndexed) {
            return Base;
        }
        const u32 Offset =
            S.Index == 1 ? S.Offset : Shifted(Reg(S.OffsetRegister), S.Shift, S.ShiftAmount);
        return S.Subtract ? Base - Offset : Base + Offset;
    }
    // Words go to ascending addresses whichever way the base moves. For three registers and a base
    // of 0x1000, decrement-before starts at 0xFF4, decrement-after at 0xFF8, increment-before at
    // 0x1004 and increment-after at 0x1000.
    case 3: {  // the lowest word of a block transfer
        const u32 Span = SpanOf(S);
        if (S.Subtract) {
            return S.PreIndexed ? Base - Span : Base - Span + 4;
        }
        return S.PreIndexed ? Base + 4 : Base;
    }
    case 4: return Base + Reg(S.OffsetRegister);
    case 5: return Base + S.Offset;
    // The PC is rounded down to a word first: at 0x102 with offset 8, 0x106 becomes 0x104 and the
    // literal is at 0x10C.
    case 6: return ((Address + 4) & ~3U) + S.Offset;
    default: return Base;
    }
}

namespace {

// The waits of the data accesses that do not reach a model's callback: the flash through the
// MAM and the Ethernet RAM on the AHB. Peripherals charge their own.
u32 DataWaits(u32 First, unsigned Accesses, bool Load, Mam& Memory)
{
    if (InFlash(First) && Load) {
        u32 Waits = 0;
        for (unsigned i = 0; i < Accesses; ++i) {
            // Each word is looked up separately. With FlashClocks 7, four words within one 16-byte
            // line wait 6 clocks in mode 2, where the first read latches the line, and 24 in the
            // other modes.
            Waits += Memory.DataRead(First + 4 * i);
        }
        return Waits;
    }
    // The unsigned subtraction tests both ends at once: an address below the base wraps to a large
    // number and fails.
    if (First - EthernetRamBase < EthernetRamEnd - EthernetRamBase) {
        return AhbWaits * Accesses;
    }
    return 0;
}

}  // namespace

u32 BusWaits(u32 Address)
{
    if (Address >= 0xE0000000 && Address < 0xE0200000) {
        return ApbWaits;
    }
    if (Address >= 0xF0000000 || (Address >= 0x7FE00000 && Address < 0x80000000)) {
        return AhbWaits;
    }
    return 0;
}

// Returns only the waits. Latching a line sets Elapsed to 0, and that count is what later tells
// how far the prefetch of the following line has come.
u32 Mam::FetchLine(u32 Address, bool Sequential)
{
    if (!InFlash(Address)) {
        // Forgetting the line means that a return to the flash finds nothing prefetched;
        // BranchLine is kept.
        CurrentLine = NoLine;
        Elapsed = 0;
        return 0;
    }
    const u32 Miss = Settings.FlashClocks > 0 ? Settings.FlashClocks - 1 : 0;
    if (Settings.Mode == 0) {
        Elapsed = 0;
        return Miss;
    }
    const u32 Line = Address >> 4;
    u32 Waits = 0;
    if (Line == CurrentLine) {
        return 0;
    }
    const bool Prefetched = CurrentLine != NoLine && Line == CurrentLine + 1;
    if (Prefetched && (Sequential || Settings.Mode == 2)) {
        // With FlashClocks 7, 4 clocks spent on the current line leave 7 - 1 - 4 = 2 waits; from 6
        // clocks on there are none. The comparison comes first to keep the unsigned subtraction
        // from wrapping.
        Waits = Elapsed + 1 >= Settings.FlashClocks ? 0 : Settings.FlashClocks - 1 - Elapsed;
    } else if (Settings.Mode == 2 && Line == BranchLine) {
        Waits = 0;
    } else {
        Waits = Miss;
        // Only a branch that missed replaces the branch latch; a sequential miss leaves it alone.
        if (!Sequential && Settings.Mode == 2) {
            BranchLine = Line;
        }
    }
    CurrentLine = Line;
    Elapsed = 0;
    return Waits;
}

u32 Mam::DataRead(u32 Address)
{
    const u32 Miss = Settings.FlashClocks > 0 ? Settings.FlashClocks - 1 : 0;
    if (Settings.Mode != 2) {
        return Miss;
    }
    const u32 Line = Address >> 4;
    if (Line == DataLine) {
        return 0;
    }
    DataLine = Line;
    return Miss;
}

Shape Decode(u32 Word, bool Thumb) { return Thumb ? DecodeThumb(Word) : DecodeArm(Word); }

// The multiply ends early once the remaining upper bits are all zeros or, unless UnsignedLong, all
// ones. 0x1234 takes 2 cycles; 0xFFFFFF80 takes 1 when signed and 4 as an unsigned long.
u32 MultiplierCycles(u32 Value, bool UnsignedLong)
{
    const auto Ends = [&](unsigned Bits) {
        const u32 Top = Value >> Bits;
        return Top == 0 || (!UnsignedLong && Top == (0xFFFFFFFFU >> Bits));
    };
    return Ends(8) ? 1 : Ends(16) ? 2 : Ends(24) ? 3 : 4;
}

bool ConditionPasses(u32 Condition, u32 Cpsr)
{
    const bool N = Bit(Cpsr, 31), Z = Bit(Cpsr, 30), C = Bit(Cpsr, 29), V = Bit(Cpsr, 28);
    switch (Condition & 0xF) {
    case 0x0: return Z;
    case 0x1: return !Z;
    case 0x2: return C;
    case 0x3: return !C;
    case 0x4: return N;
    case 0x5: return !N;
    case 0x6: return V;
    case 0x7: return !V;
    case 0x8: return C && !Z;
    case 0x9: return !C || Z;
    case 0xA: return N == V;
    case 0xB: return N != V;
    case 0xC: return !Z && N == V;
    case 0xD: return Z || N != V;
    default: return true;
    }
}

u32 ExecutedCost(const Shape& S, u32 Address, bool Thumb, bool Sequential, const CoreView& Core, Mam& Memory)
{
    const u32 FetchWaits = Memory.Fetch(Address, Sequential);
    // A failed condition returns before any data wait, so DataLine stays as it was.
    if (S.Condition != 0xE && !ConditionPasses(S.Condition, Core.Cpsr)) {
        Memory.Spent(1);
        return FetchWaits + 1;  // a failed condition: 1S
    }
    u32 Cost = Clocks(S);
    if (S.Multiplier >= 0) {
        // For an MLA the Shape holds 1S+5I = 6 clocks; a multiplier of 0x1234 makes that 6 - 4 + 2
        // = 4.
        Cost = Cost - AssumedMultiplierCycles +
               MultiplierCycles(Core.Register(static_cast<unsigned>(S.Multiplier)), S.UnsignedLong);
    }
    if (S.Load || S.Store) {
        Cost += DataWaits(AddressOf(S, Address, Thumb, Core), S.Accesses, S.Load, Memory);
    }
    Memory.Spent(Cost);
    return FetchWaits + Cost;
}

BlockCost BlockCostOf(const CodeReader& Read, u32 Address, u32 Count, bool Thumb, MamSettings Settings,
                      std::vector<u32>* Prefix)
{
    if (Prefix != nullptr) {
        Prefix->assign(1, 0);
    }
    BlockCost B;
    Mam Memory(Settings);
    if (InFlash(Address)) {
        // Takes the entry's line as just latched, so the prefetch of the next line counts from the
        // block's first instruction.
        Memory.Resume(Address >> 4, 0);  // the entry's fetch is the boundary's to charge
    }
    const u32 Step = Thumb ? 2 : 4;
    u32 At = Address;
    for (u32 i = 0; i < Count; ++i, At += Step) {
        const Shape S = Decode(Read(At), Thumb);
        const u32 FetchWaits = i == 0 ? 0 : Memory.Fetch(At, true);
        u32 Cost = Clocks(S);
        if (S.Load && S.AddressBase == 15 && (S.Index == 6 || S.PreIndexed)) {
            // An immediate PC-relative address follows from the block's own words, so its flash
            // wait can be counted ahead of time. Loads through other base registers get no data
            // wait here.
            const u32 Target = Thumb ? ((At + 4) & ~3U) + S.Offset
                                     : (S.Subtract ? At + 8 - S.Offset : At + 8 + S.Offset);
            Cost += DataWaits(Target, S.Accesses, true, Memory);
        }
        Memory.Spent(Cost);
        B.Cycles += FetchWaits + Cost;
        if (Prefix != nullptr) {
            Prefix->push_back(B.Cycles);
        }
        if (i + 1 == Count && S.WritesPc && S.Condition != 0xE) {
            // A last instruction whose condition fails costs 1S, so the saving is all but one
            // clock: 2 for a plain branch. Its fetch waits stay charged, as it is fetched either
            // way.
            B.FallThroughSaving = Cost - 1;
        }
    }
    B.Instructions = Count;
    B.End = At;
    B.LastLine = Memory.Line();
    B.ElapsedOnLastLine = Memory.ElapsedOnLine();
    return B;
}

}  // namespace emu::cycles
