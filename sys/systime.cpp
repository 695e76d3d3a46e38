// Placeholder definitions; each is replaced by the module's real code.
#include "sys/systime.h"

void InitSysTime() {}
void SysTimeEnevtService() {}
PtrTimeQueueRecT AttachTimer(ULONG RelativeAlarmTime, TimeServiceProcT CallService, void* CallParam) { return {}; }
void DetachTimer(PtrTimeQueueRecT TimeQueueElement) {}
void SysTimerPool() {}
ULONG GetRandom() { return {}; }
