// Vectored interrupt controller: 32 channels, each with a vector address and a 4-bit priority.
// Reading VICVectAddr gives the handler of the highest-priority pending IRQ and holds off that
// priority and every lower one until VICVectAddr is written (end of interrupt). The protection
// register is held but not enforced: the core model does not tell User from privileged accesses.
#pragma once

#include <array>

#include "emulator/models/bus.h"

namespace model {

class VicModel : public Device {
public:
    static constexpr u32 Base = 0xFFFFF000;
    static constexpr u32 Size = 0x1000;

    VicModel() { Reset(); }
    void Reset();
    // Leaves every register in a state no reset gives, so that a test shows what set-up rewrote.
    void Scramble();

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;

    // Interrupt request lines of the peripherals.
    void SetSource(u32 Channel, bool Active);
    // A peripheral's request line wired to a channel: every change reaches the VIC as it happens.
    void Connect(Line& Request, u32 Channel)
    {
        Request.OnChange = [this, Channel](bool Level) { SetSource(Channel, Level); };
        SetSource(Channel, Request.High());
    }
    // An IRQ would be taken now: a pending enabled IRQ channel of higher priority than any in service.
    bool IrqPending() const;
    // The same with the peripherals' lines as they were at some earlier moment (Sources then).
    bool IrqPendingFrom(u32 SourcesThen) const;
    // What the IRQ vector does: read VICVectAddr.
    u32 Acknowledge() { return Read32(0xF00); }

    // The VIC's outputs into the core, set after every change of the sources, the registers or
    // the priority in service: IrqOutput is IrqPending(), FiqOutput a channel routed to FIQ.
    Line IrqOutput;
    Line FiqOutput;

    u32 IntEnable = 0;
    u32 IntSelect = 0;
    std::array<u32, 32> VectAddr{};
    std::array<u32, 32> VectPriority{};
    u32 Sources = 0;
    u32 SoftInt = 0;
    u32 Protection = 0;
    u32 SWPriorityMask = 0xFFFF;
    u32 Address = 0;  // what VICVectAddr holds
    unsigned EndOfInterrupts = 0;  // VICVectAddr writes that ended an interrupt in service

private:
    u32 ReadRegister(u32 Offset);
    void WriteRegister(u32 Offset, u32 Value);
    void Settle();
    int BestPending(u32 Raw) const;
    int ActivePriority() const;
    std::array<int, 16> ServiceStack{};
    int ServiceDepth = 0;
};

}  // namespace model
