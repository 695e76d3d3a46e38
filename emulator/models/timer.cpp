#include "emulator/models/timer.h"

namespace model {

namespace {
constexpr u32 McrInterrupt = 1, McrReset = 2, McrStop = 4;
u32 Actions(u32 Mcr, unsigned Match) { return (Mcr >> (3 * Match)) & 7; }
}  // namespace

u32 TimerModel::ReadRegister(u32 Offset)
{
    switch (Offset) {
    case 0x00: return IR;
    case 0x04: return TCR;
    case 0x08: return TC;
    case 0x0C: return PR;
    case 0x10: return PC;
    case 0x14: return MCR;
    case 0x18: case 0x1C: case 0x20: case 0x24: return MR[(Offset - 0x18) / 4];
    case 0x28: return CCR;
    case 0x2C: case 0x30: case 0x34: case 0x38: return 0;  // no capture input is ever driven
    case 0x3C: return EMR;
    case 0x70: return CTCR;
    default: Unmodelled(); return 0;
    }
}

void TimerModel::WriteRegister(u32 Offset, u32 Value)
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
    case 0x28: CCR = Value & 0x3F; break;
    case 0x3C: EMR = Value & 0xFFF; break;
    case 0x70:
        // Counter mode (counting a capture pin) is not modelled: nothing drives the pins.
        CTCR = Value & 0xF;
        if ((CTCR & 3) != 0) {
            Unmodelled("counter mode");
        }
        break;
    default: Unmodelled(); break;
    }
}

u64 TimerModel::StepsToMatch() const
{
    u64 Best = NoEvent;
    for (unsigned Match = 0; Match < MR.size(); ++Match) {
        if (Actions(MCR, Match) != 0) {
            const u64 Steps = static_cast<u32>(MR[Match] - TC);  // the counter wraps at 2^32
            Best = Steps < Best ? Steps : Best;
        }
    }
    return Best;
}

// A step at which TC equals a match register: the actions of every register it equals, then
// the counter resets or moves on.
void TimerModel::MatchStep()
{
    bool Reset = false;
    bool Stop = false;
    for (unsigned Match = 0; Match < MR.size(); ++Match) {
        const u32 Action = Actions(MCR, Match);
        if (Action == 0 || TC != MR[Match]) {
            continue;
        }
        if ((Action & McrInterrupt) != 0) {
            IR |= 1U << Match;
        }
        Reset = Reset || (Action & McrReset) != 0;
        Stop = Stop || (Action & McrStop) != 0;
    }
    ++Matches;
    TC = Reset ? 0 : TC + 1;
    if (Stop) {
        TCR &= ~1U;
    }
}

// The prescale counter counts peripheral clock cycles up to PR; each roll-over is one step of the
// timer counter. A match register acts at the step taken while TC equals it: its interrupt flag
// rises and, with its reset action, TC goes back to 0, so a period holds MR + 1 steps.
void TimerModel::Pass(u64 Cycles)
{
    const u64 Period = u64{PR} + 1;
    while (Cycles > 0 && Counting()) {
        // A prescale counter above PR (written so) counts on through its wrap to PR.
        const u64 ToStep = static_cast<u32>(PR - PC) + u64{1};
        if (Cycles < ToStep) {
            PC += static_cast<u32>(Cycles);
            return;
        }
        const u64 Steps = 1 + (Cycles - ToStep) / Period;
        const u64 Plain = StepsToMatch();
        if (Steps <= Plain) {
            TC += static_cast<u32>(Steps);
            PC = static_cast<u32>((Cycles - ToStep) % Period);
            return;
        }
        TC += static_cast<u32>(Plain);
        MatchStep();
        PC = 0;
        Cycles -= ToStep + Plain * Period;
    }
}

u64 TimerModel::CyclesToNextEvent() const
{
    if (!Counting()) {
        return NoEvent;
    }
    const u64 Plain = StepsToMatch();
    if (Plain == NoEvent) {
        return NoEvent;
    }
    const u64 ToStep = static_cast<u32>(PR - PC) + u64{1};
    const u64 Period = u64{PR} + 1;
    return Plain > (NoEvent - ToStep) / Period ? NoEvent : ToStep + Plain * Period;
}

// Every entry that may move the match interrupt sets the line after it.
u32 TimerModel::Read32(u32 Offset)
{
    const u32 Value = ReadRegister(Offset);
    Irq.Set(InterruptLine());
    return Value;
}

void TimerModel::Write32(u32 Offset, u32 Value)
{
    WriteRegister(Offset, Value);
    Irq.Set(InterruptLine());
}

void TimerModel::Advance(u64 Cycles)
{
    Pass(Cycles);
    Irq.Set(InterruptLine());
}

}  // namespace model
