// UDP: the layer instance, eight sockets with automatic or bound local ports and receive
// handlers, datagram receive and send.
#pragma once

#include "net/ipservice.h"

inline constexpr UCHAR SocketArraySize = 8;
inline constexpr USHORT AutoIncrementUDPPortNoLoBound = 2048;
inline constexpr USHORT AutoIncrementUDPPortNoUpBound = 4095;
inline constexpr USHORT UDP_BindPortOK = 0;
inline constexpr USHORT UDP_BindPortDupl = 1;
inline constexpr USHORT UDPHeaderSize = 8;
inline constexpr USHORT MaxUDPSegmentSize = EthMaxFrameSzie - EtherPackedHeaderRecTSize - IPHeaderSize - UDPHeaderSize;
static_assert(MaxUDPSegmentSize == 1494);

inline constexpr USHORT UDP_SendOK = 0;
inline constexpr USHORT UDP_SendFailed = 1;
inline constexpr USHORT UDP_SendSegmentToBig = 2;
inline constexpr USHORT UDP_SendRouteFailed = 3;

struct UDPSocketDescriptionRecT;
using PtrUDPSocketDescriptionRecT = UDPSocketDescriptionRecT*;
struct UDPLayerInstanceRecT;
using PtrUDPLayerInstanceRecT = UDPLayerInstanceRecT*;

// UDPDataBuffer points into the received frame, which the IP layer frees when the handler
// returns: the data is valid during the call only; copy what is kept. The handler may send.
using SocketUDPRecvEventServProcT = void (*)(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress,
                                             USHORT SenderPortNo, ULONG DestIPAddress, USHORT DestPortNo,
                                             void* UDPDataBuffer, USHORT UDPDataSize);
// The same borrowing as above, for datagrams to a port nobody listens on.
using AnyUDPRecvEventServProcT = void (*)(ULONG SenderIPAddress, USHORT SenderPortNo, ULONG DestIPAddress,
                                          USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize);

struct UDPSocketDescriptionRecT {
    USHORT ListenPortNo;
    SocketUDPRecvEventServProcT ListenService;
    PtrUDPLayerInstanceRecT UDPLayerInstanceLink;
    PtrUDPSocketDescriptionRecT NextSocketLink;
};

struct UDPLayerInstanceRecT {
    PtrIPLayerInstanceRecT IPLayerInstance;
    AnyUDPRecvEventServProcT DefaultListenService;
    PtrUDPSocketDescriptionRecT ListenSocketTopEntry;
    USHORT LastLocalPort;
};

PtrUDPLayerInstanceRecT StandardAddUDPInstance(PtrIPLayerInstanceRecT IPLayerInstance);
void UDPInitInstance(PtrUDPLayerInstanceRecT UDPLayerInstance, PtrIPLayerInstanceRecT IPLayerInstance);
PtrUDPLayerInstanceRecT GetUDPInstance(PtrUDPSocketDescriptionRecT UDPSocket);
PtrIPLayerInstanceRecT GetIPInstanceFromUDPInstance(PtrUDPLayerInstanceRecT UDPLayerInstance);
PtrUDPSocketDescriptionRecT CreateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance);
PtrUDPSocketDescriptionRecT AllocateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance);
void DeallocateUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket);
USHORT BindUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket, USHORT PortNo);
void SetUDPListen(PtrUDPSocketDescriptionRecT UDPSocket, SocketUDPRecvEventServProcT UDPDataConsumer);
void SetDefaultUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, AnyUDPRecvEventServProcT DefaultUDPDataConsumer);
PtrUDPSocketDescriptionRecT LocateUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, USHORT UDPPortNo);
USHORT CheckUnique(PtrUDPLayerInstanceRecT UDPLayerInstance, USHORT PortNo);
USHORT AllocUDPPortN(PtrUDPLayerInstanceRecT UDPLayerInstance);
void KillUDPData(ULONG SenderIPAddress, USHORT SenderPortNo, ULONG DestIPAddress, USHORT DestPortNo,
                 void* UDPDataBuffer, USHORT UDPDataSize);

void ProcessUDPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame,
                      const FrameViewRecT& Payload);
// Copies the data into a frame of its own; the caller keeps its buffer.
USHORT UDPSendData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo,
                   const void* DataBufferPtr, USHORT DataSize);
// The same for data that comes in two parts, Prefix then the data, copied into the frame one after
// the other: a reply made of a fixed text and received bytes needs no buffer of its own.
USHORT UDPSendPrefixedData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo,
                           const void* Prefix, USHORT PrefixSize, const void* DataBufferPtr, USHORT DataSize);
