// The board's timer interrupt handlers. Timer0 is the stack's tick (VIC channel 4), Timer1 the
// application's counter (channel 5); both match every TickClockCycles peripheral clock cycles.
// StartIPTimerHardware and HardwareInit (sys/seams.h) program them.
#pragma once

void IPTimerIQRHandler();
void T1_IRQHandler();
