// Stack time: a tick counter advanced by the stack's timer interrupt and a table of sixteen
// one-shot software timers fired from the main loop.
#pragma once

#include "util/types.h"

// The stack's tick: Timer0 matches every TickClockCycles cycles of the peripheral clock.
inline constexpr ULONG PeripheralClockHz = 12000000;
inline constexpr ULONG TickClockCycles = 57600;
inline constexpr ULONG TickPeriodMicroseconds = TickClockCycles / (PeripheralClockHz / 1000000);
static_assert(TickPeriodMicroseconds == 4800, "one tick is 4.8 ms");

// Largest delay the timer queue accepts (delays below 2^31 ticks).
inline constexpr ULONG MaxTimerDelay = 0x7FFFFFFF;

// Numerator/Denominator of a number of seconds in ticks at the tick rate above, rounded down and
// clamped to MaxTimerDelay; 64-bit arithmetic, so no input overflows.
constexpr ULONG SecondsToTicks(ULONG Seconds, ULONG Numerator = 1, ULONG Denominator = 1)
{
    const std::uint64_t Ticks = std::uint64_t{Seconds} * Numerator * PeripheralClockHz /
                                (std::uint64_t{Denominator} * TickClockCycles);
    return Ticks > MaxTimerDelay ? MaxTimerDelay : static_cast<ULONG>(Ticks);
}
static_assert(SecondsToTicks(3600, 3, 4) == 562500);

// Called from the main loop once the timer is due; its slot is free again before the call.
using TimeServiceProcT = void (*)(void* CallParam);

struct TimeQueueRecT {
    ULONG BellTime;  // absolute tick at which the timer is due; 0: not armed
    void* CallParam;
    TimeServiceProcT CallService;
};
using PtrTimeQueueRecT = TimeQueueRecT*;

inline constexpr UCHAR TimerQueueTableSize = 16;

void InitSysTime();
void SysTimeEnevtService();
PtrTimeQueueRecT AttachTimer(ULONG RelativeAlarmTime, TimeServiceProcT CallService, void* CallParam);
void DetachTimer(PtrTimeQueueRecT TimeQueueElement);
void SysTimerPool();
ULONG GetRandom();
// Ticks from now until the earliest armed timer is due, 0 when one is due already; false when
// no timer is armed. For a tick source that sleeps while the system is idle (the host port).
bool TicksToNextTimer(ULONG& Ticks);

// Sets the tick counter, so that tests can place it next to its wrap; the firmware never calls it.
void PresetSysTime(ULONG Ticks);
// The number of slots in use, for the tests' check that no timer is held beyond its owner's; the
// firmware never calls it.
UCHAR TimerSlotsInUse();
