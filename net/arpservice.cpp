// ARP for IPv4 over Ethernet: the table of learned addresses inside the IP layer instance,
// replies to requests for the own address, learning from replies, requests and ageing.
#include "net/arpservice.h"

#include "console/trace.h"
#include "util/variant.h"

namespace {

const UCHAR Broadcast[EthMACAddressSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr ULONG ARPFrameAllocSize = 8;  // ignored by the pool

// Appends the 28-byte packet body that requests and replies share, behind the Ethernet header.
void AddARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, USHORT Operation,
                  const UCHAR* TargetMACAddress, ULONG TargetIPAddress)
{
    PtrEMACInstanceRecT Interface = IPLayerInstance->InterfaceInstance;
    AddUSHORTSwapField(Frame, EthHardwType);
    AddUSHORTSwapField(Frame, FRAME_IP);
    AddUSHORTSwapField(Frame, IP_HLen_PLen);
    AddUSHORTSwapField(Frame, Operation);
    AddByteArrayField(Frame, Interface->InterfaceMACAddress, EthMACAddressSize);
    AddULONGSwapField(Frame, IPLayerInstance->MyLocalIPAddress);
    AddByteArrayField(Frame, TargetMACAddress, EthMACAddressSize);
    AddULONGSwapField(Frame, TargetIPAddress);
}

}  // namespace

PtrARPTableElementRecT LocateMACForIP(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress)
{
    for (ARPTableElementRecT& Entry : IPLayerInstance->ARPTable) {
        if (Entry.ValidElement != 0 && Entry.IPAddress == IPAddress) {
            Entry.LifeTime = StandardLifeTime;  // an address in use keeps its entry
            return &Entry;
        }
    }
    return NIL;
}

void AddARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* MACAddress, ULONG IPAddress)
{
    ARPTableElementRecT* Table = IPLayerInstance->ARPTable;
    // A known address keeps its first mapping: a later reply cannot redirect it.
    for (UCHAR i = 0; i < ARPTableSize; ++i) {
        if (Table[i].ValidElement != 0 && Table[i].IPAddress == IPAddress) {
            return;
        }
    }
    ARPTableElementRecT* Chosen = NIL;
    for (UCHAR i = 0; i < ARPTableSize; ++i) {
        if (Table[i].ValidElement == 0) {
            Chosen = &Table[i];
            break;
        }
    }
    if (Chosen == NIL) {
        // Full: the entry with the least remaining life goes, the lowest index among equals.
        Chosen = &Table[0];
        for (UCHAR i = 1; i < ARPTableSize; ++i) {
            if (Table[i].LifeTime < Chosen->LifeTime) {
                Chosen = &Table[i];
            }
        }
        Chosen->ValidElement = 0;
    }
    for (USHORT i = 0; i < EthMACAddressSize; ++i) {
        Chosen->MACAddress[i] = MACAddress[i];
    }
    Chosen->ValidElement = 1;
    Chosen->LifeTime = StandardLifeTime;
    Chosen->IPAddress = IPAddress;
}

namespace {

// The ARP packet Operation about TargetIPAddress (at TargetMACAddress, zeros when unknown) in a
// frame to DestMACAddress: built, sent and freed. Requests are traced in velmora; replies are
// not.
void SendARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* DestMACAddress, USHORT Operation,
                   const UCHAR* TargetMACAddress, ULONG TargetIPAddress)
{
    PtrEMACInstanceRecT Interface = IPLayerInstance->InterfaceInstance;
    PtrOSFrameRecT Frame = Interface->InterfaceAllocFrameMemory(ARPFrameAllocSize);
    if (Frame == NIL) {
        return;
    }
    StartEthFrame(Frame, DestMACAddress, Interface->InterfaceMACAddress, FRAME_ARP);
    AddARPPacked(IPLayerInstance, Frame, Operation, TargetMACAddress, TargetIPAddress);
    if constexpr (TraceBuild) {
        if (Operation == ARP_request) {
            TraceFrame(Frame);
        }
    }
    Interface->InterfaceSendFrame(Frame);
    Interface->InterfaceDeallocFrameMemory(Frame);
}

}  // namespace

void SendARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, ARPHeaderRecT* ARPPacked)
{
    SendARPPacked(IPLayerInstance, ARPPacked->SenderMACAddress, ARP_response, ARPPacked->SenderMACAddress,
                  ARPPacked->SenderIPAddress);
}

void RecvARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, ARPHeaderRecT* ARPPacked)
{
    AddARPTabElement(IPLayerInstance, ARPPacked->SenderMACAddress, ARPPacked->SenderIPAddress);
}

void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress)
{
    const UCHAR UnknownMAC[EthMACAddressSize] = {};
    SendARPPacked(IPLayerInstance, Broadcast, ARP_request, UnknownMAC, DestIPAddress);
}

namespace {

// The parse, inlined into ProcessARPPacked, its one caller on the board, so that parsing apart
// from acting costs no code there; ParseARPPacked is the same for the tests.
[[gnu::always_inline]] inline bool ReadPacked(const FrameViewRecT& Packet, ARPHeaderRecT* Packed)
{
    // Every field is decoded from this frame's own bytes; a shorter frame would be completed by
    // whatever an earlier frame left in the buffer.
    if (!ViewHolds(Packet, 0, ARPHeaderRecTSize)) {
        return false;
    }
    Packed->HardwareType = GetViewUSHORTSwap(Packet, HardwareTypeOffset);
    Packed->ProtocolType = GetViewUSHORTSwap(Packet, ProtocolTypeOffset);
    Packed->AddressLength = GetViewUSHORTSwap(Packet, AddressLengthOffset);
    Packed->Operation = GetViewUSHORTSwap(Packet, OperationOffset);
    memcopy(Packed->SenderMACAddress, frameutil::ViewField(Packet, SenderMACAddressOffset, EthMACAddressSize),
            EthMACAddressSize);
    Packed->SenderIPAddress = GetViewULONGSwap(Packet, SenderIPAddressOffset);
    memcopy(Packed->TargetMACAddress, frameutil::ViewField(Packet, TargetMACAddressOffset, EthMACAddressSize),
            EthMACAddressSize);
    Packed->TargetIPAddress = GetViewULONGSwap(Packet, TargerIPAddressOffset);
    return Packed->HardwareType == EthHardwType && Packed->ProtocolType == FRAME_IP &&
           Packed->AddressLength == IP_HLen_PLen;
}

}  // namespace

bool ParseARPPacked(PtrOSFrameRecT Frame, ARPHeaderRecT* Packed)
{
    return FrameHolds(Frame, DestinMACAddressOffset, EtherPackedHeaderRecTSize) &&
           ReadPacked(FrameBytesFrom<EtherPackedHeaderRecTSize>(Frame), Packed);
}

void ProcessARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT, const FrameViewRecT& Packet)
{
    ARPHeaderRecT Packed;
    if (!ReadPacked(Packet, &Packed)) {
        return;
    }
    switch (Packed.Operation) {
    case ARP_request:
        if (Packed.TargetIPAddress == IPLayerInstance->MyLocalIPAddress) {
            SendARPResponse(IPLayerInstance, &Packed);
        }
        break;
    case ARP_response:
        // A mapping is learned only from a reply addressed to this device; a reply meant for
        // another host, or broadcast to everyone, would let any station plant entries.
        if (Packed.TargetIPAddress == IPLayerInstance->MyLocalIPAddress) {
            RecvARPResponse(IPLayerInstance, &Packed);
        }
        break;
    default:
        break;
    }
}

void DiagARPTable(PtrIPLayerInstanceRecT IPLayerInstance)
{
    for (ARPTableElementRecT& Entry : IPLayerInstance->ARPTable) {
        if (Entry.ValidElement == 0) {
            continue;
        }
        const USHORT Remaining = Entry.LifeTime;
        Entry.LifeTime = static_cast<USHORT>(Remaining - 1);
        if (Remaining == 0) {
            Entry.ValidElement = 0;
        }
    }
}

void DelARPTableElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress)
{
    for (ARPTableElementRecT& Entry : IPLayerInstance->ARPTable) {
        if (Entry.ValidElement != 0 && Entry.IPAddress == IPAddress) {
            Entry.ValidElement = 0;
            return;
        }
    }
}

void DelARPTable(PtrIPLayerInstanceRecT IPLayerInstance)
{
    for (ARPTableElementRecT& Entry : IPLayerInstance->ARPTable) {
        Entry.ValidElement = 0;
    }
}
