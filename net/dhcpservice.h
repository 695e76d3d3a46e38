// DHCP client: DHCPDISCOVER and DHCPREQUEST built and broadcast, replies checked and parsed,
// and the negotiation with its response time-out, lease timer and restarts.
#pragma once

#include "net/dhcpwire.h"
#include "net/udpservice.h"
#include "sys/systime.h"

inline constexpr USHORT DHCPClientPortNo = 68;
inline constexpr USHORT DHCPServerPortNo = 67;
// Time in real seconds, converted at the stack's tick rate.
inline constexpr ULONG DHCP_TimeOutSeconds = 5;
inline constexpr ULONG DHCP_TimeOut = SecondsToTicks(DHCP_TimeOutSeconds);
inline constexpr USHORT DHCP_REQUEST_RETRIES = 4;
inline constexpr USHORT DeviceNameSize = 16;

// Called once the granted addresses are installed in the IP layer; DHCPSocket stays the client's.
using RecVDHCPDataNotifyServProcT = void (*)(PtrUDPSocketDescriptionRecT DHCPSocket, ULONG NewIPAddress,
                                             ULONG NewNetMask, ULONG NewGWAddress);

struct DHCPLayerInstanceRecT {
    PtrUDPLayerInstanceRecT UDPLayerInstance;
    RecVDHCPDataNotifyServProcT UserDCHPDataNotifyService;
    PtrUDPSocketDescriptionRecT DHCPSocket;
    UCHAR DeviceName[DeviceNameSize];
    ULONG XID;
    ULONG TimeOut;  // ticks
    ULONG Client_IP;
    ULONG Server_ID;
    PtrTimeQueueRecT TimeOutService;
    USHORT Command;  // 0, DHCP_DHCPDISCOVER or DHCP_DHCPREQUEST
    USHORT Retry;
};
using PtrDHCPLayerInstanceRecT = DHCPLayerInstanceRecT*;

// A server's reply as read from the wire. An option the reply lacks, or carries with another
// length, leaves its field as the parse presets it.
struct DHCPReplyRecT {
    ULONG XID;
    ULONG ClientIP;                              // yiaddr: the offered or granted address
    UCHAR ClientMACAddress[EthMACAddressSize];   // the first six bytes of chaddr
    UCHAR MessageType;                           // option 53; 0 without it
    ULONG Server_ID;                             // option 54; 0 without it
    ULONG SubNet;                                // option 1; 0 without it
    ULONG GateWay;                               // option 3 naming one router; 0 without it
    ULONG Duration;                              // option 51, seconds; DHCP_INFINITE_DURATION without it
};

// Reads a datagram that arrived on the client port as a server's reply. Pure: reads only the
// UDPDataSize bytes given and touches no state. False when the datagram is no reply: shorter than
// DHCP_MINIMUM_PACKET_SIZE, not a BOOTREPLY, or without the magic cookie; Reply is then of no use.
bool ParseDHCPReply(const UCHAR* UDPDataBuffer, USHORT UDPDataSize, DHCPReplyRecT* Reply);

// Ticks after which the lease timer gives the address up: three quarters of the lease.
ULONG DHCPLeaseTimerTicks(ULONG Duration);

PtrDHCPLayerInstanceRecT AllocateDHCPClientInstance(PtrUDPLayerInstanceRecT UDPLayerInstance,
                                                    const UCHAR* DeviceIdentifier);
USHORT StartDHCPService(PtrDHCPLayerInstanceRecT DHCPInstance, RecVDHCPDataNotifyServProcT DataNotifyService);
void StopDHCPService(PtrDHCPLayerInstanceRecT DHCPInstance);
void DHCPClientRenew(PtrDHCPLayerInstanceRecT DHCPInstance);
void DHCPTimeOutNotify(void* CallParam);
void DHCPLeaveTimeOutNotify(void* CallParam);
ULONG MagicID(PtrUDPLayerInstanceRecT UDPLayerInstance);
USHORT SendDHCPRequest(PtrDHCPLayerInstanceRecT DHCPInstance);
void DHCPDataRecvNotify(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo,
                        ULONG DestIPAddress, USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize);
ULONG LocGetULONG(const UCHAR* DataBuffer);
