// The frame pool: PoolSize static buffers, each a whole Ethernet frame. The lowest free buffer
// is always handed out first; a buffer comes back with its data as its last user left it.
#include "net/ipmemservice.h"

#include <cstddef>

namespace {

// A pool buffer is handed out as the frame record itself, so its storage is that record.
using MemFrameRecT = OSFrameRecT;
static_assert(offsetof(MemFrameRecT, Length) == 0 && offsetof(MemFrameRecT, Index) == 4,
              "the cursors lead the buffer, as every layer reads them");
static_assert(sizeof(MemFrameRecT::Data) == EthMaxFrameSzie, "every buffer holds a whole frame");
static_assert(offsetof(MemFrameRecT, Data) % 8 == 0, "frame data starts on an 8-byte boundary");

struct FramePoolRecT {
    UCHAR BusyFlag[PoolSize];             // 0: free, 1: handed out
    PtrOSFrameRecT FrameBuffer[PoolSize]; // the handle of each buffer, and the key it comes back by
    MemFrameRecT BufferBody[PoolSize];
};

FramePoolRecT FramePool;

}  // namespace

void InitIPLayerMemoryService()
{
    for (UCHAR i = 0; i < PoolSize; ++i) {
        FramePool.BusyFlag[i] = 0;
        FramePool.FrameBuffer[i] = &FramePool.BufferBody[i];
    }
}

// Every buffer holds EthMaxFrameSzie bytes, whatever size is asked for.
PtrOSFrameRecT FrameMemoryAllocate(ULONG /*Size*/)
{
    for (UCHAR i = 0; i < PoolSize; ++i) {
        if (FramePool.BusyFlag[i] == 0) {
            FramePool.BusyFlag[i] = 1;
            PtrOSFrameRecT Frame = FramePool.FrameBuffer[i];
            Frame->Length = 0;
            Frame->Index = 0;
            return Frame;
        }
    }
    return NIL;
}

// A null or foreign pointer matches no buffer and changes nothing.
void FrameMemoryDeallocate(PtrOSFrameRecT Frame)
{
    for (UCHAR i = 0; i < PoolSize; ++i) {
        if (FramePool.FrameBuffer[i] == Frame && Frame != NIL) {
            FramePool.BusyFlag[i] = 0;
            return;
        }
    }
}
