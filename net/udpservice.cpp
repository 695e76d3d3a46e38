// UDP: eight socket records shared by the module, automatic local ports 2048..4095, a listen
// list of the sockets that have a receive handler, and the datagram receive and send paths.
#include "net/udpservice.h"

#include "console/trace.h"
#include "util/variant.h"

namespace {

UDPSocketDescriptionRecT UDPSocketArray[SocketArraySize];
UCHAR UDPSocketSwitch[SocketArraySize];
UDPLayerInstanceRecT LocalUDPLayerInstance;

constexpr ULONG LimitedBroadcastIP = 0xFFFFFFFF;
constexpr UCHAR BroadcastMACAddress[EthMACAddressSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Offsets within the UDP header.
constexpr USHORT UDPSourcePortOffset = 0;
constexpr USHORT UDPDestPortOffset = 2;
constexpr USHORT UDPLengthOffset = 4;
constexpr USHORT UDPChecksumFieldOffset = 6;
constexpr USHORT UDPHeaderFrameOffset = IPDataOffset;
static_assert(UDPHeaderFrameOffset + UDPHeaderSize + MaxUDPSegmentSize == EthMaxFrameSzie);

// A computed checksum of 0 travels as FFFF: 0 on the wire means "no checksum".
constexpr USHORT WireUDPChecksum(USHORT Computed) { return Computed == 0 ? 0xFFFF : Computed; }

bool InListenList(PtrUDPLayerInstanceRecT UDPLayerInstance, PtrUDPSocketDescriptionRecT UDPSocket)
{
    for (PtrUDPSocketDescriptionRecT Entry = UDPLayerInstance->ListenSocketTopEntry; Entry != NIL;
         Entry = Entry->NextSocketLink) {
        if (Entry == UDPSocket) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- layer instance and sockets ---------------------------------------------------------------

PtrUDPLayerInstanceRecT StandardAddUDPInstance(PtrIPLayerInstanceRecT IPLayerInstance)
{
    UDPInitInstance(&LocalUDPLayerInstance, IPLayerInstance);
    return &LocalUDPLayerInstance;
}

void UDPInitInstance(PtrUDPLayerInstanceRecT UDPLayerInstance, PtrIPLayerInstanceRecT IPLayerInstance)
{
    UDPLayerInstance->IPLayerInstance = IPLayerInstance;
    UDPLayerInstance->DefaultListenService = KillUDPData;
    UDPLayerInstance->ListenSocketTopEntry = NIL;
    UDPLayerInstance->LastLocalPort = AutoIncrementUDPPortNoLoBound;

    IPLayerInstance->UDPProcessService = ProcessUDPPacked;
    IPLayerInstance->UDPInstanceEntry = UDPLayerInstance;

    for (UCHAR& Slot : UDPSocketSwitch) {
        Slot = 0;
    }
}

PtrUDPLayerInstanceRecT GetUDPInstance(PtrUDPSocketDescriptionRecT UDPSocket)
{
    return UDPSocket->UDPLayerInstanceLink;
}

PtrIPLayerInstanceRecT GetIPInstanceFromUDPInstance(PtrUDPLayerInstanceRecT UDPLayerInstance)
{
    return UDPLayerInstance->IPLayerInstance;
}

PtrUDPSocketDescriptionRecT CreateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance)
{
    return AllocateUDPSocket(UDPLayerInstance);
}

PtrUDPSocketDescriptionRecT AllocateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance)
{
    for (UCHAR Slot = 0; Slot < SocketArraySize; ++Slot) {
        if (UDPSocketSwitch[Slot] == 0) {
            UDPSocketSwitch[Slot] = 1;
            PtrUDPSocketDescriptionRecT Socket = &UDPSocketArray[Slot];
            Socket->NextSocketLink = NIL;
            Socket->UDPLayerInstanceLink = UDPLayerInstance;
            Socket->ListenService = NIL;
            // The record keeps the port of its earlier use; cleared first, it cannot make the
            // new socket skip a free candidate.
            Socket->ListenPortNo = 0;
            Socket->ListenPortNo = AllocUDPPortN(UDPLayerInstance);
            return Socket;
        }
    }
    return NIL;
}

void DeallocateUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket)
{
    PtrUDPLayerInstanceRecT Instance = UDPSocket->UDPLayerInstanceLink;
    if (Instance->ListenSocketTopEntry == UDPSocket) {
        Instance->ListenSocketTopEntry = UDPSocket->NextSocketLink;
    } else {
        for (PtrUDPSocketDescriptionRecT Entry = Instance->ListenSocketTopEntry; Entry != NIL;
             Entry = Entry->NextSocketLink) {
            if (Entry->NextSocketLink == UDPSocket) {
                Entry->NextSocketLink = UDPSocket->NextSocketLink;
                break;
            }
        }
    }

    for (UCHAR Slot = 0; Slot < SocketArraySize; ++Slot) {
        if (&UDPSocketArray[Slot] == UDPSocket) {
            UDPSocketSwitch[Slot] = 0;
            return;
        }
    }
}

USHORT BindUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket, USHORT PortNo)
{
    if (PortNo == UDPSocket->ListenPortNo) {
        return UDP_BindPortOK;
    }
    if (CheckUnique(UDPSocket->UDPLayerInstanceLink, PortNo) == 0) {
        return UDP_BindPortDupl;
    }
    UDPSocket->ListenPortNo = PortNo;
    return UDP_BindPortOK;
}

void SetUDPListen(PtrUDPSocketDescriptionRecT UDPSocket, SocketUDPRecvEventServProcT UDPDataConsumer)
{
    UDPSocket->ListenService = UDPDataConsumer;
    PtrUDPLayerInstanceRecT Instance = UDPSocket->UDPLayerInstanceLink;
    // A socket already listening only gets its new handler; linking it again would make the
    // list run through itself.
    if (InListenList(Instance, UDPSocket)) {
        return;
    }
    UDPSocket->NextSocketLink = Instance->ListenSocketTopEntry;
    Instance->ListenSocketTopEntry = UDPSocket;
}

void SetDefaultUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, AnyUDPRecvEventServProcT DefaultUDPDataConsumer)
{
    UDPLayerInstance->DefaultListenService = DefaultUDPDataConsumer;
}

PtrUDPSocketDescriptionRecT LocateUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, USHORT UDPPortNo)
{
    for (PtrUDPSocketDescriptionRecT Entry = UDPLayerInstance->ListenSocketTopEntry; Entry != NIL;
         Entry = Entry->NextSocketLink) {
        if (Entry->ListenPortNo == UDPPortNo) {
            return Entry;
        }
    }
    return NIL;
}

// Out of line: its two callers, the automatic port and the bind, then share one copy on the board.
[[gnu::noinline]] USHORT CheckUnique(PtrUDPLayerInstanceRecT, USHORT PortNo)
{
    for (UCHAR Slot = 0; Slot < SocketArraySize; ++Slot) {
        if (UDPSocketSwitch[Slot] != 0 && UDPSocketArray[Slot].ListenPortNo == PortNo) {
            return 0;
        }
    }
    return 1;
}

USHORT AllocUDPPortN(PtrUDPLayerInstanceRecT UDPLayerInstance)
{
    // At most eight ports are held, so a free one turns up within nine candidates.
    for (;;) {
        const USHORT PortNo = UDPLayerInstance->LastLocalPort;
        ++UDPLayerInstance->LastLocalPort;
        if (UDPLayerInstance->LastLocalPort > AutoIncrementUDPPortNoUpBound) {
            UDPLayerInstance->LastLocalPort = AutoIncrementUDPPortNoLoBound;
        }
        if (CheckUnique(UDPLayerInstance, PortNo) != 0) {
            return PortNo;
        }
    }
}

void KillUDPData(ULONG, USHORT, ULONG, USHORT, void*, USHORT) {}

// --- datagram receive and send ----------------------------------------------------------------

void ProcessUDPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame,
                      const FrameViewRecT& Payload)
{
    auto* Instance = static_cast<PtrUDPLayerInstanceRecT>(IPLayerInstance->UDPInstanceEntry);
    // Traced on arrival, before any check; the trace reads only the bytes the frame has.
    if constexpr (TraceBuild) {
        TraceUDPHeader(Frame);
    }

    // The datagram ends where the IPv4 datagram ends: its length claims no byte beyond the payload.
    if (!ViewHolds(Payload, 0, UDPHeaderSize)) {
        return;
    }
    const USHORT SourcePort = GetViewUSHORTSwap(Payload, UDPSourcePortOffset);
    const USHORT DestPort = GetViewUSHORTSwap(Payload, UDPDestPortOffset);
    const USHORT UDPLength = GetViewUSHORTSwap(Payload, UDPLengthOffset);
    const USHORT ReceivedChecksum = GetViewUSHORTSwap(Payload, UDPChecksumFieldOffset);
    if (UDPLength <= UDPHeaderSize || !ViewHolds(Payload, 0, UDPLength)) {
        return;
    }
    UCHAR* const Header = frameutil::ViewField(Payload, 0, UDPLength);
    void* const Data = Header + UDPHeaderSize;

    // With its checksum field as received, a datagram whose checksum is right sums to all ones
    // (RFC 1071), so its checksum comes out 0: the same decision as computing the checksum afresh
    // over the field set to 0 and comparing (a computed 0 sent as FFFF included), without writing
    // into the received frame.
    if (ReceivedChecksum != 0 &&
        CalculateUDPChecksum(IPHeader->SourceIPAddress, IPHeader->DestinationIPAddress, Header, UDPLength) != 0) {
        return;
    }

    const USHORT DataSize = static_cast<USHORT>(UDPLength - UDPHeaderSize);
    PtrUDPSocketDescriptionRecT Socket = LocateUDPListen(Instance, DestPort);
    if (Socket != NIL) {
        if (Socket->ListenService != NIL) {
            Socket->ListenService(Socket, IPHeader->SourceIPAddress, SourcePort, IPHeader->DestinationIPAddress,
                                  DestPort, Data, DataSize);
        }
        return;
    }
    if (Instance->DefaultListenService != NIL) {
        Instance->DefaultListenService(IPHeader->SourceIPAddress, SourcePort, IPHeader->DestinationIPAddress,
                                       DestPort, Data, DataSize);
    }
}

USHORT UDPSendData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo,
                   const void* DataBufferPtr, USHORT DataSize)
{
    return UDPSendPrefixedData(Socket, DestIPAddress, DestPortNo, DataBufferPtr, DataSize, NIL, 0);
}

USHORT UDPSendPrefixedData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo,
                           const void* Prefix, USHORT PrefixSize, const void* DataBufferPtr, USHORT DataSize)
{
    // In 32 bits: two 16-bit sizes cannot wrap.
    const ULONG Size = ULONG{PrefixSize} + DataSize;
    if (Socket == NIL || Size == 0) {
        return UDP_SendFailed;
    }
    if (Size > MaxUDPSegmentSize) {
        return UDP_SendSegmentToBig;
    }

    PtrIPLayerInstanceRecT IPLayer = Socket->UDPLayerInstanceLink->IPLayerInstance;
    PtrEMACInstanceRecT Interface = IPLayer->InterfaceInstance;

    bool BCMode = true;
    ULONG NextHop = DestIPAddress;
    // The limited broadcast takes no route: it must go out before the device has an address.
    if (DestIPAddress != LimitedBroadcastIP) {
        const NextHopRecT Hop = LocateNextHop(IPLayer, DestIPAddress);
        if (Hop.Route == RouteT::None) {
            return UDP_SendRouteFailed;
        }
        NextHop = Hop.IPAddress;
        // The directed broadcast of the own subnet goes straight to every station.
        const ULONG HostPart = ~IPLayer->MyLocalNetMask;
        BCMode = Hop.Route == RouteT::OnLink && (DestIPAddress & HostPart) == HostPart;
    }

    PtrOSFrameRecT Frame = Interface->InterfaceAllocFrameMemory(UDPHeaderSize);
    if (Frame == NIL) {
        return UDP_SendFailed;
    }

    const USHORT UDPLength = static_cast<USHORT>(Size + UDPHeaderSize);
    StartEthFrame(Frame, NIL, Interface->InterfaceMACAddress, FRAME_IP);
    CreateIPHeader(Frame, Prot_UDP, IPLayer->MyLocalIPAddress, DestIPAddress);
    CompleteIPHeader(Frame, static_cast<USHORT>(UDPLength + IPHeaderSize));

    // The header's four 16-bit fields in two 32-bit ones: the ports, then the length and the
    // checksum, 0 until it is computed.
    AddULONGSwapField(Frame, ULONG{Socket->ListenPortNo} << 16 | DestPortNo);
    AddULONGSwapField(Frame, ULONG{UDPLength} << 16);
    AddByteArrayField(Frame, Prefix, PrefixSize);
    AddByteArrayField(Frame, DataBufferPtr, DataSize);

    const USHORT Checksum = WireUDPChecksum(CalculateUDPChecksum(
        IPLayer->MyLocalIPAddress, DestIPAddress, &Frame->Data[UDPHeaderFrameOffset], UDPLength));
    PutUSHORTSwapField(Frame, UDPHeaderFrameOffset + UDPChecksumFieldOffset, Checksum);

    if constexpr (TraceBuild) {
        TraceUDPHeader(Frame);
    }

    if (BCMode) {
        PutByteArrayField(Frame, DestinMACAddressOffset, BroadcastMACAddress, EthMACAddressSize);
        if constexpr (TraceBuild) {
            TraceFrame(Frame);
        }
        Interface->InterfaceSendFrame(Frame);
    } else {
        IPLayer->SendIPPackedService(IPLayer, Frame, NextHop);
    }

    Interface->InterfaceDeallocFrameMemory(Frame);
    return UDP_SendOK;
}
