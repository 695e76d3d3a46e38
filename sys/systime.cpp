// Stack time: the tick counter advanced by the stack's timer interrupt and a fixed table of
// one-shot timers, fired from the main loop in slot order.
#include "sys/systime.h"

namespace {

struct SysTimeInstanceRecType {
    volatile ULONG GeneralTimerConter;  // written only by the tick interrupt
    TimeQueueRecT TimeQueue[TimerQueueTableSize];
    UCHAR TimeQueueStatus[TimerQueueTableSize];  // 0: free, 1: in use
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

void SysTimerPool()
{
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
}

UCHAR TimerSlotsInUse()
{
    UCHAR InUse = 0;
    for (UCHAR Status : SysTimeInstance.TimeQueueStatus) {
        InUse = static_cast<UCHAR>(InUse + (Status != 0 ? 1 : 0));
    }
    return InUse;
}
