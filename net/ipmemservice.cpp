// Placeholder definitions; each is replaced by the module's real code.
#include "net/ipmemservice.h"

void InitIPLayerMemoryService() {}
PtrOSFrameRecT FrameMemoryAllocate(ULONG Size) { return {}; }
void FrameMemoryDeallocate(PtrOSFrameRecT Frame) {}
