// Register side of the two timers and the board hooks of the start-up sequence. The work of each
// tick is portable (IPTimerTick, Timer1Tick); the handlers here only add the acknowledgements.
#include "drivers/board.h"

#include "drivers/lpc2378.h"
#include "drivers/regaccess.h"
#include "sys/seams.h"
#include "sys/systime.h"

using namespace lpc2378;

namespace {

constexpr ULONG TimerMatchValue = TickClockCycles - 1;  // the counter runs 0..57599
static_assert(TimerMatchValue == 57599);

void StartTimer(ULONG Base, ULONG Channel, IrqHandlerT Handler)
{
    RegWrite32(Base + TimerMR0, TimerMatchValue);
    RegWrite32(Base + TimerMCR, TimerMCR_MR0I_MR0R);
    RegWrite32(Base + TimerTCR, TimerTCR_Enable);
    RegWrite32(VICVectAddrN(Channel), HandlerAddress(Handler));
    RegWrite32(VICVectPriorityN(Channel), VICLowestPriority);
    RegWrite32(VICIntEnable, 1UL << Channel);
}

}  // namespace

void StartIPTimerHardware() { StartTimer(Timer0Base, VICChannelTimer0, IPTimerIQRHandler); }

DRIVER_IRQ_HANDLER void IPTimerIQRHandler()
{
    IPTimerTick();
    RegWrite32(T0IR, TimerIR_MR0);
    RegWrite32(VICVectAddr, 0);
}

void HardwareInit()
{
    RegWrite32(PINSEL10, 0);
    StartTimer(Timer1Base, VICChannelTimer1, T1_IRQHandler);
    UART0InitEnvir();
}

DRIVER_IRQ_HANDLER void T1_IRQHandler()
{
    Timer1Tick();
    RegWrite32(T1IR, TimerIR_MR0);
    RegWrite32(VICVectAddr, 0);
}

[[noreturn]] void HaltLoop()
{
    for (;;) {
        asm volatile("" ::: "memory");  // an empty loop the compiler must keep
    }
}
