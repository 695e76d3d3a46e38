// The portable side of the interface record: the record itself, its defaults, and the one way
// every build fills it.
#include "sys/seams.h"

EMACInstanceRecT EMACInstanceRec;

void IgnoreFrame(PtrOSFrameRecT Frame) { EMACInstanceRec.InterfaceDeallocFrameMemory(Frame); }

PtrOSFrameRecT DefaultAllocation(ULONG) { return NIL; }

void DefaultDeallocation(PtrOSFrameRecT) {}

PtrEMACInstanceRecT FillInterfaceRecord(const UCHAR* MACAddress, VoidServiceProcT Poll, SendFrameServiceProcT Send)
{
    EMACInstanceRec.CheckEthInterface = Poll;
    EMACInstanceRec.InterfaceProcessFrame = IgnoreFrame;
    EMACInstanceRec.InterfaceAllocFrameMemory = DefaultAllocation;
    EMACInstanceRec.InterfaceDeallocFrameMemory = DefaultDeallocation;
    EMACInstanceRec.InterfaceSendFrame = Send;
    for (USHORT i = 0; i < EthMACAddressSize; ++i) {
        EMACInstanceRec.InterfaceMACAddress[i] = MACAddress[i];
    }
    return &EMACInstanceRec;
}
