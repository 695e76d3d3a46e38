/*
 * Models a timer clocked by the bus: register writes set the prescaler, match value and actions,
 * and Advance counts from them and latches the interrupt flag. The flag in IR outlasts the match
 * until the driver writes a 1 to it.
 */
#include "tests/models/timer.h"

namespace model {

u32 TimerModel::Read32(u32 Offset)
{
    switch (Offset) {
    case 0x00: return IR;
    case 0x04: return TCR;
    case 0x08: return TC;
    case 0x0C: return PR;
    case 0x10: return PC;
    case 0x14: return MCR;
    case 0x18: case 0x1C: case 0x20: case 0x24: return MR[(Offset - 0x18) / 4];
    default: return 0;
    }
}

void TimerModel::Write32(u32 Offset, u32 Value)
{
    switch (Offset) {
    case 0x00: IR &= ~Value; break;  // writing a 1 clears the flag
    case 0x04:
        TCR = Value & 3;
        if ((TCR & 2) != 0) {
            TC = 0;
            PC = 0;
        }
        break;
    case 0x08: TC = Value; break;
    case 0x0C: PR = Value; break;
    case 0x10: PC = Value; break;
    case 0x14: MCR = Value & 0xFFF; break;
    case 0x18: case 0x1C: case 0x20: case 0x24: MR[(Offset - 0x18) / 4] = Value; break;
    default: break;
    }
}

// Only TCR 1 counts; with the reset bit set the timer stands still. Each count lasts PR + 1
// cycles: with PR 1, MR0 3 and reset on match, a match comes every 4 * 2 = 8 cycles.
void TimerModel::Advance(u32 Cycles)
{
    if (TCR != 1) {
        return;
    }
    for (u32 c = 0; c < Cycles; ++c) {
        if (PC < PR) {
            ++PC;
            continue;
        }
        PC = 0;
        // A match of MR0 interrupts and, with the reset action, starts the count again at 0.
        if (TC == MR[0] && (MCR & 3) != 0) {
            ++Matches;
            if ((MCR & 1) != 0) {
                IR |= 1;
            }
            if ((MCR & 2) != 0) {
                TC = 0;
                continue;
            }
        }
        ++TC;
    }
}

}  // namespace model
