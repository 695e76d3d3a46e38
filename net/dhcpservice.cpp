// Placeholder definitions; each is replaced by the module's real code.
#include "net/dhcpservice.h"

ULONG DHCPLeaseTimerTicks(ULONG Duration) { return {}; }
PtrDHCPLayerInstanceRecT AllocateDHCPClientInstance(PtrUDPLayerInstanceRecT UDPLayerInstance, const UCHAR* DeviceIdentifier) { return {}; }
USHORT StartDHCPService(PtrDHCPLayerInstanceRecT DHCPInstance, RecVDHCPDataNotifyServProcT DataNotifyService) { return {}; }
void StopDHCPService(PtrDHCPLayerInstanceRecT DHCPInstance) {}
void DHCPClientRenew(PtrDHCPLayerInstanceRecT DHCPInstance) {}
void DHCPTimeOutNotify(void* CallParam) {}
void DHCPLeaveTimeOutNotify(void* CallParam) {}
ULONG MagicID(PtrUDPLayerInstanceRecT UDPLayerInstance) { return {}; }
USHORT SendDHCPRequest(PtrDHCPLayerInstanceRecT DHCPInstance) { return {}; }
void DHCPDataRecvNotify(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo, ULONG DestIPAddress, USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize) {}
ULONG LocGetULONG(const UCHAR* DataBuffer) { return {}; }
