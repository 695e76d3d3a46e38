// The frame pool: eight static frame buffers, handed out lowest free first.
#pragma once

#include "sys/seams.h"

inline constexpr UCHAR PoolSize = 8;

void InitIPLayerMemoryService();
PtrOSFrameRecT FrameMemoryAllocate(ULONG Size);
void FrameMemoryDeallocate(PtrOSFrameRecT Frame);
