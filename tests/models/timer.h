// LPC23xx timer (Timer0 or Timer1): prescaler, counter and match register 0 with its interrupt
// and reset actions, as far as the firmware uses them.
#pragma once

#include "tests/models/bus.h"

namespace model {

class TimerModel : public Device {
public:
    static constexpr u32 Size = 0x4000;

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;
    void Advance(u32 Cycles) override;
    bool InterruptLine() const { return (IR & 0x3F) != 0; }

    u32 IR = 0;
    u32 TCR = 0;
    u32 TC = 0;
    u32 PR = 0;
    u32 PC = 0;
    u32 MCR = 0;
    u32 MR[4]{};
    unsigned Matches = 0;  // MR0 matches seen since reset of the model
};

}  // namespace model
