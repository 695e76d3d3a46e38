// The one way the drivers and the start-up code reach a peripheral register or the Ethernet RAM.
// On the board every access is a volatile load or store at the address. In a host build the same
// driver code runs against register models: each access goes to the bus of the test board, which
// routes it by address to the model of the peripheral.
#pragma once

#include "sys/seams.h"
#include "util/types.h"

#if defined(__arm__)

// Handlers entered through the VIC need the IRQ entry and return sequence.
#define DRIVER_IRQ_HANDLER __attribute__((interrupt("IRQ")))

inline ULONG RegRead32(ULONG Address) { return *reinterpret_cast<volatile ULONG*>(Address); }
inline void RegWrite32(ULONG Address, ULONG Value) { *reinterpret_cast<volatile ULONG*>(Address) = Value; }

// The value a VIC vector address register holds for a handler.
inline ULONG HandlerAddress(IrqHandlerT Handler) { return reinterpret_cast<ULONG>(Handler); }

// Count-down loop of decrement-and-branch iterations; the asm keeps the compiler from dropping it.
inline void BusyWait(ULONG Iterations)
{
    while (Iterations != 0) {
        Iterations = Iterations - 1;
        asm volatile("" : "+r"(Iterations));
    }
}

inline void NoOperation() { asm volatile("nop"); }

#else

#define DRIVER_IRQ_HANDLER

// The register bus of sys/seams.h, which the driver tests' board provides.
inline ULONG RegRead32(ULONG Address) { return BusRead32(Address); }
inline void RegWrite32(ULONG Address, ULONG Value) { BusWrite32(Address, Value); }
inline ULONG HandlerAddress(IrqHandlerT Handler) { return BusHandlerAddress(Handler); }
inline void BusyWait(ULONG Iterations) { BusDelay(Iterations); }
inline void NoOperation() { BusDelay(1); }

#endif

inline void RegSetBits32(ULONG Address, ULONG Bits) { RegWrite32(Address, RegRead32(Address) | Bits); }
