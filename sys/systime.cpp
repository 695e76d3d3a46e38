// Stack time: the tick counter advanced by the stack's timer interrupt and a fixed table of
// one-shot timers, fired from the main loop in slot order.
#include "sys/systime.h"

namespace {

struct SysTimeInstanceRecType {
    volatile ULONG GeneralTimerConter;  // written only by the tick interrupt
    TimeQueueRecT TimeQueue[TimerQueueTableSize];
    UCHAR TimeQueueStatus[TimerQueueTableSize];  // 0: free, 1: in use
    // No armed timer is due before the tick QuietUntil: the last scan found the nearest bell
    // there. Attaching a timer, or setting the counter, moves it to now, so the next pass
    // scans; detaching one only makes the bound safer.
    ULONG QuietUntil;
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
    SysTimeInstance.QuietUntil = 0;
    for (ULONG Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        SysTimeInstance.TimeQueueStatus[Slot] = 0;
    }
}

void SysTimeEnevtService()
{
    SysTimeInstance.GeneralTimerConter = SysTimeInstance.GeneralTimerConter + 1;
}

PtrTimeQueueRecT AttachTimer(ULONG RelativeAlarmTime, TimeServiceProcT CallService, void* CallParam)
{
    const ULONG Now = SysTimeInstance.GeneralTimerConter;
    ULONG AlarmTime = Now + RelativeAlarmTime;
    // 0 marks an entry that is not armed; such a timer rings one tick late instead.
    if (AlarmTime == 0) {
        AlarmTime = 1;
    }
    for (ULONG Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        if (SysTimeInstance.TimeQueueStatus[Slot] == 0) {
            SysTimeInstance.TimeQueueStatus[Slot] = 1;
            TimeQueueRecT& Entry = SysTimeInstance.TimeQueue[Slot];
            Entry.BellTime = AlarmTime;
            Entry.CallParam = CallParam;
            Entry.CallService = CallService;
            SysTimeInstance.QuietUntil = Now;
            return &Entry;
        }
    }
    return NIL;
}

void DetachTimer(PtrTimeQueueRecT TimeQueueElement)
{
    for (ULONG Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        if (TimeQueueElement == &SysTimeInstance.TimeQueue[Slot]) {
            SysTimeInstance.TimeQueueStatus[Slot] = 0;
            return;
        }
    }
}

namespace {

// Fires the due timers in slot order, reading the counter afresh for each slot. Out of line, so
// that a pass with nothing due saves no registers for it.
[[gnu::noinline]] void ScanTimers(ULONG Start)
{
    // The bound for the passes to come: the nearest bell ahead of Start among the timers this
    // pass leaves armed. A timer not due when its slot is read is not due at Start either, which
    // came before. A timer attached by a callback moves the bound to its own tick, which this
    // pass then leaves as it is (Marker no longer there), so the next pass scans.
    const ULONG Marker = Start + MaxTimerDelay;
    SysTimeInstance.QuietUntil = Marker;
    ULONG Quiet = MaxTimerDelay;
    for (ULONG Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        TimeQueueRecT& Entry = SysTimeInstance.TimeQueue[Slot];
        if (SysTimeInstance.TimeQueueStatus[Slot] == 0 || Entry.BellTime == 0) {
            continue;
        }
        if (IsDue(Entry.BellTime, SysTimeInstance.GeneralTimerConter)) {
            // Free the slot before the call, so the callback may arm a timer at once.
            SysTimeInstance.TimeQueueStatus[Slot] = 0;
            Entry.BellTime = 0;
            Entry.CallService(Entry.CallParam);
        } else if (Entry.BellTime - Start < Quiet) {
            Quiet = Entry.BellTime - Start;
        }
    }
    if (SysTimeInstance.QuietUntil == Marker) {
        SysTimeInstance.QuietUntil = Start + Quiet;
    }
}

}  // namespace

// Most passes find no timer due: the bound the last scan left answers that without looking at
// the slots. A timer not due at the tick of that scan, with its bell D ticks ahead
// (1 <= D < 2^31), stays not due until D ticks have passed; the counter only counts up, by less
// than 2^31 ticks between two passes, so comparing it with the bound as a signed difference
// tells exactly whether that many have passed.
void SysTimerPool()
{
    const ULONG Start = SysTimeInstance.GeneralTimerConter;
    if (static_cast<SLONG>(Start - SysTimeInstance.QuietUntil) >= 0) {
        ScanTimers(Start);
    }
}

ULONG GetRandom()
{
    return SysTimeInstance.GeneralTimerConter;
}

bool TicksToNextTimer(ULONG& Ticks)
{
    const ULONG Now = SysTimeInstance.GeneralTimerConter;
    bool Armed = false;
    ULONG Nearest = 0;
    for (UCHAR Slot = 0; Slot < TimerQueueTableSize; ++Slot) {
        const TimeQueueRecT& Entry = SysTimeInstance.TimeQueue[Slot];
        if (SysTimeInstance.TimeQueueStatus[Slot] == 0 || Entry.BellTime == 0) {
            continue;
        }
        const ULONG Left = IsDue(Entry.BellTime, Now) ? 0 : Entry.BellTime - Now;
        if (!Armed || Left < Nearest) {
            Nearest = Left;
            Armed = true;
        }
    }
    Ticks = Nearest;
    return Armed;
}

void PresetSysTime(ULONG Ticks)
{
    SysTimeInstance.GeneralTimerConter = Ticks;
    SysTimeInstance.QuietUntil = Ticks;
}

UCHAR TimerSlotsInUse()
{
    UCHAR InUse = 0;
    for (UCHAR Status : SysTimeInstance.TimeQueueStatus) {
        InUse = static_cast<UCHAR>(InUse + (Status != 0 ? 1 : 0));
    }
    return InUse;
}
