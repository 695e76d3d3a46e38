/*
 * Routes each driver access to the device mapped at its address, and turns accesses that cannot be
 * answered into fault texts. Read and Write share one path: settle the size, check alignment, find
 * the mapping, call the device, then collect any note it left about an unmodelled register. Tick
 * comes last, so time passes and AfterAccess runs only once the access is complete. A faulted
 * access is still logged and still takes time. The bus holds plain pointers to devices, which must
 * outlive it.
 */
#include "emulator/models/bus.h"

#include <cstdio>

namespace model {

std::string Hex(u32 Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08X", Value);
    return Text;
}

std::string ToString(const Access& A)
{
    const std::string Width = A.Size == 1 ? " (byte)" : A.Size == 2 ? " (halfword)" : "";
    switch (A.Type) {
    case Access::Read: return "read " + Hex(A.Address) + Width + " -> " + Hex(A.Value);
    case Access::Write: return "write " + Hex(A.Address) + Width + " <- " + Hex(A.Value);
    case Access::Delay: return "wait " + std::to_string(A.Value);
    }
    return "?";
}

// Reads the whole word whatever the size, so a read side effect of the register happens for a byte
// too. With 0x11223344 at offset 4, a byte read at offset 6 shifts by 16 and gives 0x22.
u32 Device::Read(u32 Offset, unsigned Size)
{
    const u32 Word = Read32(Offset & ~3U);
    const u32 Lane = (Offset & 3) * 8;
    switch (Size) {
    case 1: return (Word >> Lane) & 0xFF;
    case 2: return (Word >> Lane) & 0xFFFF;
    default: return Word;
    }
}

void Device::Write(u32 Offset, unsigned Size, u32 Value)
{
    if (Size == 1) {
        // Multiplying copies the byte to all four lanes: 0x5A becomes 0x5A5A5A5A.
        Value = (Value & 0xFF) * 0x01010101U;
    } else if (Size == 2) {
        Value = (Value & 0xFFFF) * 0x00010001U;
    }
    Write32(Offset & ~3U, Value);
}

// There is one slot for the note, so a second call before the bus takes it replaces the text.
void Device::Unmodelled(std::string What)
{
    UnmodelledAccess = true;
    UnmodelledWhat = std::move(What);
}

bool Device::TakeUnmodelled(std::string& What)
{
    if (!UnmodelledAccess) {
        return false;
    }
    UnmodelledAccess = false;
    What = std::move(UnmodelledWhat);
    return true;
}

// Ranges must not overlap: Find tries the last hit first, so the owner of a shared address would
// depend on the access before.
void Bus::Map(u32 Base, u32 Size, Device& Target) { Mappings.push_back({Base, Size, &Target}); }

Device* Bus::Find(u32 Address, u32& Offset) const
{
    // Polling loops hit one block again and again.
    if (LastHit < Mappings.size()) {
        const Mapping& M = Mappings[LastHit];
        // One unsigned comparison covers both ends, because an address below the base wraps to a
        // large number: 0x7FE00000 - 0xFFE00000 is 0x80000000, far above a size of 0x1000.
        if (Address - M.Base < M.Size) {
            Offset = Address - M.Base;
            return M.Target;
        }
    }
    for (std::size_t i = 0; i < Mappings.size(); ++i) {
        const Mapping& M = Mappings[i];
        if (Address - M.Base < M.Size) {
            LastHit = i;
            Offset = Address - M.Base;
            return M.Target;
        }
    }
    return nullptr;
}

void Bus::Advance(u64 Cycles)
{
    if (Cycles == 0) {
        return;
    }
    for (const Mapping& M : Mappings) {
        bool Seen = false;
        // A device mapped at several ranges must get the time once, so only its first mapping
        // advances it.
        for (const Mapping& Earlier : Mappings) {
            if (&Earlier == &M) {
                break;
            }
            Seen = Seen || Earlier.Target == M.Target;
        }
        if (!Seen) {
            M.Target->Advance(Cycles);
        }
    }
}

void Bus::Tick(u32 Units)
{
    // The product is formed in 64 bits, so a long busy-wait cannot overflow it. With
    // CyclesPerAccess at 0 no time passes, yet AfterAccess still runs.
    Advance(u64{CyclesPerAccess} * Units);
    if (AfterAccess) {
        AfterAccess();
    }
}

void Bus::Fault(u32 Address, std::string Text)
{
    if (OnFault) {
        OnFault(Address, Text);
    }
    Faults.push_back(std::move(Text));
}

void Bus::CheckModelled(Device& Target, Access::Kind Type, u32 Address)
{
    std::string What;
    if (Target.TakeUnmodelled(What)) {
        std::string Text = (Type == Access::Read ? "read of unmodelled register " : "write of unmodelled register ");
        Text += Hex(Address);
        if (!What.empty()) {
            Text += " (" + What + ")";
        }
        Fault(Address, std::move(Text));
    }
}

u32 Bus::Read(u32 Address, unsigned Size)
{
    Size = Size == 1 || Size == 2 ? Size : 4;
    u32 Offset = 0;
    u32 Value = 0;
    if (Address % Size != 0) {
        Fault(Address, "unaligned read " + Hex(Address));
    } else if (Device* Target = Find(Address, Offset)) {
        Value = Target->Read(Offset, Size);
        CheckModelled(*Target, Access::Read, Address);
    } else {
        Fault(Address, "read of " + Hex(Address) + ", which no model claims");
    }
    if (Logging) {
        Log.push_back({Access::Read, Address, Value, static_cast<std::uint8_t>(Size)});
    }
    // Interrupt handlers may run inside Tick and access the same device; the caller still gets the
    // value read before them.
    Tick(1);
    return Value;
}

void Bus::Write(u32 Address, unsigned Size, u32 Value)
{
    Size = Size == 1 || Size == 2 ? Size : 4;
    u32 Offset = 0;
    // Logged ahead of the device call, so accesses made by handlers during Tick follow this one in
    // the log.
    if (Logging) {
        Log.push_back({Access::Write, Address, Value, static_cast<std::uint8_t>(Size)});
    }
    if (Address % Size != 0) {
        Fault(Address, "unaligned write " + Hex(Address));
    } else if (Device* Target = Find(Address, Offset)) {
        Target->Write(Offset, Size, Value);
        CheckModelled(*Target, Access::Write, Address);
    } else {
        Fault(Address, "write of " + Hex(Address) + ", which no model claims");
    }
    Tick(1);
}

void Bus::Delay(u32 Iterations)
{
    if (Logging) {
        Log.push_back({Access::Delay, 0, Iterations});
    }
    // The whole wait is one step: AfterAccess runs once at its end, not between iterations.
    Tick(Iterations);
}

}  // namespace model
