// Placeholder definitions; each is replaced by the module's real code.
#include "net/arpservice.h"

PtrARPTableElementRecT LocateMACForIP(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) { return {}; }
void AddARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* MACAddress, ULONG IPAddress) {}
void SendARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, ARPHeaderRecT* ARPPacked) {}
void RecvARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, ARPHeaderRecT* ARPPacked) {}
void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress) {}
void ProcessARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {}
void DiagARPTable(PtrIPLayerInstanceRecT IPLayerInstance) {}
void DelARPTableElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {}
void DelARPTable(PtrIPLayerInstanceRecT IPLayerInstance) {}
