// Placeholder definitions; each is replaced by the module's real code.
#include "net/udpservice.h"

PtrUDPLayerInstanceRecT StandardAddUDPInstance(PtrIPLayerInstanceRecT IPLayerInstance) { return {}; }
void UDPInitInstance(PtrUDPLayerInstanceRecT UDPLayerInstance, PtrIPLayerInstanceRecT IPLayerInstance) {}
PtrUDPLayerInstanceRecT GetUDPInstance(PtrUDPSocketDescriptionRecT UDPSocket) { return {}; }
PtrIPLayerInstanceRecT GetIPInstanceFromUDPInstance(PtrUDPLayerInstanceRecT UDPLayerInstance) { return {}; }
PtrUDPSocketDescriptionRecT CreateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance) { return {}; }
PtrUDPSocketDescriptionRecT AllocateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance) { return {}; }
void DeallocateUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket) {}
USHORT BindUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket, USHORT PortNo) { return {}; }
void SetUDPListen(PtrUDPSocketDescriptionRecT UDPSocket, SocketUDPRecvEventServProcT UDPDataConsumer) {}
void SetDefaultUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, AnyUDPRecvEventServProcT DefaultUDPDataConsumer) {}
PtrUDPSocketDescriptionRecT LocateUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, USHORT UDPPortNo) { return {}; }
USHORT CheckUnique(PtrUDPLayerInstanceRecT UDPLayerInstance, USHORT PortNo) { return {}; }
USHORT AllocUDPPortN(PtrUDPLayerInstanceRecT UDPLayerInstance) { return {}; }
void KillUDPData(ULONG SenderIPAddress, USHORT SenderPortNo, ULONG DestIPAddress, USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize) {}
void ProcessUDPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {}
USHORT UDPSendData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo, const void* DataBufferPtr, USHORT DataSize) { return {}; }
