// Stack time: a tick counter advanced by the stack's timer interrupt and a table of sixteen
// one-shot software timers fired from the main loop.
#pragma once

#include <numeric>

#include "util/types.h"

// The stack's tick: Timer0 matches every TickClockCycles cycles of the peripheral clock.
inline constexpr ULONG PeripheralClockHz = 12000000;
inline constexpr ULONG TickClockCycles = 57600;
inline constexpr ULONG TickPeriodMicroseconds = TickClockCycles / (PeripheralClockHz / 1000000);
static_assert(TickPeriodMicroseconds == 4800, "one tick is 4.8 ms");

// Largest delay the timer queue accepts (delays below 2^31 ticks).
inline constexpr ULONG MaxTimerDelay = 0x7FFFFFFF;

// Seconds * Numerator / Denominator in ticks at the tick rate above, rounded down and clamped to
// MaxTimerDelay. The ratio of ticks to seconds is reduced when this is compiled, so what runs is
// a division by a constant and two multiplications in 32 bits: no 64-bit arithmetic and no
// library division on the board.
template <ULONG Numerator = 1, ULONG Denominator = 1>
constexpr ULONG SecondsToTicks(ULONG Seconds)
{
    constexpr std::uint64_t Ticks = std::uint64_t{Numerator} * PeripheralClockHz;
    constexpr std::uint64_t Per = std::uint64_t{Denominator} * TickClockCycles;
    constexpr std::uint64_t Common = std::gcd(Ticks, Per);
    constexpr ULONG P = static_cast<ULONG>(Ticks / Common);
    constexpr ULONG Q = static_cast<ULONG>(Per / Common);
    static_assert(std::uint64_t{P} * Q <= MaxTimerDelay, "the remainder's product stays in 32 bits");
    // Seconds = Whole * Q + Part, so Seconds * P / Q = Whole * P + Part * P / Q exactly.
    const ULONG Whole = Seconds / Q;
    const ULONG Part = Seconds % Q;
    if (Whole > MaxTimerDelay / P) {
        return MaxTimerDelay;
    }
    const ULONG Result = Whole * P + Part * P / Q;
    return Result > MaxTimerDelay ? MaxTimerDelay : Result;
}
static_assert(SecondsToTicks<3, 4>(3600) == 562500);
static_assert(SecondsToTicks(5) == 1041 && SecondsToTicks<3, 4>(0xFFFFFFFF) == MaxTimerDelay);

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
