// The exceptions as the ARM7TDMI-S takes them: software interrupt, undefined instruction, the two
// aborts and FIQ (IRQ is in machine.cpp, next to the check that takes it). Unicorn enters none of
// them itself: the machine switches the mode (which banks the registers), then sets the SPSR, the
// link register and the PC, and the core goes on at the vector.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdint>
#include <string>

#include "emulator/machine.h"

namespace emu {

namespace {

constexpr u32 ModeMask = 0x1F;
constexpr u32 ThumbBit = 0x20;
constexpr u32 FiqMaskBit = 0x40;
constexpr u32 IrqMaskBit = 0x80;
constexpr u32 ModeFiq = 0x11, ModeSupervisor = 0x13, ModeAbort = 0x17, ModeUndefined = 0x1B;
constexpr u32 BranchToSelf = 0xEAFFFFFE;  // b .

struct Entry {
    const char* Kind;
    u32 Vector;
    u32 Mode;
    // What the link register holds past the instruction's address, from ARM and from Thumb state:
    // the next instruction for a software interrupt or an undefined instruction, the aborted
    // instruction + 4 for a prefetch abort and + 8 for a data abort in either state.
    u32 ArmReturn;
    u32 ThumbReturn;
};

constexpr Entry Entries[] = {
    {"undefined instruction", 0x04, ModeUndefined, 4, 2},
    {"software interrupt", 0x08, ModeSupervisor, 4, 2},
    {"prefetch abort", 0x0C, ModeAbort, 4, 4},
    {"data abort", 0x10, ModeAbort, 8, 8},
};

const Entry* EntryOf(const std::string& Kind)
{
    for (const Entry& E : Entries) {
        if (Kind == E.Kind) {
            return &E;
        }
    }
    return nullptr;  // the EMAC's DMA error: no exception of the core
}

}  // namespace

// The vector's instruction branches to itself, or leads (b handler, ldr pc, [pc, #x]) to one that
// does: the start-up code's way of parking the core for good.
bool Machine::HandlerNeverReturns(u32 Vector) const
{
    const u32 First = InstructionAt(Vector);
    if (First == BranchToSelf) {
        return true;
    }
    u32 Target = 0;
    if ((First & 0xFF000000) == 0xEA000000) {
        const u32 Offset = static_cast<u32>(static_cast<std::int32_t>(First << 8) >> 6);
        Target = Vector + 8 + Offset;
    } else if ((First & 0xFF7FF000) == 0xE51FF000) {
        const u32 Offset = First & 0xFFF;
        const u32 Literal = (First & 0x00800000) != 0 ? Vector + 8 + Offset : Vector + 8 - Offset;
        if (Literal % 4 != 0) {
            return false;
        }
        Target = InstructionAt(Literal);
    } else {
        return false;
    }
    return InstructionAt(Target & ~3U) == BranchToSelf;
}

void Machine::ReportOnce(const ExceptionReport& R, u32 Vector)
{
    if (!OnReport || !ExceptionsReported.insert({Vector, R.Pc}).second) {
        return;
    }
    char Text[96];
    std::snprintf(Text, sizeof Text, "%s at 0x%08X%s in %s mode", R.Kind.c_str(), R.Pc,
                  R.Thumb() ? " (Thumb)" : "", ModeName(ModeOf(R.Cpsr)));
    std::string Line = Text;
    if (!R.Detail.empty()) {
        Line += ": " + R.Detail;
    }
    std::snprintf(Text, sizeof Text, ", taken at 0x%02X (reported once)", Vector);
    OnReport(Line + Text);
}

bool Machine::TakeException(const ExceptionReport& R)
{
    const Entry* E = EntryOf(R.Kind);
    if (E == nullptr || HandlerNeverReturns(E->Vector)) {
        Fault = R;
        return false;
    }
    ReportOnce(R, E->Vector);
    ++ExceptionCount;
    IrqCommitted = false;  // a late core's sampled IRQ meets the I bit the entry sets
    // ARM state, IRQ masked, FIQ as it was.
    const u32 Old = Cpsr();
    SetCpsr((Old & ~(ModeMask | ThumbBit)) | E->Mode | IrqMaskBit);
    uc_reg_write(Core, UC_ARM_REG_SPSR, &Old);
    SetRegister(14, R.Pc + (R.Thumb() ? E->ThumbReturn : E->ArmReturn));
    SetRegister(15, E->Vector);
    EnteredVector();
    return true;
}

// FIQ as the core takes it: the CPSR to SPSR_fiq, FIQ mode (its own r8 to r14) in ARM state with
// IRQ and FIQ masked, LR_fiq the instruction not yet run + 4, on at the FIQ vector.
void Machine::TakeFiq(u32 Address)
{
    const u32 Old = Cpsr();
    ++FiqCount;
    SetCpsr((Old & ~(ModeMask | ThumbBit)) | ModeFiq | IrqMaskBit | FiqMaskBit);
    uc_reg_write(Core, UC_ARM_REG_SPSR, &Old);
    SetRegister(14, Address + 4);
    SetRegister(15, FiqVector);
    EnteredVector();
}

}  // namespace emu
