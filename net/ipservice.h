// The IP layer: its one instance record with the service table that joins the stack, the
// receive queue and dispatch, the send path with its pending-send queue, and the IP timer.
#pragma once

#include "net/frameutil.h"
#include "sys/seams.h"
#include "util/types.h"

inline constexpr UCHAR ARPTableSize = 8;
inline constexpr UCHAR StaticQueueSize = 8;
inline constexpr UCHAR SendQueueSize = 16;
inline constexpr USHORT SendQMaxLifeTime = 24;  // in IP time events
inline constexpr USHORT IPTimeEventTicks = 100;

struct ARPTableElementRecT {
    USHORT ValidElement;
    USHORT LifeTime;  // in IP time events
    UCHAR MACAddress[EthMACAddressSize];
    ULONG IPAddress;
};
using PtrARPTableElementRecT = ARPTableElementRecT*;

struct _IPLayerInstanceRec;
using IPLayerInstanceRecT = _IPLayerInstanceRec;
using PtrIPLayerInstanceRecT = _IPLayerInstanceRec*;

// A received frame under dispatch belongs to IPLayerPool, which frees it afterwards: the
// handler borrows it (and the decoded header) for the call only, and copies what it keeps.
// Packet views the frame's bytes behind its complete Ethernet header, up to its Length.
using ProcessPackedServiceProcT = void (*)(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame,
                                           const FrameViewRecT& Packet);
// Borrows the frame and the decoded IPv4 header for the call only, as above. Payload views the
// datagram's payload as its total length bounds it: Ethernet padding behind it is not in view.
using ProcessProtPServiceProcT = void (*)(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader,
                                          PtrOSFrameRecT Frame, const FrameViewRecT& Payload);
using TCPTimerPoolServiceProcT = void (*)(void* TCPInstance);
using VoidIPLayerServiceProcT = void (*)(PtrIPLayerInstanceRecT IPLayerInstance);
// Borrows the caller's complete frame: sent at once or copied to wait; the caller frees it after.
using IPPackedServiceProcT = void (*)(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame,
                                      ULONG IPAddress);

// Entries that always exist are called without a test; the optional ones (ICMPEcho, UDP, TCP,
// TCPTimerPool, ExtraTime) are NIL when absent and are tested before each call.
struct _IPLayerInstanceRec {
    void* UDPInstanceEntry;
    void* TCPInstanceEntry;
    ARPTableElementRecT ARPTable[ARPTableSize];
    ULONG MyLocalIPAddress;
    ULONG MyLocalNetMask;
    ULONG MyDefaultGWIPAddress;
    EMACInstanceRecT* InterfaceInstance;
    ProcessPackedServiceProcT OthFrameProcessSerevice;
    ProcessPackedServiceProcT ARPProcessService;
    ProcessProtPServiceProcT ICMPProcessService;
    ProcessProtPServiceProcT ICMPEchoProcessService;
    ProcessProtPServiceProcT UDPProcessService;
    ProcessProtPServiceProcT TCPProcessService;
    ProcessPackedServiceProcT IPProcessService;
    TCPTimerPoolServiceProcT TCPTimerPoolService;
    VoidIPLayerServiceProcT DiagARPTableService;
    VoidIPLayerServiceProcT IPLayerPoolService;
    VoidIPLayerServiceProcT StandardTimeService;
    VoidIPLayerServiceProcT ExtraTimeService;
    IPPackedServiceProcT SendIPPackedService;
    IPPackedServiceProcT AddToSendQueueService;
};

// Instance and configuration.
PtrIPLayerInstanceRecT InitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask);
void SetIPAdresses(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, ULONG NetMask, ULONG GateWayIP);
PtrEMACInstanceRecT GetEMACInstance(PtrIPLayerInstanceRecT IPLayerInstance);

// Receive queue and dispatch.
void AddFrameToQueue(PtrOSFrameRecT Frame);
PtrOSFrameRecT ExcludeFromQueue();
void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance);
void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, const FrameViewRecT& Packet);
void ProcessEthFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, const FrameViewRecT& Packet);

// Routing: how a datagram leaves towards a destination. To the destination itself on the own
// subnet (every destination while the mask is 0), else to the default gateway; no route when the
// destination is off the subnet and no gateway is set. Every sender routes by this one rule.
enum class RouteT : UCHAR { OnLink, ViaGateway, None };
struct NextHopRecT {
    RouteT Route;
    ULONG IPAddress;  // the next hop; 0 without a route
};
inline NextHopRecT LocateNextHop(const IPLayerInstanceRecT* IPLayerInstance, ULONG IPAddress)
{
    // On the link the destination itself is the next hop, whatever its value; only a missing
    // gateway leaves no route.
    const ULONG Mask = IPLayerInstance->MyLocalNetMask;
    if ((IPLayerInstance->MyLocalIPAddress & Mask) == (IPAddress & Mask)) {
        return {RouteT::OnLink, IPAddress};
    }
    const ULONG Gateway = IPLayerInstance->MyDefaultGWIPAddress;
    if (Gateway == 0) {
        return {RouteT::None, 0};
    }
    return {RouteT::ViaGateway, Gateway};
}

// Send path and pending-send queue.
void SendIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress);
void AddPackedToSendQueue(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress);
void CopyFrame(PtrOSFrameRecT OutFrame, PtrOSFrameRecT InFrame);
void IPTimeService(PtrIPLayerInstanceRecT IPLayerInstance);

// The IP timer. InitTimerService clears the timer state and starts the tick source through
// StartIPTimerHardware. IPTimerTick (sys/seams.h) is the work of one tick: an IP time event every
// IPTimeEventTicks ticks, of which TicksToNextTimeEvent tells the rest.
void InitTimerService();
