// The bus of the host board: routes every 32-bit access of the driver code by address to the
// register model of a peripheral, keeps a log of the accesses, advances the models' time and
// lets the board take interrupts between accesses. No test framework inside: a board emulator
// can drive the same bus and models.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace model {

using u32 = std::uint32_t;

// A peripheral's register block, addressed by offset from its base.
class Device {
public:
    virtual ~Device() = default;
    virtual u32 Read32(u32 Offset) = 0;
    virtual void Write32(u32 Offset, u32 Value) = 0;
    // Peripheral clock cycles passing.
    virtual void Advance(u32 Cycles) { (void)Cycles; }
};

struct Access {
    enum Kind : std::uint8_t { Read, Write, Delay };
    Kind Type;
    u32 Address;
    u32 Value;  // value read or written; iterations for Delay
    bool operator==(const Access&) const = default;
};
std::string ToString(const Access& A);
// Test frameworks print an access through this.
inline void PrintTo(const Access& A, std::ostream* Out) { *Out << ToString(A); }

class Bus {
public:
    void Map(u32 Base, u32 Size, Device& Target);

    u32 Read32(u32 Address);
    void Write32(u32 Address, u32 Value);
    // A busy-wait of the driver code: time passes, nothing is accessed.
    void Delay(u32 Iterations);

    // Time: every access (and every busy-wait iteration) lets this many peripheral clock cycles pass.
    u32 CyclesPerAccess = 0;
    void Advance(u32 Cycles);

    // Called after every access and busy-wait step; the board takes pending interrupts here.
    std::function<void()> AfterAccess;

    // Log of accesses (Ethernet RAM included); off for long polling runs.
    bool Logging = true;
    std::vector<Access> Log;
    // Accesses that hit no device, as text; a correct driver makes none.
    std::vector<std::string> Faults;

private:
    struct Mapping {
        u32 Base;
        u32 Size;
        Device* Target;
    };
    Device* Find(u32 Address, u32& Offset);
    void Tick(u32 Units);
    std::vector<Mapping> Mappings;
};

// The bus the driver code's accesses go to (one board at a time).
void AttachBus(Bus* Target);
Bus* AttachedBus();

// Interrupt handlers are host functions; the VIC holds 32-bit values. Each handler gets a token
// that stands for its address in a vector address register.
using Handler = void (*)();
u32 HandlerToken(Handler Function);
Handler HandlerFromToken(u32 Token);

}  // namespace model
