// Placeholder definitions; each is replaced by the module's real code.
#include "net/icmpservice.h"

void ProcessICMPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {}
void SendICMPEcho(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {}
void SetICMPEchoService(PtrIPLayerInstanceRecT IPLayerInstance, ProcessProtPServiceProcT EchoService) {}
void SendPingTo(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, const UCHAR* Data) {}
