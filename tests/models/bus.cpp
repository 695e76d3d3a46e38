/*
 * Carries the driver code's register accesses to the mapped models and gives the board its chance
 * to interrupt. BusRead32, BusWrite32 and BusDelay go to the attached bus, which performs and logs
 * the operation, lets time pass and then calls AfterAccess. Accesses made by a handler inside that
 * call therefore follow the interrupted one in the log. Handler functions become 32-bit tokens and
 * back through a table that needs no attached bus.
 */
#include "tests/models/bus.h"

#include <cstdio>
#include <cstdlib>

#include "drivers/regaccess.h"

namespace model {

namespace {

Bus* Current = nullptr;
// Entries are only appended, and a function's position fixes its token, so tokens stay valid from
// one board to the next.
std::vector<Handler> Handlers;
constexpr u32 HandlerTokenBase = 0x00001000;  // looks like a flash address, never 0

std::string Hex(u32 Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08X", Value);
    return Text;
}

}  // namespace

std::string ToString(const Access& A)
{
    switch (A.Type) {
    case Access::Read: return "read " + Hex(A.Address) + " -> " + Hex(A.Value);
    case Access::Write: return "write " + Hex(A.Address) + " <- " + Hex(A.Value);
    case Access::Delay: return "wait " + std::to_string(A.Value);
    }
    return "?";
}

void Bus::Map(u32 Base, u32 Size, Device& Target) { Mappings.push_back({Base, Size, &Target}); }

Device* Bus::Find(u32 Address, u32& Offset)
{
    for (const Mapping& M : Mappings) {
        // Subtracting, rather than comparing with Base + Size, also works for a block that ends at
        // 2^32, where the sum would wrap to 0. If ranges overlap, the one mapped first wins.
        if (Address >= M.Base && Address - M.Base < M.Size) {
            Offset = Address - M.Base;
            return M.Target;
        }
    }
    return nullptr;
}

void Bus::Advance(u32 Cycles)
{
    if (Cycles == 0) {
        return;
    }
    for (const Mapping& M : Mappings) {
        // A device mapped at two ranges must age once per call, so only its first mapping advances
        // it.
        bool Seen = false;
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
    // With CyclesPerAccess 0 no time passes, but AfterAccess still runs.
    Advance(CyclesPerAccess * Units);
    if (AfterAccess) {
        AfterAccess();
    }
}

u32 Bus::Read32(u32 Address)
{
    u32 Offset = 0;
    // A faulting read returns this 0 and is still logged and ticked.
    u32 Value = 0;
    if (Address % 4 != 0) {
        Faults.push_back("unaligned read " + Hex(Address));
    } else if (Device* Target = Find(Address, Offset)) {
        Value = Target->Read32(Offset);
    } else {
        Faults.push_back("read of unmapped " + Hex(Address));
    }
    if (Logging) {
        Log.push_back({Access::Read, Address, Value});
    }
    // Value is already taken, so neither this access's cycles nor a handler run now can change
    // what the caller gets.
    Tick(1);
    return Value;
}

void Bus::Write32(u32 Address, u32 Value)
{
    u32 Offset = 0;
    if (Logging) {
        Log.push_back({Access::Write, Address, Value});
    }
    if (Address % 4 != 0) {
        Faults.push_back("unaligned write " + Hex(Address));
    } else if (Device* Target = Find(Address, Offset)) {
        Target->Write32(Offset, Value);
    } else {
        Faults.push_back("write of unmapped " + Hex(Address));
    }
    Tick(1);
}

void Bus::Delay(u32 Iterations)
{
    if (Logging) {
        Log.push_back({Access::Delay, 0, Iterations});
    }
    // One tick covers the whole wait, so interrupts are taken once after it, not between
    // iterations.
    Tick(Iterations);
}

void AttachBus(Bus* Target) { Current = Target; }
Bus* AttachedBus() { return Current; }

u32 HandlerToken(Handler Function)
{
    // The first function registered gets 0x1000, the second 0x1004; asking again for either
    // returns the same token.
    for (std::size_t i = 0; i < Handlers.size(); ++i) {
        if (Handlers[i] == Function) {
            return HandlerTokenBase + static_cast<u32>(4 * i);
        }
    }
    Handlers.push_back(Function);
    return HandlerTokenBase + static_cast<u32>(4 * (Handlers.size() - 1));
}

Handler HandlerFromToken(u32 Token)
{
    if (Token < HandlerTokenBase || (Token - HandlerTokenBase) % 4 != 0) {
        return nullptr;
    }
    const std::size_t Index = (Token - HandlerTokenBase) / 4;
    return Index < Handlers.size() ? Handlers[Index] : nullptr;
}

namespace {
Bus& Need()
{
    if (Current == nullptr) {
        std::fputs("register access without a board attached\n", stderr);
        std::abort();
    }
    return *Current;
}
}  // namespace

}  // namespace model

// The register access layer of the host build lands here.
ULONG BusRead32(ULONG Address) { return model::Need().Read32(Address); }
void BusWrite32(ULONG Address, ULONG Value) { model::Need().Write32(Address, Value); }
ULONG BusHandlerAddress(IrqHandlerT Handler) { return model::HandlerToken(Handler); }
void BusDelay(ULONG Iterations) { model::Need().Delay(Iterations); }
