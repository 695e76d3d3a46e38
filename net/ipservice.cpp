// The IP layer: the one instance record and its service table, the receive queue and the
// dispatch by EtherType and protocol, the send path with the queue of packets that wait for
// address resolution, and the portable half of the stack's timer.
#include "net/ipservice.h"

#include "console/trace.h"
#include "drivers/uart0.h"
#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "net/ipmemservice.h"
#include "sys/systime.h"
#include "util/variant.h"

namespace {

// Received frames wait here between the driver's poll and the dispatch. It is zero (empty) at
// reset; one slot always stays unused, so it holds StaticQueueSize - 1 frames.
struct CyclicFrameQueueRecT {
    USHORT WriteIndex;
    USHORT ReadIndex;
    PtrOSFrameRecT FrameBuffer[StaticQueueSize];
};

// One packet parked until the Ethernet address of its next hop is known. Free when Frame is NIL.
struct SendQueueElementRecT {
    ULONG DestIPAddress;
    USHORT LifeTime;  // in IP time events
    USHORT ParkedAs;  // ParkedSoFar when parked: the oldest is furthest behind it
    PtrOSFrameRecT Frame;
};

// Parked copies never hold the buffers a pass needs to answer a peer it has not met: the received
// frame, the reply built for it and the ARP request that resolves the peer (then the copy that
// waits for it) take three buffers at once. So copies hold at most the rest of the pool, and a
// copy parked when they all do replaces the oldest. Senders that nobody answers (forged
// addresses, hosts gone) then only cycle through that share, while a real peer's copy waits just
// until its ARP reply, a moment later.
constexpr UCHAR MaxParkedPackets = PoolSize - 3;
static_assert(MaxParkedPackets >= 1 && MaxParkedPackets < SendQueueSize);

// Size passed to the frame allocator; the pool ignores it, every buffer holds a whole frame.
constexpr ULONG SendFrameAllocSize = 8;

constexpr ULONG MinIEEE8023Type = 1518;  // smaller values are 802.3 length fields, not types

IPLayerInstanceRecT LocalIPLayerInstance;
CyclicFrameQueueRecT CyclicQueue;
SendQueueElementRecT SendQueue[SendQueueSize];
UCHAR ParkedPackets;  // slots of SendQueue that hold a packet
USHORT ParkedSoFar;   // packets ever parked; wraps

// Written by the timer interrupt, read and cleared by the main loop.
volatile USHORT IPTimerCallCounter;
volatile USHORT TimeEventSignal;

// Receive traces; only velmora prints them.
[[maybe_unused]] const UCHAR IPMessage01[] = "Odebrano ramke eth:\r\n";
[[maybe_unused]] const UCHAR IPMessage02[] = "Ramka ARP\r\n";

USHORT NextQueueIndex(USHORT Index) { return static_cast<USHORT>((Index + 1) % StaticQueueSize); }


// The slot's packet leaves the queue and its copy goes back to the pool.
void FreeSlot(PtrIPLayerInstanceRecT IPLayerInstance, SendQueueElementRecT& Slot)
{
    PtrOSFrameRecT Frame = Slot.Frame;
    Slot.Frame = NIL;
    --ParkedPackets;
    IPLayerInstance->InterfaceInstance->InterfaceDeallocFrameMemory(Frame);
}

USHORT Age(const SendQueueElementRecT& Slot) { return static_cast<USHORT>(ParkedSoFar - Slot.ParkedAs); }

void DropOldestParked(PtrIPLayerInstanceRecT IPLayerInstance)
{
    SendQueueElementRecT* Oldest = NIL;
    for (SendQueueElementRecT& Slot : SendQueue) {
        // Ages count back from the newest, so the wrap of ParkedSoFar changes nothing. (Were a
        // copy 65,536 parks old, another copy would go instead: any one may, none is owed.)
        if (Slot.Frame != NIL && (Oldest == NIL || Age(Slot) > Age(*Oldest))) {
            Oldest = &Slot;
        }
    }
    FreeSlot(IPLayerInstance, *Oldest);
}

void SendToResolved(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, const UCHAR* MACAddress)
{
    PutByteArrayField(Frame, DestinMACAddressOffset, MACAddress, EthMACAddressSize);
    if constexpr (TraceBuild) {
        TraceFrame(Frame);
    }
    IPLayerInstance->InterfaceInstance->InterfaceSendFrame(Frame);
}

// Step 3 of a pass: the lowest-numbered parked packet whose next hop has become known goes out.
// Called only while a packet is parked; out of line, so that other passes save no registers.
[[gnu::noinline]] void SendPendingPacked(PtrIPLayerInstanceRecT IPLayerInstance)
{
    for (SendQueueElementRecT& Slot : SendQueue) {
        if (Slot.Frame == NIL) {
            continue;
        }
        PtrARPTableElementRecT Entry = LocateMACForIP(IPLayerInstance, Slot.DestIPAddress);
        if (Entry == NIL) {
            continue;
        }
        SendToResolved(IPLayerInstance, Slot.Frame, Entry->MACAddress);
        FreeSlot(IPLayerInstance, Slot);
        return;
    }
}

// Step 4 of a pass: one IP time event, however many the interrupt has raised since the last.
void ServeTimeEvent(PtrIPLayerInstanceRecT IPLayerInstance)
{
    if (TimeEventSignal == 0) {
        return;
    }
    TimeEventSignal = 0;
    IPLayerInstance->StandardTimeService(IPLayerInstance);
    if (IPLayerInstance->ExtraTimeService != NIL) {
        IPLayerInstance->ExtraTimeService(IPLayerInstance);
    }
}

}  // namespace

// --- instance and configuration --------------------------------------------------------------

PtrIPLayerInstanceRecT InitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask)
{
    InitTimerService();
    InitIPLayerMemoryService();
    for (SendQueueElementRecT& Slot : SendQueue) {
        Slot.Frame = NIL;
    }
    ParkedPackets = 0;
    ParkedSoFar = 0;

    PtrIPLayerInstanceRecT IP = &LocalIPLayerInstance;
    for (ARPTableElementRecT& Entry : IP->ARPTable) {
        Entry.ValidElement = 0;
    }
    IP->MyLocalIPAddress = IPAddress;
    IP->MyLocalNetMask = NetMask;
    IP->MyDefaultGWIPAddress = 0;
    AutoIdentyficationCounter = 1;

    IP->UDPInstanceEntry = NIL;
    IP->TCPInstanceEntry = NIL;
    IP->InterfaceInstance = EMACInstance;
    IP->OthFrameProcessSerevice = ProcessEthFrame;
    IP->ARPProcessService = ProcessARPPacked;
    IP->ICMPProcessService = ProcessICMPPacked;
    IP->ICMPEchoProcessService = NIL;
    IP->UDPProcessService = NIL;
    IP->TCPProcessService = NIL;
    IP->IPProcessService = ProcessIPPacked;
    IP->TCPTimerPoolService = NIL;
    IP->DiagARPTableService = DiagARPTable;
    IP->IPLayerPoolService = IPLayerPool;
    IP->StandardTimeService = IPTimeService;
    IP->ExtraTimeService = NIL;
    IP->SendIPPackedService = SendIPPacked;
    IP->AddToSendQueueService = AddPackedToSendQueue;

    EMACInstance->InterfaceProcessFrame = AddFrameToQueue;
    EMACInstance->InterfaceAllocFrameMemory = FrameMemoryAllocate;
    EMACInstance->InterfaceDeallocFrameMemory = FrameMemoryDeallocate;
    return IP;
}

void SetIPAdresses(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, ULONG NetMask, ULONG GateWayIP)
{
    IPLayerInstance->MyLocalIPAddress = IPAddress;
    IPLayerInstance->MyLocalNetMask = NetMask;
    IPLayerInstance->MyDefaultGWIPAddress = GateWayIP;
}

PtrEMACInstanceRecT GetEMACInstance(PtrIPLayerInstanceRecT IPLayerInstance) { return IPLayerInstance->InterfaceInstance; }

// --- receive queue and dispatch ----------------------------------------------------------------

void AddFrameToQueue(PtrOSFrameRecT Frame)
{
    const USHORT NextIndex = NextQueueIndex(CyclicQueue.WriteIndex);
    if (NextIndex == CyclicQueue.ReadIndex) {
        // The driver has handed the buffer over and cannot take it back: return it to the pool,
        // or it would be lost for good.
        LocalIPLayerInstance.InterfaceInstance->InterfaceDeallocFrameMemory(Frame);
        return;
    }
    CyclicQueue.FrameBuffer[CyclicQueue.WriteIndex] = Frame;
    CyclicQueue.WriteIndex = NextIndex;
}

PtrOSFrameRecT ExcludeFromQueue()
{
    if (CyclicQueue.ReadIndex == CyclicQueue.WriteIndex) {
        return NIL;
    }
    PtrOSFrameRecT Frame = CyclicQueue.FrameBuffer[CyclicQueue.ReadIndex];
    CyclicQueue.ReadIndex = NextQueueIndex(CyclicQueue.ReadIndex);
    return Frame;
}

namespace {

// Step 2 of a pass: the received frame to its handler by EtherType, then back to the pool. Out
// of line, so that a pass without a frame saves no registers for it.
[[gnu::noinline]] void DispatchFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame)
{
    // Every received frame is traced, a runt too: the trace reads only the bytes it has.
    if constexpr (TraceBuild) {
        UART0SendString(IPMessage01);
        TraceFrame(Frame);
    }
    // A runt has no complete Ethernet header: its type would come from an earlier frame.
    if (FrameHolds(Frame, DestinMACAddressOffset, EtherPackedHeaderRecTSize)) {
        // Only the type decides the dispatch; the handlers read the addresses they need.
        const USHORT LengthOrType = GetUSHORTSwapField(Frame, LengthOrTypeOffset);
        SetIPHeaderOrgin(Frame);
        const FrameViewRecT Packet = FrameBytesFrom<EtherPackedHeaderRecTSize>(Frame);
        if (LengthOrType < MinIEEE8023Type) {
            IPLayerInstance->OthFrameProcessSerevice(IPLayerInstance, Frame, Packet);
        } else if (LengthOrType == FRAME_IP) {
            IPLayerInstance->IPProcessService(IPLayerInstance, Frame, Packet);
        } else if (LengthOrType == FRAME_ARP) {
            if constexpr (TraceBuild) {
                UART0SendString(IPMessage02);
            }
            IPLayerInstance->ARPProcessService(IPLayerInstance, Frame, Packet);
        } else {
            IPLayerInstance->OthFrameProcessSerevice(IPLayerInstance, Frame, Packet);
        }
    }
    IPLayerInstance->InterfaceInstance->InterfaceDeallocFrameMemory(Frame);
}

}  // namespace

void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance)
{
    GetEMACInstance(IPLayerInstance)->CheckEthInterface();

    PtrOSFrameRecT Frame = ExcludeFromQueue();
    if (Frame != NIL) {
        DispatchFrame(IPLayerInstance, Frame);
    }

    if (ParkedPackets != 0) {
        SendPendingPacked(IPLayerInstance);
    }
    ServeTimeEvent(IPLayerInstance);
}

void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, const FrameViewRecT& Packet)
{
    // The header is decoded only from bytes of this frame.
    if (!ViewHolds(Packet, 0, IPHeaderSize)) {
        return;
    }
    IPHeaderRecT IPHeader;
    GetViewIPHeader(&IPHeader, Packet);
    if constexpr (TraceBuild) {
        TraceIPHeader(&IPHeader);
    }
    if (IPHeader.Vers != IPV4 || IPHeader.HLen != IPHeaderSize / 4) {
        return;
    }
    // The datagram lies inside the frame; Ethernet padding behind it is allowed, and stays out of
    // the payload's view, the one bound every protocol reads by.
    if (IPHeader.TotalLength < IPHeaderSize || !ViewHolds(Packet, 0, IPHeader.TotalLength)) {
        return;
    }
    const FrameViewRecT Payload =
        ViewPart<IPHeaderSize>(Packet, static_cast<USHORT>(IPHeader.TotalLength - IPHeaderSize));

    const ULONG Destination = IPHeader.DestinationIPAddress;
    const bool ForUs = Destination == IPLayerInstance->MyLocalIPAddress;
    switch (IPHeader.Protocol) {
    case Prot_ICMP:
        if (ForUs) {
            IPLayerInstance->ICMPProcessService(IPLayerInstance, &IPHeader, Frame, Payload);
        }
        break;
    case Prot_TCP:
        if (ForUs && IPLayerInstance->TCPProcessService != NIL) {
            IPLayerInstance->TCPProcessService(IPLayerInstance, &IPHeader, Frame, Payload);
        }
        break;
    case Prot_UDP: {
        // Only the host part is compared for a broadcast: with mask 0 that is 255.255.255.255 alone.
        const ULONG HostPart = ~IPLayerInstance->MyLocalNetMask;
        if ((ForUs || (Destination & HostPart) == HostPart) && IPLayerInstance->UDPProcessService != NIL) {
            IPLayerInstance->UDPProcessService(IPLayerInstance, &IPHeader, Frame, Payload);
        }
        break;
    }
    default:
        break;
    }
}

void ProcessEthFrame(PtrIPLayerInstanceRecT, PtrOSFrameRecT, const FrameViewRecT&) {}

// --- send path ---------------------------------------------------------------------------------

void SendIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress)
{
    // The senders hand over the next hop they have routed to. A next hop routes to itself (an
    // on-link address stays, the gateway stays the gateway), so a final destination does too.
    const NextHopRecT NextHop = LocateNextHop(IPLayerInstance, IPAddress);
    if (NextHop.Route == RouteT::None) {
        return;
    }
    PtrARPTableElementRecT Entry = LocateMACForIP(IPLayerInstance, NextHop.IPAddress);
    if (Entry != NIL) {
        SendToResolved(IPLayerInstance, Frame, Entry->MACAddress);
        return;
    }
    PrepareARPRequest(IPLayerInstance, NextHop.IPAddress);
    IPLayerInstance->AddToSendQueueService(IPLayerInstance, Frame, NextHop.IPAddress);
}

void AddPackedToSendQueue(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress)
{
    if (ParkedPackets == MaxParkedPackets) {
        DropOldestParked(IPLayerInstance);
    }
    PtrOSFrameRecT Copy = IPLayerInstance->InterfaceInstance->InterfaceAllocFrameMemory(SendFrameAllocSize);
    if (Copy == NIL) {
        return;
    }
    CopyFrame(Copy, Frame);
    // Fewer than MaxParkedPackets slots are taken here, so one is free.
    for (SendQueueElementRecT& Slot : SendQueue) {
        if (Slot.Frame == NIL) {
            Slot.Frame = Copy;
            Slot.LifeTime = SendQMaxLifeTime;
            Slot.DestIPAddress = IPAddress;
            Slot.ParkedAs = ParkedSoFar++;
            ++ParkedPackets;
            return;
        }
    }
}

void CopyFrame(PtrOSFrameRecT OutFrame, PtrOSFrameRecT InFrame)
{
    OutFrame->Length = InFrame->Length;
    OutFrame->Index = InFrame->Index;
    // A frame's Length never exceeds its buffer, so it fits the copy's 16-bit size.
    static_assert(EthMaxFrameSzie <= 0xFFFF);
    memcopy(OutFrame->Data, InFrame->Data, static_cast<USHORT>(InFrame->Length));
}

void IPTimeService(PtrIPLayerInstanceRecT IPLayerInstance)
{
    IPLayerInstance->DiagARPTableService(IPLayerInstance);
    for (SendQueueElementRecT& Slot : SendQueue) {
        if (Slot.Frame == NIL) {
            continue;
        }
        const USHORT Remaining = Slot.LifeTime;
        Slot.LifeTime = static_cast<USHORT>(Remaining - 1);
        if (Remaining == 0) {
            FreeSlot(IPLayerInstance, Slot);
        }
    }
    if (IPLayerInstance->TCPTimerPoolService != NIL) {
        IPLayerInstance->TCPTimerPoolService(IPLayerInstance->TCPInstanceEntry);
    }
}

// --- the IP timer ------------------------------------------------------------------------------

void InitTimerService()
{
    IPTimerCallCounter = 0;
    TimeEventSignal = 0;
    StartIPTimerHardware();
}

void IPTimerTick()
{
    SysTimeEnevtService();
    const USHORT Count = static_cast<USHORT>(IPTimerCallCounter + 1);
    if (Count >= IPTimeEventTicks) {
        IPTimerCallCounter = 0;
        TimeEventSignal = 1;
    } else {
        IPTimerCallCounter = Count;
    }
}

ULONG TicksToNextTimeEvent() { return ULONG{IPTimeEventTicks} - IPTimerCallCounter; }
