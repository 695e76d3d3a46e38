// DHCP client: DHCPDISCOVER and DHCPREQUEST built and broadcast, replies checked and parsed,
// and the negotiation with its response time-out, lease timer and restarts.
#pragma once

#include "net/udpservice.h"
#include "sys/systime.h"

inline constexpr USHORT DHCPClientPortNo = 68;
inline constexpr USHORT DHCPServerPortNo = 67;
inline constexpr ULONG DHCP_MagicCookie = 0x63825363;
inline constexpr UCHAR DHCP_BootRequest = 1;
inline constexpr UCHAR DHCP_BootReply = 2;
inline constexpr USHORT DHCP_HEADER_SIZE = 44;
inline constexpr USHORT DHCP_SERVERNAME_SIZE = 64;
inline constexpr USHORT DHCP_STARTFILE_SIZE = 128;
inline constexpr USHORT DHCP_DISCOVER_OPTIONS_SIZE = 8;
inline constexpr USHORT DHCP_MINIMUM_PACKET_SIZE =
    DHCP_HEADER_SIZE + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE + DHCP_DISCOVER_OPTIONS_SIZE;
static_assert(DHCP_MINIMUM_PACKET_SIZE == 244);
inline constexpr USHORT DHCP_MESSAGE_SIZE = 300;  // outgoing messages are padded to this
inline constexpr ULONG DHCP_INFINITE_DURATION = 0xFFFFFFFF;
// The first option of a message: behind the fixed fields, sname, file and the magic cookie.
inline constexpr USHORT DHCP_OPTIONS_OFFSET = DHCP_HEADER_SIZE + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE + 4;
static_assert(DHCP_OPTIONS_OFFSET == 240);

inline constexpr UCHAR DHCP_PadCode = 0;
inline constexpr UCHAR DHCP_SubNetMaskCode = 1;
inline constexpr UCHAR DHCP_RouterCode = 3;
inline constexpr UCHAR DHCP_HostNameCode = 12;
inline constexpr UCHAR DHCP_RequestedIPCode = 50;
inline constexpr UCHAR DHCP_LeaseTimeCode = 51;
inline constexpr UCHAR DHCP_MessageTypeCode = 53;
inline constexpr UCHAR DHCP_ServerIDCode = 54;
inline constexpr UCHAR DHCP_ParameterRequestListeCode = 55;
inline constexpr UCHAR DHCP_ClientCode = 61;
inline constexpr UCHAR DHCP_EndCode = 255;

inline constexpr UCHAR DHCP_DHCPDISCOVER = 1;
inline constexpr UCHAR DHCP_DHCPOFFER = 2;
inline constexpr UCHAR DHCP_DHCPREQUEST = 3;
inline constexpr UCHAR DHCP_DHCPDECLINE = 4;
inline constexpr UCHAR DHCP_DHCPACK = 5;
inline constexpr UCHAR DHCP_DHCPNACK = 6;
inline constexpr UCHAR DHCP_DHCPRELEASE = 7;
inline constexpr UCHAR DHCP_DHCPINFORM = 8;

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

// The one walk over a message's options, for the client and for its trace. It reads the bytes
// from DHCP_OPTIONS_OFFSET to MessageSize (at least DHCP_OPTIONS_OFFSET) and nothing else: pad
// bytes are passed over and each option whose data lies wholly inside the message goes to
// Visit(Code, Data, Size). The walk ends at the end option, at the message's end, or at an option
// whose length byte is missing or claims more bytes than are left; ending early is no fault, what
// was visited stands. True when it ended at the end option. Inlined into each caller, so that its
// visit costs no call.
template <typename VisitT>
[[gnu::always_inline]] inline bool WalkDHCPOptions(const UCHAR* Message, USHORT MessageSize, VisitT&& Visit)
{
    const UCHAR* Option = Message + DHCP_OPTIONS_OFFSET;
    USHORT Left = static_cast<USHORT>(MessageSize - DHCP_OPTIONS_OFFSET);
    while (Left > 0) {
        const UCHAR Code = *Option++;
        --Left;
        if (Code == DHCP_PadCode) {
            continue;
        }
        if (Code == DHCP_EndCode) {
            return true;
        }
        if (Left == 0) {
            break;
        }
        const UCHAR OptionSize = *Option++;
        --Left;
        if (OptionSize > Left) {
            break;
        }
        Visit(Code, Option, OptionSize);
        Option += OptionSize;
        Left = static_cast<USHORT>(Left - OptionSize);
    }
    return false;
}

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
