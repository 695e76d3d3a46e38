// The peripheral bus of the LPC2378 models: routes every access (a byte, a halfword or a word) by
// address to the register model of a peripheral, keeps a log of the accesses and reports the ones no model answers. Time
// reaches the models as peripheral clock cycles. The driver tests and the board emulator drive
// the same bus and models; nothing here knows about either.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/models/line.h"

namespace model {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// No event of its own to come: the model only changes when it is accessed.
inline constexpr u64 NoEvent = std::numeric_limits<u64>::max();

// A peripheral's register block, addressed by offset from its base.
class Device {
public:
    virtual ~Device() = default;
    virtual u32 Read32(u32 Offset) = 0;
    virtual void Write32(u32 Offset, u32 Value) = 0;
    // An access of Size bytes (1, 2 or 4) at Offset, aligned to its size, the value in the low
    // bits. A block of word registers decodes no lanes: a byte or halfword read gives its lane of
    // the word read, a store reaches the word with the byte or halfword on every lane, as the
    // ARM7TDMI-S drives the bus. Blocks with byte and halfword registers take the access as it is.
    virtual u32 Read(u32 Offset, unsigned Size);
    virtual void Write(u32 Offset, unsigned Size, u32 Value);
    // Peripheral clock cycles passing.
    virtual void Advance(u64 Cycles) { (void)Cycles; }
    // Peripheral clock cycles until the model changes on its own (a timer match, the end of a
    // UART frame), so that a clocked host can advance it exactly to that moment.
    virtual u64 CyclesToNextEvent() const { return NoEvent; }

    // The model's interrupt request into the VIC; models without one leave it low.
    Line Irq;

    // The last access hit a register (or a part of one) this model does not implement; the bus
    // takes the note and reports it.
    bool TakeUnmodelled(std::string& What);

protected:
    void Unmodelled(std::string What = {});

private:
    bool UnmodelledAccess = false;
    std::string UnmodelledWhat;
};

struct Access {
    enum Kind : std::uint8_t { Read, Write, Delay };
    Kind Type;
    u32 Address;
    u32 Value;  // value read or written; iterations for Delay
    std::uint8_t Size = 4;  // bytes of a read or write
    bool operator==(const Access&) const = default;
};
std::string ToString(const Access& A);
// Test frameworks print an access through this.
inline void PrintTo(const Access& A, std::ostream* Out) { *Out << ToString(A); }

std::string Hex(u32 Value);

class Bus {
public:
    void Map(u32 Base, u32 Size, Device& Target);
    // The model at Address, or none; Offset is the address within its block.
    Device* Find(u32 Address, u32& Offset) const;

    // Size is 1, 2 or 4; Value and the result in the low bits.
    u32 Read(u32 Address, unsigned Size);
    void Write(u32 Address, unsigned Size, u32 Value);
    u32 Read32(u32 Address) { return Read(Address, 4); }
    void Write32(u32 Address, u32 Value) { Write(Address, 4, Value); }
    // A busy-wait of the driver code: time passes, nothing is accessed.
    void Delay(u32 Iterations);

    // Time: every access (and every busy-wait iteration) lets this many peripheral clock cycles pass.
    u32 CyclesPerAccess = 0;
    void Advance(u64 Cycles);

    // Called after every access and busy-wait step; the test board takes pending interrupts here.
    std::function<void()> AfterAccess;
    // Called with every fault as it happens (the emulator adds the program counter and reports it).
    std::function<void(u32 Address, const std::string& Text)> OnFault;

    // Log of accesses (Ethernet RAM included); off for long polling runs.
    bool Logging = true;
    std::vector<Access> Log;
    // Accesses no model answers (no model at the address, or a register the model lacks), as
    // text; a correct driver makes none.
    std::vector<std::string> Faults;

private:
    struct Mapping {
        u32 Base;
        u32 Size;
        Device* Target;
    };
    void Fault(u32 Address, std::string Text);
    void CheckModelled(Device& Target, Access::Kind Type, u32 Address);
    void Tick(u32 Units);
    std::vector<Mapping> Mappings;
    mutable std::size_t LastHit = 0;
};

}  // namespace model
