// A few ARM (ARMv4T, ARM state) instructions by hand, enough to put small programs into the
// emulator's flash: each test shows what its program does in its own words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace armcode {

using u32 = std::uint32_t;

enum Reg : u32 { r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc };

inline u32 Mov(Reg Rd, u32 Imm8) { return 0xE3A00000 | Rd << 12 | (Imm8 & 0xFF); }
inline u32 Ldr(Reg Rd, Reg Rn, u32 Offset = 0) { return 0xE5900000 | Rn << 16 | Rd << 12 | (Offset & 0xFFF); }
inline u32 Str(Reg Rd, Reg Rn, u32 Offset = 0) { return 0xE5800000 | Rn << 16 | Rd << 12 | (Offset & 0xFFF); }
inline u32 Strb(Reg Rd, Reg Rn, u32 Offset = 0) { return 0xE5C00000 | Rn << 16 | Rd << 12 | (Offset & 0xFFF); }
inline u32 Ldrb(Reg Rd, Reg Rn, u32 Offset = 0) { return 0xE5D00000 | Rn << 16 | Rd << 12 | (Offset & 0xFFF); }
inline u32 Strh(Reg Rd, Reg Rn, u32 Offset = 0)
{
    return 0xE1C000B0 | Rn << 16 | Rd << 12 | (Offset & 0xF0) << 4 | (Offset & 0xF);
}
inline u32 Ldrh(Reg Rd, Reg Rn, u32 Offset = 0)
{
    return 0xE1D000B0 | Rn << 16 | Rd << 12 | (Offset & 0xF0) << 4 | (Offset & 0xF);
}
inline u32 Subs(Reg Rd, Reg Rn, u32 Imm8) { return 0xE2500000 | Rn << 16 | Rd << 12 | (Imm8 & 0xFF); }
inline u32 And(Reg Rd, Reg Rn, u32 Imm8) { return 0xE2000000 | Rn << 16 | Rd << 12 | (Imm8 & 0xFF); }
inline u32 Lsr(Reg Rd, Reg Rm, u32 Shift) { return 0xE1A00020 | Rd << 12 | (Shift & 31) << 7 | Rm; }
inline u32 MrsCpsr(Reg Rd) { return 0xE10F0000 | Rd << 12; }
inline u32 MrsSpsr(Reg Rd) { return 0xE14F0000 | Rd << 12; }
inline u32 MsrCpsrControl(u32 Imm8) { return 0xE321F000 | (Imm8 & 0xFF); }
inline u32 MovReg(Reg Rd, Reg Rm) { return 0xE1A00000 | Rd << 12 | Rm; }
inline constexpr u32 Nop = 0xE1A00000;          // mov r0, r0
inline constexpr u32 ReturnFromIrq = 0xE25EF004;  // subs pc, lr, #4
inline constexpr u32 Swi = 0xEF000000;
inline constexpr u32 Clz = 0xE16F0F11;           // clz r0, r1: ARMv5, undefined on ARMv4T
inline constexpr u32 LoadPcFromVic = 0xE51FF120;  // ldr pc, [pc, #-0x120]
inline constexpr u32 BranchToSelf = 0xEAFFFFFE;   // b .
inline u32 AddImm(Reg Rd, Reg Rn, u32 Imm8) { return 0xE2800000 | Rn << 16 | Rd << 12 | (Imm8 & 0xFF); }
inline u32 Bx(Reg Rm) { return 0xE12FFF10 | Rm; }
inline u32 MovsPc(Reg Rm) { return 0xE1B0F000 | Rm; }  // movs pc, Rm: back with the SPSR as CPSR
inline u32 LdrPcLiteral(u32 Offset) { return 0xE59FF000 | (Offset & 0xFFF); }  // ldr pc, [pc, #Offset]

// Thumb instructions (ARMv4T); Pair puts two of them into one word, the first at the lower address.
namespace thumb {
using u16 = std::uint16_t;
inline u16 MovImm(Reg Rd, u32 Imm8) { return static_cast<u16>(0x2000 | Rd << 8 | (Imm8 & 0xFF)); }
inline u16 Ldr(Reg Rd, Reg Rn) { return static_cast<u16>(0x6800 | Rn << 3 | Rd); }  // ldr Rd, [Rn]
inline u16 Str(Reg Rd, Reg Rn) { return static_cast<u16>(0x6000 | Rn << 3 | Rd); }  // str Rd, [Rn]
inline u16 Bx(Reg Rm) { return static_cast<u16>(0x4700 | Rm << 3); }
inline constexpr u16 Swi = 0xDF00;
inline constexpr u16 Undefined = 0xDE00;
inline constexpr u16 Nop = 0x46C0;  // mov r8, r8
inline constexpr u16 BranchToSelf = 0xE7FE;
inline u32 Pair(u16 First, u16 Second) { return First | u32{Second} << 16; }
}  // namespace thumb

// A program at a fixed address with labels and a literal pool after its last instruction.
class Program {
public:
    explicit Program(u32 Base) : Start(Base) {}
    u32 Here() const { return Start + 4 * static_cast<u32>(Words.size()); }
    void Emit(u32 Word) { Words.push_back(Word); }
    // ldr Rd, =Value
    void Load(Reg Rd, u32 Value)
    {
        Pending.push_back({Words.size(), Value});
        Words.push_back(0xE59F0000 | Rd << 12);
    }
    void BranchTo(u32 Target) { Words.push_back(0xEA000000 | (((Target - (Here() + 8)) >> 2) & 0xFFFFFF)); }
    // bne Target: taken while the last flag-setting result was not zero.
    void BranchIfNotZeroTo(u32 Target) { Words.push_back(0x1A000000 | (((Target - (Here() + 8)) >> 2) & 0xFFFFFF)); }
    // The words, literal pool included, with every load pointing at its literal.
    std::vector<u32> Finish() const
    {
        std::vector<u32> Out = Words;
        for (const auto& [At, Value] : Pending) {
            const u32 Literal = static_cast<u32>(Out.size());
            Out.push_back(Value);
            Out[At] |= (4 * (Literal - static_cast<u32>(At)) - 8) & 0xFFF;
        }
        return Out;
    }
    u32 Base() const { return Start; }

private:
    u32 Start;
    std::vector<u32> Words;
    std::vector<std::pair<std::size_t, u32>> Pending;
};

// Places programs into a flash image (erased bytes elsewhere).
inline void Place(std::vector<std::uint8_t>& Flash, const Program& P)
{
    const std::vector<u32> Words = P.Finish();
    for (std::size_t i = 0; i < Words.size(); ++i) {
        for (int Byte = 0; Byte < 4; ++Byte) {
            Flash.at(P.Base() + 4 * i + Byte) = static_cast<std::uint8_t>(Words[i] >> (8 * Byte));
        }
    }
}

}  // namespace armcode
