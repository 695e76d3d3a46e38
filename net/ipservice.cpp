// Placeholder definitions; each is replaced by the module's real code.
#include "net/ipservice.h"

PtrIPLayerInstanceRecT InitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask) { return {}; }
void SetIPAdresses(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, ULONG NetMask, ULONG GateWayIP) {}
PtrEMACInstanceRecT GetEMACInstance(PtrIPLayerInstanceRecT IPLayerInstance) { return {}; }
void AddFrameToQueue(PtrOSFrameRecT Frame) {}
PtrOSFrameRecT ExcludeFromQueue() { return {}; }
void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance) {}
void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {}
void ProcessEthFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {}
void SendIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress) {}
void AddPackedToSendQueue(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress) {}
void CopyFrame(PtrOSFrameRecT OutFrame, PtrOSFrameRecT InFrame) {}
void IPTimeService(PtrIPLayerInstanceRecT IPLayerInstance) {}
void InitTimerService() {}
void IPTimerTick() {}
