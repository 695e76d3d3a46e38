/*
 * Combines the peripherals' request lines with the software interrupt bits and derives the IRQ and
 * FIQ outputs from them. Register accesses and source changes all end in Settle, which recomputes
 * both outputs, so a read that acknowledges an interrupt also updates the IRQ line. ServiceStack
 * holds the priorities in service, innermost last: a delivering read of 0xF00 pushes one and a
 * write there pops one, so the two must come in pairs. Lower numbers are higher priorities.
 */
#include "emulator/models/vic.h"

#include <bit>

namespace model {

// Sources survives, as the peripherals drive it, and so does the EndOfInterrupts count.
void VicModel::Reset()
{
    IntEnable = 0;
    IntSelect = 0;
    VectAddr.fill(0);
    VectPriority.fill(15);
    SoftInt = 0;
    Protection = 0;
    SWPriorityMask = 0xFFFF;
    Address = 0;
    ServiceDepth = 0;
    Settle();
}

void VicModel::Scramble()
{
    IntEnable = 0xFFFFFFFF;
    IntSelect = 0xA5A5A5A5;
    for (u32 i = 0; i < 32; ++i) {
        VectAddr[i] = 0xDEAD0000 + i;
        VectPriority[i] = i % 15;
    }
    // Priority 0 in service holds off every IRQ, since no channel can lie below 0, until a write
    // to 0xF00 pops it.
    ServiceDepth = 1;
    ServiceStack[0] = 0;
    Settle();
}

// The idle value 16 is one past the lowest priority, so a channel at 15 still passes the strict
// comparison.
int VicModel::ActivePriority() const { return ServiceDepth == 0 ? 16 : ServiceStack[ServiceDepth - 1]; }

int VicModel::BestPending(u32 Raw) const
{
    u32 Requests = Raw & IntEnable & ~IntSelect;
    int Best = -1;
    while (Requests != 0) {
        const u32 i = static_cast<u32>(std::countr_zero(Requests));
        Requests &= Requests - 1;
        const bool Allowed = (SWPriorityMask & (1U << VectPriority[i])) != 0;
        // Bits are taken from channel 0 upwards and only a smaller number replaces Best, so of
        // channels 4 and 6, both at priority 5, channel 4 wins.
        if (Allowed && (Best < 0 || VectPriority[i] < VectPriority[static_cast<u32>(Best)])) {
            Best = static_cast<int>(i);
        }
    }
    return Best;
}

bool VicModel::IrqPending() const { return IrqPendingFrom(Sources); }

bool VicModel::IrqPendingFrom(u32 SourcesThen) const
{
    // Only the peripherals' lines come from the earlier moment; SoftInt, the enables and the
    // priority in service are the present ones.
    const int Best = BestPending(SourcesThen | SoftInt);
    return Best >= 0 && static_cast<int>(VectPriority[static_cast<u32>(Best)]) < ActivePriority();
}

u32 VicModel::ReadRegister(u32 Offset)
{
    const u32 Raw = Sources | SoftInt;
    switch (Offset) {
    case 0x000: return Raw & IntEnable & ~IntSelect;
    case 0x004: return Raw & IntEnable & IntSelect;
    case 0x008: return Raw;
    case 0x00C: return IntSelect;
    case 0x010: return IntEnable;
    case 0x018: return SoftInt;
    case 0x020: return Protection;
    case 0x024: return SWPriorityMask;
    case 0xF00: {
        // With nothing to deliver the register gives what it holds. The user manual does not say
        // what that is; this model holds the last value written or delivered, which is 0 after
        // the start-up code and after every end of interrupt of this firmware.
        const int Best = BestPending(Raw);
        if (Best < 0 || static_cast<int>(VectPriority[static_cast<u32>(Best)]) >= ActivePriority()) {
            return Address;
        }
        // Each push is strictly below the top, so the sixteen levels 15 to 0 fit exactly.
        if (ServiceDepth < static_cast<int>(ServiceStack.size())) {
            ServiceStack[static_cast<std::size_t>(ServiceDepth++)] = static_cast<int>(VectPriority[static_cast<u32>(Best)]);
        }
        Address = VectAddr[static_cast<u32>(Best)];
        return Address;
    }
    default: break;
    }
    if (Offset >= 0x100 && Offset < 0x180) {
        return VectAddr[(Offset - 0x100) / 4];
    }
    if (Offset >= 0x200 && Offset < 0x280) {
        return VectPriority[(Offset - 0x200) / 4];
    }
    Unmodelled();
    return 0;
}

void VicModel::WriteRegister(u32 Offset, u32 Value)
{
    switch (Offset) {
    case 0x00C: IntSelect = Value; return;
    case 0x010: IntEnable |= Value; return;
    case 0x014: IntEnable &= ~Value; return;
    case 0x018: SoftInt |= Value; return;
    case 0x01C: SoftInt &= ~Value; return;
    case 0x020: Protection = Value & 1; return;
    case 0x024: SWPriorityMask = Value & 0xFFFF; return;
    case 0xF00:
        Address = Value;
        // A write with nothing in service, as in start-up code, only sets Address.
        if (ServiceDepth > 0) {
            ++EndOfInterrupts;
            --ServiceDepth;
        }
        return;
    default: break;
    }
    if (Offset >= 0x100 && Offset < 0x180) {
        VectAddr[(Offset - 0x100) / 4] = Value;
    } else if (Offset >= 0x200 && Offset < 0x280) {
        VectPriority[(Offset - 0x200) / 4] = Value & 0xF;
    } else {
        Unmodelled();
    }
}

void VicModel::SetSource(u32 Channel, bool Active)
{
    if (Active) {
        Sources |= 1U << Channel;
    } else {
        Sources &= ~(1U << Channel);
    }
    Settle();
}

u32 VicModel::Read32(u32 Offset)
{
    const u32 Value = ReadRegister(Offset);
    Settle();
    return Value;
}

void VicModel::Write32(u32 Offset, u32 Value)
{
    WriteRegister(Offset, Value);
    Settle();
}

void VicModel::Settle()
{
    IrqOutput.Set(IrqPending());
    // Neither priority nor SWPriorityMask holds off a FIQ.
    FiqOutput.Set(((Sources | SoftInt) & IntEnable & IntSelect) != 0);
}

}  // namespace model
