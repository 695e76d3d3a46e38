// Stack time: the tick counter advanced by the stack's timer interrupt and a fixed table of
// one-shot timers, fired from the main loop in slot order.
#include "sys/systime.h"

namespace {

struct SysTimeInstanceRecType {
    volatile ULONG GeneralTimerConter;  // written only by the tick interrupt
    TimeQueueRecT TimeQueue[TimerQueueTableSize];
    UCHAR TimeQueueStatus[TimerQueueTableSize];  // 0: free, 1: in use
    // No armed timer is due while fewer than QuietTicks ticks have passed since the tick
    // ScanBase: the last scan found the nearest bell that far ahead. Attaching a timer sets
    // QuietTicks to 0, so the next pass scans; detaching one only makes the bound safer.
    ULONG ScanBase;
    ULONG QuietTicks;
};

SysTimeInstanceRecType SysTimeInstance;

// Due when the bell time is now or in the past; read as a signed difference, the test holds
// across the counter's wrap for any delay below 2^31 ticks.
inline bool IsDue(ULONG BellTime, ULONG Now)
{
    const ULONG TimeDif = BellTime - Now;
    return TimeDif == 0 || (TimeDif & 0x80000000UL) != 0;
}

}  // namespace

void InitSysTime()
{
    SysTimeInstance.GeneralTimerConter = 0;
    SysTimeInstance.ScanBase = 0;
    SysTimeInstance.QuietTicks = 0;
    for (UCHAR Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        SysTimeInstance.TimeQueueStatus[Slot] = 0;
    }
}

void SysTimeEnevtService()
{
    SysTimeInstance.GeneralTimerConter = SysTimeInstance.GeneralTimerConter + 1;
}

PtrTimeQueueRecT AttachTimer(ULONG RelativeAlarmTime, TimeServiceProcT CallService, void* CallParam)
{
    ULONG AlarmTime = SysTimeInstance.GeneralTimerConter + RelativeAlarmTime;
    // 0 marks an entry that is not armed; such a timer rings one tick late instead.
    if (AlarmTime == 0) {
        AlarmTime = 1;
    }
    for (UCHAR Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        if (SysTimeInstance.TimeQueueStatus[Slot] == 0) {
            SysTimeInstance.TimeQueueStatus[Slot] = 1;
            TimeQueueRecT& Entry = SysTimeInstance.TimeQueue[Slot];
            Entry.BellTime = AlarmTime;
            Entry.CallParam = CallParam;
            Entry.CallService = CallService;
            SysTimeInstance.QuietTicks = 0;
            return &Entry;
        }
    }
    return NIL;
}

void DetachTimer(PtrTimeQueueRecT TimeQueueElement)
{
    for (UCHAR Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        if (TimeQueueElement == &SysTimeInstance.TimeQueue[Slot]) {
            SysTimeInstance.TimeQueueStatus[Slot] = 0;
            return;
        }
    }
}

// Fires the due timers in slot order. Most passes find none due: the bound the last scan left
// answers that without looking at the slots. A timer not due at the tick of that scan, with its
// bell D ticks ahead (1 <= D < 2^31), stays not due until D ticks have passed, whatever the
// counter does meanwhile, so the bound holds for every value the counter takes.
void SysTimerPool()
{
    if (SysTimeInstance.GeneralTimerConter - SysTimeInstance.ScanBase < SysTimeInstance.QuietTicks) {
        return;
    }
    for (UCHAR Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        TimeQueueRecT& Entry = SysTimeInstance.TimeQueue[Slot];
        if (SysTimeInstance.TimeQueueStatus[Slot] == 0 || Entry.BellTime == 0) {
            continue;
        }
        if (IsDue(Entry.BellTime, SysTimeInstance.GeneralTimerConter)) {
            // Free the slot before the call, so the callback may arm a timer at once.
            SysTimeInstance.TimeQueueStatus[Slot] = 0;
            Entry.BellTime = 0;
            Entry.CallService(Entry.CallParam);
        }
    }
    // The bound for the passes to come, from one reading of the counter: the nearest bell still
    // ahead of it, 0 when a timer is due already (one armed by a callback in a slot the scan had
    // passed), no bound at all when nothing is armed.
    const ULONG Now = SysTimeInstance.GeneralTimerConter;
    ULONG Quiet = 0xFFFFFFFF;
    for (UCHAR Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        const ULONG BellTime = SysTimeInstance.TimeQueue[Slot].BellTime;
        if (SysTimeInstance.TimeQueueStatus[Slot] == 0 || BellTime == 0) {
            continue;
        }
        const ULONG Ahead = IsDue(BellTime, Now) ? 0 : BellTime - Now;
        if (Ahead < Quiet) {
            Quiet = Ahead;
        }
    }
    SysTimeInstance.ScanBase = Now;
    SysTimeInstance.QuietTicks = Quiet;
}

ULONG GetRandom()
{
    return SysTimeInstance.GeneralTimerConter;
}

void PresetSysTime(ULONG Ticks)
{
    SysTimeInstance.GeneralTimerConter = Ticks;
}
