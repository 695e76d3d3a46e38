// SysInit: vectors from flash and the interrupt controller in a known state, every channel
// disabled, routed to IRQ, without handler and at the lowest priority.
#include "startup/system.h"

#include "drivers/lpc2378.h"
#include "drivers/regaccess.h"

using namespace lpc2378;

namespace {
constexpr ULONG MEMMAP_UserFlash = 1;
}

void SysInit()
{
    RegWrite32(MEMMAP, MEMMAP_UserFlash);
    RegWrite32(VICIntEnClr, 0xFFFFFFFF);
    RegWrite32(VICVectAddr, 0);
    RegWrite32(VICIntSelect, 0);
    ULONG Vect_Addr = VICVectAddr0;
    ULONG Vect_Prio = VICVectPriority0;
    for (ULONG Channel = 0; Channel < VICChannels; ++Channel) {
        RegWrite32(Vect_Addr, 0);
        RegWrite32(Vect_Prio, VICLowestPriority);
        Vect_Addr += 4;
        Vect_Prio += 4;
    }
}
