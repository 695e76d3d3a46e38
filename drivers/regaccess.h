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

// Words 32-bit words from From on to To, both word-aligned, four words a load and a store: the
// count is rounded up to whole steps of four, so up to three words more are read and written.
// Every frame buffer (the driver's in the Ethernet RAM, the pool's) is a multiple of 16 bytes.
// Out of line, one copy for both directions of the Ethernet RAM.
[[gnu::noinline]] inline void CopyWords(void* To, const void* From, ULONG Words)
{
    asm volatile("add %[Words], %[Words], #3\n\t"
                 "movs %[Words], %[Words], lsr #2\n"  // none: every step below is skipped
                 "1:\n\t"
                 "ldmneia %[From]!, {r4-r7}\n\t"
                 "stmneia %[To]!, {r4-r7}\n\t"
                 "subnes %[Words], %[Words], #1\n\t"
                 "bne 1b"
                 : [To] "+r"(To), [From] "+r"(From), [Words] "+r"(Words)
                 :
                 : "r4", "r5", "r6", "r7", "cc", "memory");
}

// A block of the Ethernet RAM (or of registers) read into memory, or written from it.
inline void RegReadWords(ULONG Address, void* To, ULONG Words)
{
    CopyWords(To, reinterpret_cast<const void*>(Address), Words);
}
inline void RegWriteWords(ULONG Address, const void* From, ULONG Words)
{
    CopyWords(reinterpret_cast<void*>(Address), From, Words);
}

#else

#define DRIVER_IRQ_HANDLER

// The register bus of sys/seams.h, which the driver tests' board provides.
inline ULONG RegRead32(ULONG Address) { return BusRead32(Address); }
inline void RegWrite32(ULONG Address, ULONG Value) { BusWrite32(Address, Value); }
inline ULONG HandlerAddress(IrqHandlerT Handler) { return BusHandlerAddress(Handler); }
inline void BusyWait(ULONG Iterations) { BusDelay(Iterations); }
inline void NoOperation() { BusDelay(1); }

inline void RegReadWords(ULONG Address, void* To, ULONG Words)
{
    for (ULONG w = 0; w < Words; ++w) {
        const ULONG Word = BusRead32(Address + 4 * w);
        __builtin_memcpy(static_cast<UCHAR*>(To) + 4 * w, &Word, sizeof Word);
    }
}
inline void RegWriteWords(ULONG Address, const void* From, ULONG Words)
{
    for (ULONG w = 0; w < Words; ++w) {
        ULONG Word;
        __builtin_memcpy(&Word, static_cast<const UCHAR*>(From) + 4 * w, sizeof Word);
        BusWrite32(Address + 4 * w, Word);
    }
}

#endif

inline void RegSetBits32(ULONG Address, ULONG Bits) { RegWrite32(Address, RegRead32(Address) | Bits); }
