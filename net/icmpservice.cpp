// ICMP: echo replies to pings for the own address, the optional consumer of echo replies, and
// a ping sender. No other ICMP message is ever generated.
#include "net/icmpservice.h"

#include "util/strings.h"

namespace {

constexpr ULONG ICMPFrameAllocSize = 8;  // ignored by the pool
constexpr USHORT ICMPMessageOrigin = IPHeaderSize + ICMPHeaderSize;
// Echo data of a reply: identifier, sequence number and the first 32 payload bytes at most.
constexpr USHORT MaxEchoDataSize = MAX_ICMP_EchoDataSize - ICMPMessageOrigin;
static_assert(MaxEchoDataSize == 36);

constexpr USHORT PingIdentifier = 12;
constexpr USHORT PingSequenceNumber = 34;
constexpr USHORT PingEchoHeaderSize = 4;  // identifier and sequence number
static_assert(ICMP_DataOffset + PingEchoHeaderSize + MaxPingTextSize == EthMaxFrameSzie);

void StoreICMPChecksum(PtrOSFrameRecT Frame, USHORT EchoDataSize)
{
    const USHORT Checksum =
        CalculateChecksum(&Frame->Data[ICMP_TypeCodeOffset], static_cast<USHORT>(EchoDataSize + ICMPHeaderSize));
    PutUSHORTNoSwapField(Frame, ICMP_CheckSumOffset, Checksum);
}

}  // namespace

void ProcessICMPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame,
                       const FrameViewRecT& Message)
{
    // Type and code are read only when the datagram holds them; otherwise they would be bytes
    // behind it.
    if (!ViewHolds(Message, 0, ICMPHeaderSize)) {
        return;
    }
    const USHORT TypeCode = GetViewUSHORTSwap(Message, 0);
    if (TypeCode == ICMP_EchoReply) {
        if (IPLayerInstance->ICMPEchoProcessService != NIL) {
            IPLayerInstance->ICMPEchoProcessService(IPLayerInstance, IPHeader, Frame, Message);
        }
    } else if (TypeCode == ICMP_EchoReq) {
        SendICMPEcho(IPLayerInstance, IPHeader, Frame, Message);
    }
}

void SendICMPEcho(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame,
                  const FrameViewRecT& Message)
{
    USHORT EchoDataSize;
    if (Message.Length > ICMPHeaderSize + MaxEchoDataSize) {
        EchoDataSize = MaxEchoDataSize;
    } else if (Message.Length <= ICMPHeaderSize) {
        return;
    } else {
        EchoDataSize = static_cast<USHORT>(Message.Length - ICMPHeaderSize);
    }

    PtrEMACInstanceRecT Interface = IPLayerInstance->InterfaceInstance;
    PtrOSFrameRecT Reply = Interface->InterfaceAllocFrameMemory(ICMPFrameAllocSize);
    if (Reply == NIL) {
        return;
    }
    // Straight back to the MAC address the request came from: no routing, no ARP lookup.
    StartEthFrame(Reply, &Frame->Data[SourceMACAddressOffset], Interface->InterfaceMACAddress, FRAME_IP);
    CreateIPHeader(Reply, Prot_ICMP, IPLayerInstance->MyLocalIPAddress, IPHeader->SourceIPAddress);
    CompleteIPHeader(Reply, static_cast<USHORT>(EchoDataSize + ICMPMessageOrigin));
    AddULONGSwapField(Reply, ULONG{ICMP_EchoReply} << 16);  // type and code, then the checksum, 0 until computed
    AddByteArrayField(Reply, frameutil::ViewField(Message, ICMPHeaderSize, EchoDataSize), EchoDataSize);
    StoreICMPChecksum(Reply, EchoDataSize);
    Interface->InterfaceSendFrame(Reply);
    Interface->InterfaceDeallocFrameMemory(Reply);
}

void SetICMPEchoService(PtrIPLayerInstanceRecT IPLayerInstance, ProcessProtPServiceProcT EchoService)
{
    IPLayerInstance->ICMPEchoProcessService = EchoService;
}

void SendPingTo(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, const UCHAR* Data)
{
    const NextHopRecT NextHop = LocateNextHop(IPLayerInstance, IPAddress);
    if (NextHop.Route == RouteT::None) {
        return;
    }
    const USHORT PayloadSize = StrLen(Data);
    if (PayloadSize > MaxPingTextSize) {
        return;
    }
    const USHORT EchoDataSize = static_cast<USHORT>(PayloadSize + PingEchoHeaderSize);

    PtrEMACInstanceRecT Interface = IPLayerInstance->InterfaceInstance;
    PtrOSFrameRecT Frame = Interface->InterfaceAllocFrameMemory(ICMPFrameAllocSize);
    if (Frame == NIL) {
        return;
    }
    StartEthFrame(Frame, NIL, Interface->InterfaceMACAddress, FRAME_IP);
    CreateIPHeader(Frame, Prot_ICMP, IPLayerInstance->MyLocalIPAddress, IPAddress);
    CompleteIPHeader(Frame, static_cast<USHORT>(EchoDataSize + ICMPMessageOrigin));
    AddUSHORTSwapField(Frame, ICMP_EchoReq);
    AddUSHORTSwapField(Frame, 0);
    AddUSHORTSwapField(Frame, PingIdentifier);
    AddUSHORTSwapField(Frame, PingSequenceNumber);
    AddByteArrayField(Frame, Data, PayloadSize);
    StoreICMPChecksum(Frame, EchoDataSize);
    IPLayerInstance->SendIPPackedService(IPLayerInstance, Frame, NextHop.IPAddress);
    Interface->InterfaceDeallocFrameMemory(Frame);
}
