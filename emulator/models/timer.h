// LPC23xx timer (Timer0 or Timer1) in timer mode: prescaler, counter and the four match
// registers with their interrupt, reset and stop actions. Capture inputs and external match
// outputs are held as registers only; nothing of this board drives or reads them.
#pragma once

#include <array>

#include "emulator/models/bus.h"

namespace model {

class TimerModel : public Device {
public:
    static constexpr u32 Size = 0x4000;

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;
    // Whole spans at once: the counter jumps from one match to the next.
    void Advance(u64 Cycles) override;
    u64 CyclesToNextEvent() const override;
    bool InterruptLine() const { return (IR & 0x3F) != 0; }

    u32 IR = 0;
    u32 TCR = 0;
    u32 TC = 0;
    u32 PR = 0;
    u32 PC = 0;
    u32 MCR = 0;
    std::array<u32, 4> MR{};
    u32 CCR = 0, EMR = 0, CTCR = 0;
    unsigned Matches = 0;  // match steps with an action, since reset of the model

private:
    u32 ReadRegister(u32 Offset);
    void WriteRegister(u32 Offset, u32 Value);
    void Pass(u64 Cycles);
    bool Counting() const { return (TCR & 3) == 1; }
    // Counter steps (prescaler roll-overs) before the step at which TC equals a match register
    // that has an action; NoEvent when no match register has one.
    u64 StepsToMatch() const;
    void MatchStep();
};

}  // namespace model
